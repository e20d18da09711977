/*
 * Tests the planner's gates. scene_used checks scenes against earlier movies' ranges, and
 * resolve_protagonist looks up map and local labels. off_trip_assets clusters capture dates, and
 * apply_gates removes scenes, counts them by reason in left_out, trims dead footage, marks payoff
 * scenes and fails with a message when nothing is left. The JSON helpers build assets and scenes
 * for a memory map, and trip_map holds one scene per gate, so a single apply_gates call is checked
 * against every reason. failure_of runs a call and returns its EngineFailure message after
 * checking the code.
 */
#include "planner/gates.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "planner_fixtures.hpp"

namespace cinevola {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// Footage that cannot fill a film is the user's to mend: "plan_failed" with what to add.
template <typename Call>
std::string failure_of(Call call, FailureCode expected = FailureCode::PLAN_FAILED) {
  // Returns the message of an EngineFailure; any other exception passes through. A call that does
  // not throw yields "no failure", which no expected message matches.
  try {
    call();
  } catch (const EngineFailure& failure) {
    EXPECT_EQ(failure.code(), expected);
    return failure.what();
  }
  return "no failure";
}

TEST(SceneUsed, OverlapsOfEarlierMoviesRangesTouchingDoesNot) {
  const MapAsset video_asset{.relative_path = "v.mp4"};
  const MapAsset photo_asset{.relative_path = "p.jpg"};
  const MapScene video{
      .media_type = MediaType::VIDEO, .start_seconds = 10.0, .duration_seconds = 10.0};
  const MapScene photo{.media_type = MediaType::PHOTO, .start_seconds = 0.0};
  struct Row {
    UsedRanges used;
    bool video_used;
    bool photo_used;
  };
  // Ranges are keyed by relative path, and the video spans 10 to 20 s. The ranges 5 to 10 and 20
  // to 25 only touch its ends and leave it unused, while 19.9 to 25 overlaps by 0.1 s. Any range
  // on the photo's file marks the photo used.
  for (const Row& row : std::vector<Row>{
           {{}, false, false},
           {{{"v.mp4", {{5.0, 10.0}}}, {"p.jpg", {{0.0, 3.0}}}}, false, true},
           {{{"v.mp4", {{20.0, 25.0}}}}, false, false},
           {{{"v.mp4", {{19.9, 25.0}}}}, true, false},
           {{{"v.mp4", {{0.0, 30.0}}}}, true, false},
           {{{"other.mp4", {{0.0, 30.0}}}}, false, false},
       }) {
    EXPECT_EQ(scene_used(video, video_asset, row.used), row.video_used);
    EXPECT_EQ(scene_used(photo, photo_asset, row.used), row.photo_used);
  }
}

TEST(ResolveProtagonist, LabelsUnderCaseFoldingBeforeIds) {
  MemoryMap memory_map;
  memory_map.people = std::vector<Person>{{.id = "p1", .label = "Émile"},
                                          {.id = "p2", .label = "p1"},
                                          {.id = "p3"},
                                          {.id = "p4", .label = ""}};
  const LocalLabels local = {{"p3", "STRASSE"}};
  struct Row {
    std::string request;
    std::optional<std::string> expected;
  };
  // Requests are trimmed and case folded, and an empty or blank one means no protagonist. "p1"
  // resolves to p2 because p2's label is "p1" and labels are tried before ids. p3 matches Straße
  // through its local label STRASSE and "p3" through its id. p4, whose label is empty, matches
  // only by id.
  for (const Row& row : std::vector<Row>{
           {"", std::nullopt},
           {" \t", std::nullopt},
           {"  éMILE ", "p1"},
           {"Straße", "p3"},  // full case folding: ß is ss
           {"p1", "p2"},      // a label that reads like an id wins over the id
           {"p3", "p3"},
           {"p4", "p4"},
       }) {
    EXPECT_EQ(resolve_protagonist(row.request, memory_map, local), row.expected) << row.request;
  }

  // A local label replaces the map's label of the same person.
  EXPECT_EQ(failure_of([&] {
              // Émile was p1's label in the map; with the local label in force it matches nobody,
              // and the message lists every person id.
              resolve_protagonist("Émile", memory_map, {{"p1", "Anna"}});
            }),
            "Protagonist 'Émile' is not a known person id or label (people in the map: p1, p2, "
            "p3, p4); name one of them, or add a reference photo of the person (--reference "
            "NAME=PHOTO) and map the footage again");
  // The local label is matched case folded, like map labels.
  EXPECT_EQ(resolve_protagonist("anna", memory_map, {{"p1", "Anna"}}), "p1");
  // An empty map reads "none found", and the request appears trimmed in the message.
  EXPECT_EQ(failure_of([&] { resolve_protagonist(" Bob ", MemoryMap{}, {}); }),
            "Protagonist 'Bob' is not a known person id or label (people in the map: none "
            "found); name one of them, or add a reference photo of the person (--reference "
            "NAME=PHOTO) and map the footage again");
}

// Builds an asset with only an id and a capture time; the default source is one whose times count
// toward trip dates.
MapAsset dated(const std::string& id, const std::string& time,
               const std::string& source = "embedded_metadata") {
  return {.id = id, .capture_time = time, .capture_time_source = source};
}

TEST(OffTripAssets, SmallClustersFarFromTheMainOneAreOffTrip) {
  const TripWindowSettings window{.enabled = true, .gap_days = 3.0, .max_outlier_share = 0.3};
  // The unknown time and the asset without a time stay out of the clustering. d1 to d3 lie within
  // gap_days of each other and form the main cluster. d20, 17 days later, is a cluster of 1 among
  // 4 dated assets, share 0.25, within max_outlier_share 0.3, so it is off trip.
  const std::vector<MapAsset> trip = {
      dated("d1", "2024-05-01T10:00:00Z"), dated("d2", "2024-05-02T10:00:00"),
      // its own calendar date, although it is already 4 May in UTC
      dated("d3", "2024-05-03T23:30:00-05:00"), dated("d20", "2024-05-20T09:00:00+02:00"),
      dated("none", "unknown"), MapAsset{.id = "missing"}};
  OffTrip off_trip = off_trip_assets(trip, window);
  EXPECT_THAT(off_trip.asset_ids, ElementsAre("d20"));
  EXPECT_EQ(off_trip.range, "2024-05-01 to 2024-05-03");

  // A side cluster larger than the share stays, and the range is still given.
  off_trip = off_trip_assets(trip, {.enabled = true, .gap_days = 3.0, .max_outlier_share = 0.2});
  // 0.25 exceeds 0.2, so d20 stays on the trip.
  EXPECT_TRUE(off_trip.asset_ids.empty());
  EXPECT_EQ(off_trip.range, "2024-05-01 to 2024-05-03");

  // Of two clusters of equal size the earlier is the main one.
  const std::vector<MapAsset> halves = {
      dated("a", "2024-05-01T10:00:00Z"), dated("b", "2024-05-02T10:00:00Z"),
      dated("c", "2024-05-20T10:00:00Z"), dated("d", "2024-05-21T10:00:00Z")};
  // Each half is 2 of 4 assets, share 0.5, which a limit of 0.5 still allows to be removed.
  off_trip = off_trip_assets(halves, {.enabled = true, .gap_days = 3.0, .max_outlier_share = 0.5});
  EXPECT_THAT(off_trip.asset_ids, ElementsAre("c", "d"));
  EXPECT_EQ(off_trip.range, "2024-05-01 to 2024-05-02");

  // Times from file modification dates never count; one cluster has no range.
  const std::vector<MapAsset> modified = {
      dated("d1", "2024-05-01T10:00:00Z"), dated("d2", "2024-05-02T10:00:00Z"),
      dated("d20", "2024-05-20T10:00:00Z", "filesystem_mtime_fallback")};
  EXPECT_EQ(off_trip_assets(modified, window).range, "");
  EXPECT_TRUE(off_trip_assets(modified, window).asset_ids.empty());
  // A disabled window removes nothing, not even d20.
  EXPECT_TRUE(off_trip_assets(trip, {.enabled = false, .gap_days = 3.0, .max_outlier_share = 0.3})
                  .asset_ids.empty());
}

// Builds a memory map asset whose file ends in .mp4 for videos and .jpg otherwise; ctx.used ranges
// are matched against that relative path.
Json asset(const std::string& id, const std::string& type, const std::string& time,
           const std::string& source = "embedded_metadata") {
  const std::string file = id + (type == "video" ? ".mp4" : ".jpg");
  return {{"id", id},
          {"path", "/trip/" + file},
          {"relative_path", file},
          {"filename", file},
          {"media_type", type},
          {"size_bytes", 1000},
          {"capture_time", time},
          {"capture_time_source", source}};
}

Json map_of(const std::vector<Json>& assets, const std::vector<Json>& scenes) {
  return {{"schema_version", 6}, {"assets", assets}, {"scenes", scenes}};
}

Json video_scene(const std::string& id, const std::string& asset, double start, double length) {
  return {{"id", id},
          {"asset_id", asset},
          {"media_type", "video"},
          {"start_seconds", start},
          {"duration_seconds", length}};
}

// Photo scenes start at 0 and have a null duration.
Json photo_scene(const std::string& id, const std::string& asset) {
  return {{"id", id},
          {"asset_id", asset},
          {"media_type", "photo"},
          {"start_seconds", 0.0},
          {"duration_seconds", nullptr}};
}

// Replaces the scene's beauty layer with one frame at t 0 carrying a single concept score.
Json with_concept(Json scene, const std::string& name, double score) {
  scene["beauty"] = {
      {"frames", {{{"t", 0.0}, {"concepts", {{{"name", name}, {"score", score}}}}}}}};
  return scene;
}

// Marks a photo as similar to a video scene; whether that video is kept decides if the photo
// counts as a repeat.
Json linked_to(Json photo, const std::string& video_scene_id) {
  photo["similar_video_scenes"] = {{{"scene_id", video_scene_id}, {"similarity", 0.9}}};
  return photo;
}

// Adds two blank runs, the later one listed first, so the gates must pick the earliest run by its
// start; only the earliest carries the drop flag.
Json blank_from(Json scene, double start, bool drop) {
  scene["blank_runs"] = {{{"start", start + 5.0}, {"end", start + 6.0}},
                         {{"start", start}, {"end", start + 0.5}, {"drop", drop}}};
  return scene;
}

// A trip of three days with one video from day 20; every gate removes one scene.
Json trip_map() {
  const std::string day1 = "2024-05-01T10:00:00Z";
  const std::string day2 = "2024-05-02T10:00:00Z";
  const std::string day3 = "2024-05-03T10:00:00Z";
  // The only scene with beauty metrics, and so the only entry expected in beauty_by_scene.
  Json beautiful = video_scene("v1-1", "v1", 0.0, 10.0);
  beautiful["beauty"] = {{"frames", {{{"t", 4.0}, {"metrics", {{"balance", 60.0}}}}}}};
  // p4 is dated 20 May only by file time and so stays on the trip, while x-1 points at an asset
  // the map lacks.
  return {{"schema_version", 6},
          {"assets",
           {asset("v1", "video", day1), asset("v2", "video", day2), asset("v3", "video", day2),
            asset("v20", "video", "2024-05-20T10:00:00Z"), asset("p1", "photo", day2),
            asset("p2", "photo", day3), asset("p3", "photo", day3),
            asset("p4", "photo", "2024-05-20T10:00:00Z", "filesystem_mtime_fallback")}},
          {"scenes",
           {beautiful, blank_from(video_scene("v1-2", "v1", 10.0, 10.0), 11.0, false),  // dead
            blank_from(video_scene("v1-3", "v1", 20.0, 10.0), 21.0, true),              // payoff
            video_scene("v1-4", "v1", 30.0, 1.9),                                       // too short
            with_concept(video_scene("v2-1", "v2", 0.0, 10.0), "screenshot", 0.8),
            video_scene("v3-1", "v3", 0.0, 10.0),
            video_scene("v3-2", "v3", 10.0, 10.0),  // used by an earlier movie
            with_concept(video_scene("v20-1", "v20", 0.0, 10.0), "screenshot", 0.9),
            linked_to(photo_scene("p1-1", "p1"), "v1-1"),  // repeats a kept video
            linked_to(photo_scene("p2-1", "p2"), "v2-1"),  // its video is off-topic
            with_concept(photo_scene("p3-1", "p3"), "object close-up", 0.7),
            photo_scene("p4-1", "p4"), video_scene("x-1", "missing", 0.0, 10.0)}}};
}

std::vector<std::string> scene_ids(const PlanContext& ctx) {
  std::vector<std::string> ids;
  for (const GatedScene& scene : ctx.scenes) ids.push_back(scene.id);
  return ids;
}

TEST(ApplyGates, EachGateRemovesAndCountsItsScenes) {
  // The used range, 10 to 12 s of v3.mp4, overlaps v3-2 only.
  PlanContext ctx = plan_context(trip_map());
  ctx.decision.finale.hold_seconds = 2.0;
  ctx.used = {{"v3.mp4", {{10.0, 12.0}}}};
  apply_gates(ctx);

  // v1-4 (1.9 s) and x-1 (no asset) are gone without a left_out entry. v20-1 counts once, under
  // trip dates, although it also carries a screenshot concept. p2-1 stays because the video it
  // repeats was removed.
  EXPECT_THAT(scene_ids(ctx), ElementsAre("v1-1", "v1-3", "v3-1", "p2-1", "p4-1"));
  // The reasons are expected in this order, which is not alphabetical.
  EXPECT_THAT(
      ctx.left_out,
      ElementsAre(Pair("already used by earlier movies", 1), Pair("outside the trip dates", 1),
                  Pair("off-topic footage", 1), Pair("single-object photos", 1),
                  Pair("photos repeating a video", 1), Pair("dead footage (blank frames)", 1)));
  EXPECT_EQ(ctx.trip_dates, "2024-05-01 to 2024-05-03");
  // Assets are not removed along with their scenes.
  EXPECT_EQ(ctx.assets.size(), 8u);
  EXPECT_EQ(ctx.protagonist, std::nullopt);

  // The payoff scene ends a hold after its drop; scenes without blank runs carry no payoff.
  EXPECT_EQ(ctx.scenes[1].duration_seconds.value_or(0.0), 3.0);
  EXPECT_TRUE(ctx.scenes[1].payoff);
  EXPECT_FALSE(ctx.scenes[0].payoff);
  // Scores and signals come from every unused scene's full length, removed ones included.
  EXPECT_EQ(ctx.beauty_by_scene.size(), 1u);
  EXPECT_EQ(ctx.beauty_by_scene.at("v1-1").best_frame_seconds, 4.0);
  EXPECT_TRUE(ctx.signals_by_scene.contains("v2-1"));
  // v3-2 overlaps an earlier movie, so no signals are gathered for it; v2-1, removed as off-topic,
  // still has them.
  EXPECT_FALSE(ctx.signals_by_scene.contains("v3-2"));
  // The map itself keeps the scene's full length.
  EXPECT_EQ(ctx.memory_map.scenes[2].duration_seconds.value_or(0.0), 10.0);
}

TEST(ApplyGates, DeadFootageKeepsWhatComesBeforeTheFirstBlankRun) {
  struct Row {
    double blank_start;  // into a 10 s scene from 20 s
    bool drop;
    bool finale;
    std::optional<double> kept;
  };
  // Scene s runs from 20 to 30 s. A blank run 1 s in leaves 1 s, under the 2 s minimum, unless a
  // drop with the finale on adds the 2 s hold, giving 3 s. A run 2 s in leaves exactly the
  // minimum. At 9.5 s in, the hold would reach 11.5 s and is cut at the scene's 10 s.
  for (const Row& row : std::vector<Row>{
           {1.0, false, true, std::nullopt},
           {1.0, true, true, 3.0},
           {1.0, true, false, std::nullopt},
           {2.0, false, true, 2.0},  // exactly the minimum
           {9.5, true, true, 10.0},  // the hold never reaches past the scene
       }) {
    Json memory_map =
        map_of({asset("v", "video", "2024-05-01T10:00:00Z")},
               {blank_from(video_scene("s", "v", 20.0, 10.0), 20.0 + row.blank_start, row.drop),
                video_scene("other", "v", 0.0, 10.0)});
    PlanContext ctx = plan_context(memory_map);
    ctx.decision.finale = {.enabled = row.finale, .hold_seconds = 2.0};
    apply_gates(ctx);
    if (row.kept) {
      ASSERT_EQ(ctx.scenes.size(), 2u) << row.blank_start;
      EXPECT_EQ(ctx.scenes[0].duration_seconds.value_or(0.0), *row.kept);
      EXPECT_EQ(ctx.scenes[0].payoff, row.drop && row.finale);
    } else {
      EXPECT_EQ(ctx.scenes.size(), 1u) << row.blank_start;
      EXPECT_THAT(ctx.left_out, ElementsAre(Pair("dead footage (blank frames)", 1)));
    }
  }
}

// Replaces the beauty layer with two frames that are both gated, so all_frames_gated holds for the
// scene.
Json gated(Json scene) {
  scene["beauty"] = {
      {"frames", {{{"t", 1.0}, {"gated", "too_dark"}}, {{"t", 3.0}, {"gated", "blurry"}}}}};
  return scene;
}

TEST(ApplyGates, FullyGatedScenesGoOnlyWhileOtherFootageRemains) {
  const std::string day = "2024-05-01T10:00:00Z";
  const std::vector<Json> assets = {asset("d", "video", day), asset("v", "video", day),
                                    asset("p", "photo", day)};
  struct Row {
    std::vector<Json> scenes;
    std::vector<std::string> kept;
    LeftOut left_out;
  };
  for (const Row& row : std::vector<Row>{
           // The photo of the dark video's moment stays: it never gives way to gated footage.
           {{gated(video_scene("d-1", "d", 0.0, 10.0)), video_scene("v-1", "v", 0.0, 10.0),
             linked_to(photo_scene("p-1", "p"), "d-1")},
            {"v-1", "p-1"},
            {{"dark, blurry or blown-out footage", 1}}},
           // A video without sampled frames is unknown, not gated, and is enough.
           {{gated(video_scene("d-1", "d", 0.0, 10.0)), video_scene("v-1", "v", 0.0, 10.0)},
            {"v-1"},
            {{"dark, blurry or blown-out footage", 1}}},
           // Nothing else left: the gated scenes make the film.
           {{gated(video_scene("d-1", "d", 0.0, 10.0)), gated(video_scene("d-2", "d", 10.0, 10.0)),
             blank_from(video_scene("v-1", "v", 0.0, 10.0), 0.5, false)},
            {"d-1", "d-2"},
            {{"dead footage (blank frames)", 1}}},
       }) {
    PlanContext ctx = plan_context(map_of(assets, row.scenes));
    apply_gates(ctx);
    EXPECT_EQ(scene_ids(ctx), row.kept);
    // In the last row the dead scene is counted, but the gated ones are kept and not counted,
    // since nothing else would remain.
    EXPECT_EQ(ctx.left_out, row.left_out);
  }
}

TEST(ApplyGates, ResolvesTheQuestionnairesProtagonist) {
  Json memory_map = trip_map();
  memory_map["people"] = {{{"id", "p1"}, {"label", "Mia"}}};
  // The questionnaire gives the label in another case, and apply_gates resolves it to the id.
  PlanContext ctx = plan_context(memory_map, {{"protagonist", "mia"}});
  apply_gates(ctx);
  EXPECT_EQ(ctx.protagonist, "p1");
}

TEST(ApplyGates, FailsWhenNothingCanBePlanned) {
  // The only scene is 1.99 s, under the 2.0 s minimum the message names; an empty capture time
  // does not stop the check.
  const Json short_only = map_of({asset("v", "video", "")}, {video_scene("s", "v", 0.0, 1.99)});
  EXPECT_EQ(failure_of([&] {
              PlanContext ctx = plan_context(short_only);
              apply_gates(ctx);
            }),
            "Memory map has no scenes long enough to plan; add photos, or videos of at least "
            "2.0 s, to the footage folder");

  const Json one_scene = map_of({asset("v", "video", "")}, {video_scene("s", "v", 0.0, 5.0)});
  EXPECT_EQ(failure_of([&] {
              PlanContext ctx = plan_context(one_scene);
              // The range 0 to 1 s overlaps the 0 to 5 s scene, so every scene is used and the
              // message points to the earlier-movie options.
              ctx.used = {{"v.mp4", {{0.0, 1.0}}}};
              apply_gates(ctx);
            }),
            "Every scene in the memory map was already used by the earlier movies; add new "
            "footage, or name fewer earlier movie plans (--previous, --avoid-used)");

  Json off_topic = one_scene;
  // A receipt concept at 0.5 makes the only scene off-topic, and the failure names the general
  // gates.
  off_topic["scenes"][0] = with_concept(off_topic["scenes"][0], "receipt", 0.5);
  EXPECT_EQ(failure_of([&] {
              PlanContext ctx = plan_context(off_topic);
              apply_gates(ctx);
            }),
            "No scenes are left to plan after leaving out off-trip, off-topic, repeated and dead "
            "footage; add more footage of the trip");
}

TEST(ApplyGates, TheMapsVocabularyMustKnowTheGateConcepts) {
  Json memory_map = trip_map();
  // A vocabulary without the gate concepts fails as UNEXPECTED rather than PLAN_FAILED, and the
  // missing names come sorted.
  memory_map["scoring_config"] = {
      {"mapper", {{"concepts", {{"vocabulary", {"document", "sunset", "beach"}}}}}}};
  EXPECT_EQ(failure_of(
                [&] {
                  PlanContext ctx = plan_context(memory_map);
                  apply_gates(ctx);
                },
                FailureCode::UNEXPECTED),
            "The memory map's concept vocabulary lacks object close-up, receipt, screenshot; "
            "re-map so off_topic and object_concepts can act on them, or switch them off.");

  // With the off-topic gate off only the object concepts are checked.
  memory_map["scoring_config"]["mapper"]["concepts"]["vocabulary"].push_back("object close-up");
  // The vocabulary now holds object close-up, and with off_topic off the missing receipt and
  // screenshot no longer matter, so p3-1 is removed as a single-object photo.
  PlanContext ctx = plan_context(memory_map);
  ctx.decision.off_topic.enabled = false;
  apply_gates(ctx);
  EXPECT_THAT(ctx.left_out, ::testing::Contains(Pair("single-object photos", 1)));
}

}  // namespace
}  // namespace cinevola
