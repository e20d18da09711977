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

  // Landing on a length moves the videos by whole beats of this grid: the film ends within half
  // a beat of it, and every clip still starts where the one before ended.
  fixture.ctx.clips_seconds = 15.0;
  total = 0.0;
  total_beats = 0;
  for (const PlanClip& clip : schedule_on_grid(fixture.ctx, clips)) {
    total += clip.duration_seconds;
    total_beats += static_cast<std::size_t>(*clip.beats);
  }
  EXPECT_NEAR(total, fixture.ctx.grid->time(total_beats), 0.0005 * timed.size());
  EXPECT_NEAR(total, 15.0, 0.53 / 2);
}

TEST(ScheduleOnGrid, TheFilmLandsOnTheBeatNearestItsClipsSeconds) {
  // 60 bpm, slots of 3 s: two videos in long scenes, a photo of 2 s and a video in a 4 s scene.
  TimingFixture fixture(60.0, 3.0);
  fixture.ctx.slot_defs = slots(4, 3.0);
  fixture.ctx.photos_config.seconds = 2.0;
  const std::vector<PlanClip> clips = {
      fixture.video("a", 0.0, 20.0, 10.0),
      fixture.video("b", 30.0, 20.0, 30.0),
      {.scene_id = "p", .asset_id = "a", .media_type = ClipMedia::PHOTO},
      fixture.video("c", 60.0, 4.0, 60.0)};
  struct Row {
    double clips_seconds;
    std::vector<double> lengths;
  };
  for (const Row& row : std::vector<Row>{
           {0.0, {3, 3, 2, 3}},   // nothing to land on: the slots' lengths
           {11.0, {3, 3, 2, 3}},  // already there
           // Each beat goes to the video furthest below its slot's length (the earliest on a
           // tie) that has room for it; the photo keeps its length.
           {15.0, {5, 4, 2, 4}},
           {40.0, {8, 8, 2, 4}},  // the longest clip and the 4 s scene bound them
           // Too long: the videos give up beats down to the shortest clip.
           {9.0, {2, 2, 2, 3}},
           {5.0, {2, 2, 2, 2}},
       }) {
    fixture.ctx.clips_seconds = row.clips_seconds;
    const std::vector<PlanClip> timed = schedule_on_grid(fixture.ctx, clips);
    std::vector<double> lengths;
    for (const PlanClip& clip : timed) {
      lengths.push_back(clip.duration_seconds);
      if (clip.media_type != ClipMedia::VIDEO) continue;
      const MapScene& scene = *fixture.ctx.scenes_by_id.at(clip.scene_id);
      EXPECT_GE(clip.start_seconds, scene.start_seconds) << clip.scene_id;
      EXPECT_LE(clip.start_seconds + clip.duration_seconds,
                scene.start_seconds + *scene.duration_seconds)
          << clip.scene_id;
    }
    EXPECT_EQ(lengths, row.lengths) << row.clips_seconds;
  }
}

TEST(ScheduleOnGrid, WithoutATemplateTheVideosShareWhatTheFilmLacksEvenly) {
  TimingFixture fixture(60.0, 3.0);
  fixture.ctx.slot_defs.reset();
  fixture.ctx.grid.reset();
  std::vector<PlanClip> clips = {fixture.video("long", 0.0, 10.0, 2.0),
                                 fixture.video("short", 20.0, 7.0, 20.5),
                                 {.scene_id = "p", .media_type = ClipMedia::PHOTO}};
  clips[0].duration_seconds = 6.0;
  clips[1].duration_seconds = 6.0;
  clips[2].duration_seconds = 3.0;
  EXPECT_EQ(Json(schedule_on_grid(fixture.ctx, clips)), Json(clips));  // no length to land on

  struct Row {
    double clips_seconds;
    std::vector<double> lengths;
  };
  for (const Row& row : std::vector<Row>{{17.0, {7.0, 7.0, 3.0}},
                                         {12.0, {4.5, 4.5, 3.0}},
                                         // A video at its bound leaves the rest to the other.
                                         {17.8, {7.8, 7.0, 3.0}},
                                         {30.0, {8.0, 7.0, 3.0}},
                                         {5.0, {2.0, 2.0, 3.0}}}) {
    fixture.ctx.clips_seconds = row.clips_seconds;
    const std::vector<PlanClip> timed = schedule_on_grid(fixture.ctx, clips);
    ASSERT_EQ(timed.size(), 3u);
    for (std::size_t i = 0; i < timed.size(); ++i) {
      EXPECT_DOUBLE_EQ(timed[i].duration_seconds, row.lengths[i]) << row.clips_seconds << " " << i;
    }
    EXPECT_FALSE(timed[0].beats);
    // The short scene's window moves back to stay inside it.
    EXPECT_LE(timed[1].start_seconds + timed[1].duration_seconds, 27.0);
  }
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
