#include "planner/timing.hpp"

#include <gtest/gtest.h>

#include "planner/finish.hpp"
#include "planner_fixtures.hpp"

namespace cinevola {
namespace {

std::vector<SlotDefinition> slots(std::size_t count, double wanted,
                                  const std::string& transition = "cut") {
  std::vector<SlotDefinition> definitions;
  for (std::size_t i = 0; i < count; ++i) {
    definitions.push_back({"Chapter " + std::to_string(i), 1, wanted, wanted, transition});
  }
  return definitions;
}

TEST(SlotFor, SpreadsTheClipsOverTheWholeTemplate) {
  PlanContext ctx = plan_context();
  EXPECT_EQ(slot_for(ctx, 0, 3), nullptr);
  struct Row {
    std::size_t definitions;
    std::size_t clips;
    std::vector<std::size_t> followed;
  };
  for (const Row& row : std::vector<Row>{{7, 4, {0, 2, 4, 6}},
                                         {4, 3, {0, 2, 3}},  // 1.5 rounds to even
                                         {4, 1, {0}},
                                         {2, 5, {0, 0, 0, 1, 1}}}) {
    ctx.slot_defs = slots(row.definitions, 4.0);
    for (std::size_t p = 0; p < row.clips; ++p) {
      EXPECT_EQ(slot_for(ctx, p, row.clips), &(*ctx.slot_defs)[row.followed[p]])
          << row.definitions << " " << row.clips << " " << p;
    }
  }
}

// A context at `bpm` with one slot definition wanting `wanted` seconds, and `scenes` (id, start,
// usable length, payoff) of one asset.
struct TimingFixture {
  PlanContext ctx = plan_context();
  std::vector<GatedScene> scenes;

  TimingFixture(double bpm, double wanted) {
    ctx.grid = BeatGrid({}, bpm);
    ctx.slot_defs = slots(1, wanted, "fade");
    ctx.assets["a"] = {.id = "a", .has_audio = false};
    scenes.reserve(8);
  }
  PlanClip video(const std::string& id, double start, double length, double clip_start,
                 bool payoff = false) {
    scenes.push_back({{.id = id, .start_seconds = start, .duration_seconds = length}});
    ctx.scenes_by_id[id] = &scenes.back();
    PlanClip clip{.scene_id = id,
                  .asset_id = "a",
                  .media_type = ClipMedia::VIDEO,
                  .start_seconds = clip_start,
                  .duration_seconds = 1.0};
    if (payoff) clip.payoff = true;
    return clip;
  }
};

TEST(ScheduleOnGrid, FitsVideosIntoWholeBeatsWithinTheirScenesAndLimits) {
  // 120 bpm: a video wanting 10 s in a long scene gets the 8 s maximum, 16 beats.
  TimingFixture fast(120.0, 10.0);
  std::vector<PlanClip> timed = schedule_on_grid(fast.ctx, {fast.video("s", 0.0, 12.0, 5.0)});
  ASSERT_EQ(timed.size(), 1u);
  EXPECT_EQ(timed[0].beats, 16);
  EXPECT_EQ(timed[0].duration_seconds, 8.0);
  EXPECT_EQ(timed[0].start_seconds, 4.0);  // moved back to stay inside the scene
  EXPECT_EQ(timed[0].chapter, "Chapter 0");
  EXPECT_EQ(timed[0].original_gain, 1.0);  // no sound of its own

  // 40 bpm: a 2.5 s scene is dropped, and the next clip starts on the same beat.
  TimingFixture slow(40.0, 3.0);
  timed = schedule_on_grid(
      slow.ctx, {slow.video("short", 0.0, 2.5, 0.0), slow.video("long", 10.0, 6.0, 11.0)});
  ASSERT_EQ(timed.size(), 1u);
  EXPECT_EQ(timed[0].scene_id, "long");
  EXPECT_EQ(timed[0].beats, 2);
  EXPECT_EQ(timed[0].duration_seconds, 3.0);

  // A single beat longer than the scene, or than the longest clip, cannot be cut inside the
  // scene: the clip is dropped rather than run into the next scene.
  struct TooLong {
    double bpm;
    double scene_seconds;
  };
  for (const TooLong& row : std::vector<TooLong>{{30.0, 1.5}, {6.0, 20.0}}) {
    TimingFixture one_beat(row.bpm, 2.0);
    one_beat.ctx.decision.clip_limits.min_video_seconds = 1.0;
    EXPECT_TRUE(
        schedule_on_grid(one_beat.ctx, {one_beat.video("s", 0.0, row.scene_seconds, 0.0)}).empty())
        << row.bpm;
  }

  // A payoff clip ends where its scene's usable part ends.
  TimingFixture payoff(60.0, 3.0);
  timed = schedule_on_grid(payoff.ctx, {payoff.video("p", 20.0, 7.0, 21.0, true)});
  EXPECT_EQ(timed[0].start_seconds, 24.0);
  EXPECT_EQ(timed[0].duration_seconds, 3.0);
}

TEST(ScheduleOnGrid, ClipsFollowEachOtherBeatByBeatOnAnUnevenGrid) {
  TimingFixture fixture(120.0, 3.0);
  std::vector<double> beats = {0.5};
  for (int i = 1; i < 40; ++i) beats.push_back(beats.back() + (i % 3 == 0 ? 0.53 : 0.47));
  fixture.ctx.grid = BeatGrid(beats, 120.0);
  fixture.ctx.photos_config.seconds = 2.0;
  fixture.ctx.photo_groups.group_seconds = 4.0;
  std::vector<PlanClip> clips = {
      fixture.video("v1", 0.0, 10.0, 1.0),
      {.scene_id = "p", .asset_id = "a", .media_type = ClipMedia::PHOTO},
      {.scene_id = "g", .asset_id = "a", .media_type = ClipMedia::PHOTO_GROUP},
      fixture.video("v2", 0.0, 10.0, 1.0)};
  const std::vector<PlanClip> timed = schedule_on_grid(fixture.ctx, clips);
  ASSERT_EQ(timed.size(), 4u);
  double total = 0.0;
  std::size_t total_beats = 0;
  for (const PlanClip& clip : timed) {
    total += clip.duration_seconds;
    total_beats += static_cast<std::size_t>(*clip.beats);
  }
  EXPECT_EQ(timed[1].beats, 4);  // photo seconds
  EXPECT_EQ(timed[2].beats, 8);  // group seconds
  EXPECT_NEAR(total, fixture.ctx.grid->time(total_beats), 0.0005 * timed.size());
}

TEST(ScheduleOnGrid, AShortLibraryFillsFewerLongerSlots) {
  // Four slots of 3 s at 60 bpm, two clips: each runs twice as long, within its scene and the
  // longest clip.
  TimingFixture fixture(60.0, 3.0);
  fixture.ctx.slot_defs = slots(4, 3.0);
  std::vector<PlanClip> timed = schedule_on_grid(
      fixture.ctx, {fixture.video("long", 0.0, 20.0, 0.0), fixture.video("short", 0.0, 4.0, 0.0)});
  ASSERT_EQ(timed.size(), 2u);
  EXPECT_EQ(timed[0].duration_seconds, 6.0);
  EXPECT_EQ(timed[1].duration_seconds, 4.0);
  // Every slot filled: the template's lengths.
  timed = schedule_on_grid(
      fixture.ctx, {fixture.video("a", 0.0, 20.0, 0.0), fixture.video("b", 0.0, 20.0, 0.0),
                    fixture.video("c", 0.0, 20.0, 0.0), fixture.video("d", 0.0, 20.0, 0.0)});
  for (const PlanClip& clip : timed) EXPECT_EQ(clip.duration_seconds, 3.0);
}

TEST(ScheduleOnGrid, WithoutATemplateNothingChanges) {
  PlanContext ctx = plan_context();
  const std::vector<PlanClip> clips = {{.scene_id = "s", .media_type = ClipMedia::VIDEO}};
  EXPECT_EQ(Json(schedule_on_grid(ctx, clips)), Json(clips));
}

TEST(ApplyTransitions, FadesMatchAcrossEveryCut) {
  PlanContext ctx = plan_context();
  std::vector<PlanClip> clips(3);
  apply_transitions(ctx, clips);
  const std::vector<std::vector<Json>> untemplated = {
      {"fade", 0.6, 0.0}, {"cut", 0.0, 0.0}, {"cut", 0.0, 0.6}};
  for (std::size_t p = 0; p < clips.size(); ++p) {
    EXPECT_EQ(Json(clips[p].transition_in), untemplated[p][0]);
    EXPECT_EQ(Json(clips[p].fade_in), untemplated[p][1]);
    EXPECT_EQ(Json(clips[p].fade_out), untemplated[p][2]);
  }

  ctx.slot_defs = slots(3, 4.0, "dip");
  (*ctx.slot_defs)[1].transition_in = "fade";
  apply_transitions(ctx, clips);
  EXPECT_EQ(clips[0].fade_out, 0.3);
  EXPECT_EQ(clips[1].transition_in, "fade");
  EXPECT_EQ(clips[1].fade_in, 0.3);
  EXPECT_EQ(clips[1].fade_out, 0.6);
  EXPECT_EQ(clips[2].transition_in, "dip");
  EXPECT_EQ(clips[2].fade_in, 0.6);
  EXPECT_EQ(clips[2].fade_out, 0.6);

  std::vector<PlanClip> single(1);
  apply_transitions(ctx, single);
  EXPECT_EQ(single[0].fade_out, 0.6);
  EXPECT_EQ(single[0].transition_in, "fade");
  EXPECT_EQ(single[0].fade_in, 0.6);
  EXPECT_DOUBLE_EQ(estimated_length({{.duration_seconds = 1.25}, {.duration_seconds = 2.5}}), 3.75);
}

}  // namespace
}  // namespace cinevola
