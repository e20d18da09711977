/*
 * Tests how fill_slots picks one scene per chronological bucket, and how add_photo_groups then
 * turns held-back portrait photos into group and dump clips. The Library helper builds a
 * PlanContext by hand, with each scene its own asset and source and capture times a minute apart
 * in insertion order. fill sets the slot count, builds a fresh Selection over that context, runs
 * fill_slots, and returns the chosen scene ids. Tests then read the Selection's fields, or call
 * add_photo_groups on it, which only works after fill. gated_library instead builds a JSON memory
 * map that goes through plan_context and apply_gates before selection.
 */
#include "planner/selection.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "planner/decision_maker.hpp"
#include "planner/gates.hpp"
#include "planner_fixtures.hpp"

namespace cinevola {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A hand-made library: every scene its own asset and source, in capture order.
class Library {
 public:
  // Copies the decision's photo and group settings, then zeroes the photo share and disables
  // groups, so a test gets videos only unless it opts back in. Reserving 64 scenes keeps the
  // references returned by video() and photo() valid while callers set fields on them, as long as
  // a test adds fewer than 64 scenes.
  Library() {
    ctx_.photos_config = ctx_.decision.photos;
    ctx_.photos_config.share = 0.0;
    ctx_.photo_groups = ctx_.decision.photo_groups;
    ctx_.photo_groups.enabled = false;
    ctx_.chapters = CHAPTERS;
    ctx_.scenes.reserve(64);
  }

  PlanContext& ctx() { return ctx_; }

  // Tests vary the width to rank otherwise equal videos; the height stays 1080.
  GatedScene& video(const std::string& id, double seconds = 10.0, double width = 1920.0) {
    add_asset(id, MediaType::VIDEO, seconds, width, 1080.0);
    return add_scene(id, MediaType::VIDEO, seconds);
  }
  // Landscape is 4000x3000 and portrait swaps the sides.
  GatedScene& photo(const std::string& id, bool portrait = false) {
    add_asset(id, MediaType::PHOTO, 0.0, portrait ? 3000.0 : 4000.0, portrait ? 4000.0 : 3000.0);
    return add_scene(id, MediaType::PHOTO, 0.0);
  }
  // Only the first field is set to a test value; the rest are fixed.
  void beauty(const std::string& id, double score) {
    ctx_.beauty_by_scene[id] = SceneBeauty{score, 0.0, 1, 0};
  }
  // Replaces the scene's beauty frames with a single frame at t = 0 carrying the hash. It must be
  // called after the scene is added, or it does nothing.
  void hash(const std::string& id, const std::string& hex) {
    for (GatedScene& scene : ctx_.scenes) {
      if (scene.id == id) {
        scene.beauty = SceneFrames{.frames = std::vector<FrameRecord>{{.t = 0.0, .hash = hex}}};
      }
    }
  }

  // Emplacing a new Selection on each call means a second fill starts fresh from the context as it
  // stands now.
  std::vector<std::string> fill(std::size_t slots) {
    ctx_.target_clip_count = slots;
    selection_.emplace(ctx_);
    fill_slots(*selection_);
    std::vector<std::string> chosen;
    for (const PlanClip& clip : selection_->selected) chosen.push_back(clip.scene_id);
    return chosen;
  }
  // Dereferences the optional, so it is only valid after fill.
  Selection& selection() { return *selection_; }

 private:
  void add_asset(const std::string& id, MediaType type, double seconds, double width,
                 double height) {
    // Counting assets before this one is inserted makes sizes distinct and rising, with the first
    // asset at 1000.
    const auto size = static_cast<long long>(1000 + ctx_.assets.size());
    // In C++17 the right side of an assignment is sequenced first, so capture_time also sees the
    // count before this asset is added.
    ctx_.assets[id] = {.id = id,
                       .relative_path = id,
                       .media_type = type,
                       .size_bytes = size,
                       .duration_seconds = duration(type, seconds),
                       .width = static_cast<long long>(width),
                       .height = static_cast<long long>(height),
                       .capture_time = capture_time()};
  }
  GatedScene& add_scene(const std::string& id, MediaType type, double seconds) {
    ctx_.scenes.push_back({{.id = id,
                            .asset_id = id,
                            .media_type = type,
                            .start_seconds = 0.0,
                            .duration_seconds = duration(type, seconds)}});
    return ctx_.scenes.back();
  }
  static Nullable<Number> duration(MediaType type, double seconds) {
    return type == MediaType::VIDEO ? Nullable<Number>(seconds) : Nullable<Number>(nullptr);
  }
  // The asset count is the minute offset. Minutes 0 to 59 give hour 10, and minutes 60 to 119 give
  // hour 11, with the minute zero-padded to two digits.
  std::string capture_time() const {
    const std::size_t minute = ctx_.assets.size();
    return "2024-05-01T1" + std::to_string(minute / 60) + ":" + (minute % 60 < 10 ? "0" : "") +
           std::to_string(minute % 60) + ":00Z";
  }

  PlanContext ctx_ = plan_context();
  // Empty until fill is first called.
  std::optional<Selection> selection_;
};

TEST(FillSlots, EachSlotTakesTheBestOfItsChronologicalBucket) {
  Library library;
  // Quality rises with the number, so each bucket's last scene is its best.
  for (int i = 0; i < 10; ++i) library.video("v" + std::to_string(i), 10.0, 100.0 * (i + 1));
  // Ten scenes over four slots give buckets of three, and each slot takes the best scene of its
  // own bucket.
  EXPECT_THAT(library.fill(4), ElementsAre("v1", "v4", "v6", "v9"));
  EXPECT_EQ(library.selection().bucket_size, 3u);

  Library few;
  for (const char* id : {"a", "b", "c"}) few.video(id);
  // With fewer scenes than slots, each scene fills one slot and no scene repeats, so only three
  // clips come back.
  EXPECT_THAT(few.fill(6), ElementsAre("a", "b", "c"));
}

TEST(FillSlots, PhotoSlotsAreSpreadAtThePhotoShare) {
  for (double share : {0.25, 0.0}) {
    Library library;
    // Every bucket of two holds a video and a photo.
    for (int i = 0; i < 12; ++i) {
      library.video("v" + std::to_string(i));
      library.photo("p" + std::to_string(i));
    }
    // Set before fill, because the share is read when the Selection is built and filled.
    library.ctx().photos_config.share = share;
    library.fill(12);
    std::vector<std::size_t> photo_slots;
    const std::vector<PlanClip>& selected = library.selection().selected;
    for (std::size_t s = 0; s < selected.size(); ++s) {
      if (selected[s].media_type == ClipMedia::PHOTO) photo_slots.push_back(s);
    }
    const std::vector<std::size_t> expected =
        share > 0 ? std::vector<std::size_t>{3, 7, 11} : std::vector<std::size_t>{};
    EXPECT_EQ(photo_slots, expected) << share;
  }
}

TEST(FillSlots, TheFinaleFillsTheLastSlotOnly) {
  Library library;
  for (int i = 0; i < 8; ++i) library.video("v" + std::to_string(i), 10.0, 1920.0 - 100 * i);
  // The finale is the weakest file by width, but its beauty score is set to 90 below.
  library.video("finale", 10.0, 640.0).payoff = true;
  // This is a payoff scene too, yet it is expected to fill at most an ordinary slot and keep its
  // payoff flag.
  library.video("other_payoff", 10.0, 3840.0).payoff = true;
  library.beauty("finale", 90.0);
  for (int i = 8; i < 12; ++i) library.video("v" + std::to_string(i), 10.0, 3840.0);
  const std::vector<std::string> chosen = library.fill(4);
  ASSERT_EQ(chosen.size(), 4u);
  EXPECT_EQ(chosen.back(), "finale");
  const std::vector<PlanClip>& selected = library.selection().selected;
  EXPECT_EQ(selected.back().role, "finale");
  EXPECT_TRUE(find_number(*selected.back().why, "total"));
  for (std::size_t s = 0; s + 1 < selected.size(); ++s) {
    EXPECT_FALSE(selected[s].role.has_value()) << s;
    if (selected[s].scene_id == "other_payoff") {
      EXPECT_EQ(selected[s].payoff, true);
    }
  }
}

TEST(FillSlots, AfterTheSelfieLimitOnlyABucketOfSelfiesYieldsOne) {
  Library library;
  for (int i = 0; i < 6; ++i) {
    const std::string id = "s" + std::to_string(i);
    // Widths fall by 10 per scene, so the earlier scene of each bucket is the stronger one.
    library.video(id, 10.0, 1920.0 - 10 * i);
    // The first bucket and the last two hold selfie-dominated scenes only.
    if (i < 2 || i >= 4) library.ctx().signals_by_scene[id].selfie_times = {1.0, 2.0};
  }
  library.video("c", 10.0, 200.0);  // in the last bucket: a weak scene without selfies
  // 0.2 of 3 slots allows a single selfie clip; s0 takes it from the all-selfie first bucket.
  library.ctx().decision.selfie.max_share = 0.2;  // one selfie clip in 3 slots
  const std::vector<std::string> chosen = library.fill(3);
  // In the last bucket, once the limit is reached, the weak scene c beats the two stronger selfie
  // scenes.
  EXPECT_THAT(chosen, ElementsAre("s0", "s2", "c"));

  Library selfies_only;
  for (int i = 0; i < 3; ++i) {
    selfies_only.video("s" + std::to_string(i));
    selfies_only.ctx().signals_by_scene["s" + std::to_string(i)].selfie_times = {1.0};
  }
  // When every bucket holds only selfies, each bucket still yields a clip, past the limit.
  EXPECT_EQ(selfies_only.fill(3).size(), 3u);
}

TEST(FillSlots, LookAlikeFramesAndTiesOnLength) {
  Library library;
  library.video("a");
  library.video("b");
  library.hash("a", "00000000000000ff");
  library.hash("b", "000000000000ffff");  // 8 bits apart: the default limit
  // At exactly the limit b counts as a look-alike of a, so the second slot stays empty rather than
  // taking b.
  EXPECT_THAT(library.fill(2), ElementsAre("a"));

  // Equal totals: a 7 s and an 8 s scene both count 6 s, and the larger id wins.
  Library tie;
  tie.video("scene-a", 7.0);
  tie.video("scene-b", 8.0);
  tie.video("scene-c", 5.0);
  EXPECT_THAT(tie.fill(1), ElementsAre("scene-b"));
}

TEST(FillSlots, AShakySceneLosesToAnEqualSteadyOneAndTheReasonsShowIt) {
  struct Row {
    std::optional<double> shake;  // of the scene that would win a tie on its id
    std::string chosen;
    std::optional<double> penalty;
  };
  for (const Row& row : std::vector<Row>{{std::nullopt, "v2", std::nullopt},
                                         {0.5, "v2", std::nullopt},  // below the threshold
                                         {1.2, "v1", 0.1},
                                         {2.0, "v1", 0.2}}) {
    Library library;
    // With this threshold, v2 loses its id tie-break only when its logged shake lies above 0.8.
    library.ctx().decision.shake = {.threshold = 0.8, .weight = 0.2};
    library.video("v1");
    library.video("v2");
    library.ctx().signals_by_scene["v2"].shake = row.shake;
    EXPECT_THAT(library.fill(1), ElementsAre(row.chosen));
    // at() throws if v2 was not scored, so the log must hold every scored scene, chosen or not.
    const NumberMap& why = library.selection().score_log.at("v2");
    EXPECT_EQ(find_number(why, "shake_penalty").has_value(), row.penalty.has_value());
    if (row.penalty) {
      EXPECT_EQ(find_number(why, "shake_penalty"), *row.penalty);
      // A penalty is subtracted from the sum of the other logged parts and shows up as its own
      // entry.
      EXPECT_DOUBLE_EQ(*find_number(why, "total"),
                       *find_number(why, "blended") + *find_number(why, "signals") +
                           *find_number(why, "attention") - *row.penalty);
    }
  }
}

// A map of one-scene assets in capture order. "dark" videos are the sharpest files but every
// sampled frame was gated; "plain" videos are small files with a scored frame; "unknown" videos
// have no sampled frames; "photo"s are landscape photos with a scored frame.
Json gated_library(const std::vector<std::string>& ids) {
  // The loop writes a one-digit minute into each capture time, so the format holds for up to ten
  // ids.
  Json memory_map = {{"schema_version", 6}, {"assets", Json::array()}, {"scenes", Json::array()}};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string& id = ids[i];
    const bool photo = id.starts_with("photo");
    const bool dark = id.starts_with("dark");
    memory_map["assets"].push_back(
        {{"id", id},
         {"path", "/f/" + id},
         {"relative_path", id},
         {"filename", id},
         {"media_type", photo ? "photo" : "video"},
         {"size_bytes", 1000 + i},
         {"duration_seconds", photo ? Json() : Json(10.0)},
         {"width", photo ? 4000 : (dark ? 1920 : 1280)},
         {"height", photo ? 3000 : (dark ? 1080 : 720)},
         {"capture_time", "2024-05-01T10:0" + std::to_string(i) + ":00Z"}});
    Json scene = {{"id", id},
                  {"asset_id", id},
                  {"media_type", photo ? "photo" : "video"},
                  {"start_seconds", 0.0},
                  {"duration_seconds", photo ? Json() : Json(10.0)}};
    // A dark frame carries only its gate reason and no metrics, so every sampled frame of that
    // scene is gated.
    const Json frame = dark ? Json{{"t", 2.0}, {"gated", "too_dark"}}
                            : Json{{"t", 2.0}, {"metrics", {{"balance", 50.0}}}};
    // unknown ids get no beauty key at all, so they have no sampled frames rather than gated ones.
    if (!id.starts_with("unknown")) scene["beauty"] = {{"frames", {frame}}};
    memory_map["scenes"].push_back(scene);
  }
  return memory_map;
}

TEST(FillSlots, FullyGatedScenesLoseToAnyOtherFootageInAnyBucket) {
  struct Row {
    std::vector<std::string> library;
    std::size_t slots;
    std::vector<std::string> chosen;
  };
  for (const Row& row : std::vector<Row>{
           {{"dark", "plain"}, 1, {"plain"}},  // one bucket
           {{"dark", "plain"}, 2, {"plain"}},  // a bucket of its own: fewer slots instead
           {{"photo", "dark"}, 1, {"photo"}},
           {{"dark", "photo", "dark2"}, 3, {"photo"}},
           {{"dark", "unknown"}, 1, {"unknown"}},
           {{"dark", "dark2"}, 2, {"dark", "dark2"}},  // a dark film rather than none
       }) {
    PlanContext ctx = plan_context(gated_library(row.library));
    // Gates are applied to the context before the Selection is built from it.
    apply_gates(ctx);
    // Unlike Library, these settings keep the decision's values unchanged.
    ctx.photos_config = ctx.decision.photos;
    ctx.photo_groups = ctx.decision.photo_groups;
    ctx.chapters = CHAPTERS;
    ctx.target_clip_count = row.slots;
    Selection selection(ctx);
    fill_slots(selection);
    std::vector<std::string> chosen;
    for (const PlanClip& clip : selection.selected) chosen.push_back(clip.scene_id);
    EXPECT_EQ(chosen, row.chosen) << row.library.front() << " " << row.slots;
  }
}

TEST(Selection, ClipsAllowedPerSourceAndTheFinalesShare) {
  Library library;
  library.video("long", 95.0);
  library.video("short", 20.0);
  library.photo("photo");
  // The comma operator runs fill(1) first, then binds the Selection it built.
  Selection& selection = (library.fill(1), library.selection());
  struct Row {
    std::string id;
    long long allowed;
  };
  for (const Row& row : std::vector<Row>{{"long", 3}, {"short", 1}, {"photo", 1}}) {
    // Scenes are looked up through scenes_by_id, which is filled by the time fill has run.
    EXPECT_EQ(selection.allowed_clips(*library.ctx().scenes_by_id.at(row.id)), row.allowed);
  }

  // The finale's source allows two clips: one other clip may come from it.
  Library shared;
  shared.ctx().decision.duplicates.treat_identical_files_as_one = false;
  shared.ctx().decision.duplicates.min_gap_seconds = 0.0;
  shared.video("source", 60.0);
  // Each added scene shares the asset "source" instead of adding an asset of its own. The
  // reference stays valid because Library reserved room for its scenes.
  const auto scene_of_source = [&](const std::string& id, double start) -> GatedScene& {
    shared.ctx().scenes.push_back({{.id = id,
                                    .asset_id = "source",
                                    .media_type = MediaType::VIDEO,
                                    .start_seconds = start,
                                    .duration_seconds = 10.0}});
    return shared.ctx().scenes.back();
  };
  scene_of_source("second", 10.0);
  scene_of_source("third", 20.0);
  scene_of_source("end", 30.0).payoff = true;
  shared.ctx().decision.duplicates.max_clips_per_asset = 2;
  // The finale "end" takes one of the source's two clips, so only the first scene "source" joins
  // it, and the four slots yield two clips.
  EXPECT_THAT(shared.fill(4), ElementsAre("source", "end"));
}

// Single-photo clips of portrait photos taken within minutes of each other.
class PhotoGroups : public ::testing::Test {
 protected:
  PhotoGroups() {
    // Turns groups back on and opens every slot to photos for library_. The first test below
    // builds its own Library instead.
    library_.ctx().photo_groups.enabled = true;
    library_.ctx().photos_config.share = 1.0;
  }
  Library library_;
};

TEST_F(PhotoGroups, BudgetRoundsHalfToEvenAndGroupsKeepTheirSize) {
  struct Row {
    double share;
    std::size_t groups;
  };
  // With five slots the group budgets are 2.5, 1.5 and 0.5, which round half to even to 2, 2 and
  // 0.
  for (const Row& row : std::vector<Row>{{0.5, 2}, {0.3, 2}, {0.1, 0}}) {
    Library library;
    library.ctx().photo_groups.enabled = true;
    library.ctx().photo_groups.dump_clips = 0;
    library.ctx().photo_groups.group_share = row.share;
    library.ctx().photo_groups.max_members = 3;
    library.ctx().photos_config.share = 1.0;
    for (int i = 0; i < 20; ++i) library.photo("p" + std::to_string(i), true);
    library.fill(5);
    // With no dump clips configured nothing is returned, and groups are written into selected in
    // place.
    EXPECT_TRUE(add_photo_groups(library.selection()).empty());
    std::size_t groups = 0;
    for (const PlanClip& clip : library.selection().selected) {
      if (clip.media_type != ClipMedia::PHOTO_GROUP) continue;
      ++groups;
      EXPECT_LE(clip.members->size(), 3u);
      EXPECT_EQ(clip.members->at(0).source, clip.source);
      EXPECT_EQ(clip.duration_seconds, library.ctx().photo_groups.group_seconds);
    }
    EXPECT_EQ(groups, row.groups) << row.share;
  }
}

TEST_F(PhotoGroups, DumpRoundsShareNoPhotoAndKeepTheirNumbers) {
  PlanContext& ctx = library_.ctx();
  ctx.photos_config.share = 0.0;
  ctx.photos_config.top_fraction = 1.0;
  ctx.photos_config.scenic_fraction = 1.0;
  ctx.photo_groups.group_share = 0.0;
  ctx.photo_groups.dump_clips = 2;
  ctx.photo_groups.dump_members = 2;
  library_.video("v");
  // Twelve photos dated by their files, each a moment of its own (the four weakest are held
  // back and so come first), then two of one moment: too far down for the first round's seeds.
  for (int i = 0; i < 12; ++i) {
    const std::string id = "lone" + std::to_string(i);
    library_.photo(id, true);
    // The file-date fallback makes each lone photo a moment of its own, so lone photos never group
    // with one another.
    ctx.assets[id].capture_time_source = "filesystem_mtime_fallback";
    library_.beauty(id, i < 4 ? 10.0 : 90.0);
  }
  for (const char* id : {"m1", "m2"}) {
    library_.photo(id, true);
    library_.beauty(id, 50.0);
  }
  library_.fill(1);
  // Dump clips come back from the call rather than being placed in selected.
  const std::vector<PlanClip> dumps = add_photo_groups(library_.selection());
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_EQ(dumps[0].scene_id, "dump-2");
  EXPECT_EQ(dumps[0].role, "dump");
  EXPECT_EQ(dumps[0].chapter, "Farewell");
  EXPECT_EQ(Json(*dumps[0].members),
            Json::parse(R"([{"scene_id": "m1", "asset_id": "m1", "source": "m1"},
                            {"scene_id": "m2", "asset_id": "m2", "source": "m2"}])"));
  // The first round's lone photo is used up without a clip.
  EXPECT_TRUE(library_.selection().selected_scenes.contains("lone0"));
}

TEST_F(PhotoGroups, DisabledGroupsReleaseTheHeldBackPhotosButUseNone) {
  PlanContext& ctx = library_.ctx();
  ctx.photos_config.share = 0.5;
  library_.video("v1");
  library_.video("v2");
  for (const char* id : {"p1", "p2", "p3"}) library_.photo(id, true);
  library_.fill(2);
  // fill holds back every portrait photo for groups, so slot 1 goes to a video even at a 0.5
  // share.
  EXPECT_EQ(library_.selection().held_back.size(), 3u);  // every portrait is held back
  EXPECT_EQ(library_.selection().selected[1].media_type, ClipMedia::VIDEO);
  // Changed after fill, because add_photo_groups reads the flag when it is called. Held-back
  // photos are then released without any group clip being made.
  ctx.photo_groups.enabled = false;
  EXPECT_TRUE(add_photo_groups(library_.selection()).empty());
  EXPECT_TRUE(library_.selection().held_back.empty());
  for (const PlanClip& clip : library_.selection().selected)
    EXPECT_NE(clip.media_type, ClipMedia::PHOTO_GROUP);
}

}  // namespace
}  // namespace cinevola
