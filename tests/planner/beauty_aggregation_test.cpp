/*
 * Checks how a scene's sampled frames turn into scores. frame_score weighs one frame's metrics,
 * and scene_beauty aggregates the scored frames by PEAK, TOP_N or MEAN. all_frames_gated tells
 * whether a scene was fully gated, and scene_attention with attention_bonus rates face poses.
 * scene_signals, signal_bonus and shake_penalty gather motion, faces, people, concepts, audio and
 * shake. The helpers build frame records and map scenes from JSON through its conversions, so each
 * input looks as it would in a memory map. Most tests loop over rows that pair an input with its
 * expected value.
 */
#include "planner/beauty_aggregation.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace cinevola {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// Builds the JSON of one scored frame; frames that are gated or lack metrics are written inline
// where a test needs them.
Json frame(double t, Json metrics) {
  return {{"t", t}, {"metrics", std::move(metrics)}};
}

std::vector<FrameRecord> frames_of(const Json& frames) {
  return frames.get<std::vector<FrameRecord>>();
}

// A video scene of a map with `fields` over its required ones.
MapScene scene_of(const Json& fields) {
  // Holds only the fields every scene needs; the loop below adds or overwrites keys from `fields`,
  // so a test gives just the layers it checks.
  Json scene = {{"id", "s"}, {"asset_id", "a"}, {"media_type", "video"}, {"start_seconds", 0.0}};
  for (const auto& [key, value] : fields.items()) scene[key] = value;
  return scene.get<MapScene>();
}

TEST(FrameScore, WeightedMeanOverThePositiveWeightsTheFrameHas) {
  const NumberMap metrics = {{"a", 80.0}, {"b", 40.0}};
  struct Row {
    NamedWeights weights;
    std::optional<double> expected;
  };
  // Row one: c is not among the frame's metrics and is skipped, so (80 * 3 + 40 * 1) / 4 = 70. Row
  // two: b's negative weight is dropped, leaving a alone at 80. Without a positive weight on a
  // metric the frame has, there is no score.
  for (const Row& row : std::vector<Row>{
           {{{"a", 3.0}, {"b", 1.0}, {"c", 5.0}}, 70.0},
           {{{"a", 1.0}, {"b", -4.0}}, 80.0},
           {{{"a", 0.0}, {"b", 0.0}}, std::nullopt},
           {{{"c", 2.0}}, std::nullopt},
           {{}, std::nullopt},
       }) {
    EXPECT_EQ(frame_score(metrics, row.weights), row.expected);
  }
}

TEST(SceneBeauty, AggregatesTheScoredFramesByMethod) {
  const BeautySettings one_metric{
      .metric_weights = {{"m", 1.0}}, .method = SceneAggregation::PEAK, .top_n = 2};
  // The frame at 2.5 is gated and the one at 4.0 has only an unweighted metric, so four frames
  // score: 90, 70, 90 and 80.
  const std::vector<FrameRecord> frames = frames_of({frame(1.0, {{"m", 90.0}}),
                                                     frame(2.0, {{"m", 70.0}}),
                                                     {{"t", 2.5}, {"gated", "blurry"}},
                                                     frame(3.0, {{"m", 90.0}}),
                                                     frame(4.0, {{"other", 50.0}}),
                                                     frame(5.0, {{"m", 80.0}})});
  struct Row {
    SceneAggregation method;
    double score;
  };
  // PEAK takes 90, TOP_N with top_n 2 averages the two 90s, and MEAN gives 330 / 4 = 82.5.
  for (const Row& row : std::vector<Row>{{SceneAggregation::PEAK, 90.0},
                                         {SceneAggregation::TOP_N, 90.0},
                                         {SceneAggregation::MEAN, 82.5}}) {
    BeautySettings settings = one_metric;
    settings.method = row.method;
    const std::optional<SceneBeauty> beauty = scene_beauty(frames, settings);
    ASSERT_TRUE(beauty);
    EXPECT_DOUBLE_EQ(beauty->score, row.score);
    EXPECT_EQ(beauty->best_frame_seconds, 1.0);  // the first of the two 90s
    EXPECT_EQ(beauty->frames_scored, 4u);
    EXPECT_EQ(beauty->frames_gated, 2u);  // the blurry frame and the one without a weighted metric
  }

  BeautySettings top_three = one_metric;
  top_three.method = SceneAggregation::TOP_N;
  top_three.top_n = 3;
  // Raising top_n to 3 brings the 80 in: 260 / 3.
  EXPECT_DOUBLE_EQ(scene_beauty(frames, top_three)->score, (90.0 + 90.0 + 80.0) / 3);

  const std::vector<FrameRecord> all_gated =
      frames_of({{{"t", 1.0}, {"gated", "too_dark"}}, frame(2.0, Json::object())});
  // A scene whose frames all fail to score, or that has no frames, gets no beauty at all rather
  // than a zero score.
  EXPECT_FALSE(scene_beauty(all_gated, one_metric));
  EXPECT_FALSE(scene_beauty({}, one_metric));
}

TEST(AllFramesGated, OnlyWhenTheSceneHasFramesAndEveryOneWasGated) {
  const Json dark = {{"t", 1.0}, {"gated", "too_dark"}};
  const Json blurry = {{"t", 2.0}, {"gated", "blurry"}};
  const Json scored = frame(3.0, {{"m", 50.0}});
  const Json unmeasured = {{"t", 4.0}, {"sharpness", 3.0}};  // measures switched off
  struct Row {
    Json scene;
    bool gated;
  };
  // Unlike in scene_beauty, a frame with neither metrics nor a gate reason does not count as gated
  // here, so one such frame keeps the scene from being fully gated. An empty frame list or a
  // missing beauty layer is never gated.
  for (const Row& row : std::vector<Row>{
           {{{"beauty", {{"frames", {dark, blurry}}}}}, true},
           {{{"beauty", {{"frames", {dark, scored}}}}}, false},
           {{{"beauty", {{"frames", {dark, unmeasured}}}}}, false},
           {{{"beauty", {{"frames", Json::array()}}}}, false},
           {{{"start_seconds", 0.0}}, false},  // no sampled frames: unknown, not gated
       }) {
    EXPECT_EQ(all_frames_gated(scene_of(row.scene)), row.gated) << row.scene;
  }
}

const AttentionSettings ATTENTION{.enabled = true,
                                  .facing_bonus = 0.06,
                                  .looking_down_penalty = 0.08,
                                  .min_face_area = 0.01,
                                  .down_ratio = 0.78,
                                  .max_yaw = 0.2};

// Builds a frame at time 0 whose face count matches the number of pose entries given.
Json posed(Json poses) {
  return {{"t", 0.0}, {"faces", {{"count", poses.size()}, {"pose", std::move(poses)}}}};
}

TEST(SceneAttention, CountsFramesWithVisibleFacesLookingDownOrAtTheCamera) {
  // Only the first three frames count: 0.005 is below min_face_area 0.01, and the last frame has
  // no faces. Two of the three have a face looking down and two a facing one, hence the 2/3
  // shares.
  const std::vector<FrameRecord> frames = frames_of({
      posed({{0.1, 0.2, 0.05}, {0.5, 0.9, 0.02}}),  // one facing, one looking down
      posed({{-0.15, 0.1, 0.3}}),                   // facing
      posed({{0.1, 0.9, 0.3}}),                     // looking down at the camera: not facing
      posed({{0.0, 0.1, 0.005}}),                   // too small to count
      {{"t", 5.0}},
  });
  const Attention attention = scene_attention(frames, ATTENTION);
  EXPECT_EQ(attention.frames, 3u);
  EXPECT_DOUBLE_EQ(attention.down, 2.0 / 3);
  EXPECT_DOUBLE_EQ(attention.facing, 2.0 / 3);
  // The bonus is the facing share times facing_bonus less the down share times
  // looking_down_penalty: 0.06 * 2/3 - 0.08 * 2/3.
  EXPECT_DOUBLE_EQ(attention_bonus(attention, ATTENTION), (0.06 - 0.08) * 2 / 3);

  AttentionSettings off = ATTENTION;
  off.enabled = false;
  EXPECT_EQ(attention_bonus(attention, off), 0.0);
  // With no frames the shares come out as zero.
  EXPECT_EQ(scene_attention({}, ATTENTION).facing, 0.0);
}

// A negative concept weight lowers the bonus, and the saturation values cap the face-count and
// motion terms at 1.
SignalSettings signal_settings() {
  return {.concept_weights = {{"sunset", 0.2}, {"screenshot", -1.0}},
          .sound = {.wind_threshold = 0.35, .audio_weights = {{"joy", 0.1}}},
          .people = 0.1,
          .face_count_saturation = 3.0,
          .motion = 0.06,
          .motion_saturation = 0.15,
          .wind_penalty = 0.15,
          .protagonist_boost = 0.2};
}

const SelfieSettings SELFIE{.min_face_area = 0.1, .max_share = 0.2, .keep_face_seconds = 1.5};

TEST(SceneSignals, GathersTheFramesSignals) {
  // The frames are listed out of time order (1.0, 2.0, 0.0). Each audio row holds a time, then one
  // value per named column.
  const MapScene scene = scene_of(
      {{"beauty",
        {{"frames",
          {{{"t", 1.0},
            {"motion", 0.9},
            {"faces", {{"count", 1}, {"max_area", 0.25}}},
            {"people", {"p2"}},
            {"concepts", {{{"name", "screenshot"}, {"score", 0.3}}}}},
           {{"t", 2.0},
            {"motion", 0.1},
            {"faces", {{"count", 3}, {"max_area", 0.05}}},
            {"people", {"p2", "p1"}},
            {"concepts",
             {{{"name", "sunset"}, {"score", 0.4}}, {{"name", "screenshot"}, {"score", 0.29}}}}},
           {{"t", 0.0}, {"motion", 0.2}, {"concepts", {{{"name", "sunset"}, {"score", 0.6}}}}}}}}},
       {"audio", {{"columns", {"joy", "wind"}}, {"rows", {{1.0, 0.8, 0.0}, {2.0, 0.4, 0.9}}}}}});
  const SceneSignals signals = scene_signals(scene, SELFIE, signal_settings(), ATTENTION);
  EXPECT_THAT(signals.avoid_times, ElementsAre(1.0));
  EXPECT_DOUBLE_EQ(*signals.motion, 0.15);  // the first frame's 0.9 is ignored
  // faces is the largest count in any frame, not a sum.
  EXPECT_EQ(signals.faces, 3);
  // People from all frames are merged without duplicates and sorted.
  EXPECT_THAT(signals.people, ElementsAre("p1", "p2"));
  // Each concept keeps its highest score across frames, and the concepts are listed by name:
  // screenshot 0.3 over 0.29, sunset 0.6 over 0.4.
  EXPECT_THAT(signals.concepts, ElementsAre(Pair("screenshot", 0.3), Pair("sunset", 0.6)));
  // The frame at t 1.0 has a face area of 0.25, above SELFIE's min_face_area 0.1; the 0.05 face at
  // t 2.0 is below it.
  EXPECT_THAT(signals.selfie_times, ElementsAre(1.0));
  // The frames that are not selfies, in list order.
  EXPECT_THAT(signals.content_times, ElementsAre(2.0, 0.0));
  // One of the two audio rows has wind 0.9, above wind_threshold 0.35, so half the rows are windy.
  // The best moment is the other row, at t 1.0 with joy 0.8.
  EXPECT_DOUBLE_EQ(signals.audio.wind_fraction, 0.5);
  EXPECT_EQ(signals.audio.best_seconds, 1.0);

  const double expected = 0.1 * 1.0                // three faces saturate
                          + 0.2 * 0.6 - 1.0 * 0.3  // concepts
                          + 0.06 * 1.0             // motion 0.15 saturates
                          + 0.1 * 0.8              // joy peak of the clear hop
                          - 0.15 * 0.5;            // wind
  EXPECT_DOUBLE_EQ(signal_bonus(signals, signal_settings(), std::nullopt), expected);
  // Naming a person seen in the scene adds protagonist_boost; p3 is absent and adds nothing.
  EXPECT_DOUBLE_EQ(signal_bonus(signals, signal_settings(), "p1"), expected + 0.2);
  EXPECT_DOUBLE_EQ(signal_bonus(signals, signal_settings(), "p3"), expected);
}

TEST(SceneSignals, ShakeIsTheMeanOfTheFramesThatMeasuredItAndCostsAboveTheThreshold) {
  const MapScene scene = scene_of(
      {{"beauty",
        {{"frames", {{{"t", 0.0}, {"shake", 1.0}}, {{"t", 2.0}}, {{"t", 4.0}, {"shake", 2.0}}}}}}});
  const SceneSignals signals = scene_signals(scene, SELFIE, signal_settings(), ATTENTION);
  EXPECT_DOUBLE_EQ(*signals.shake, 1.5);  // the first frame counts: shake is not a difference
  const MapScene old_map_scene =
      scene_of({{"beauty", {{"frames", {{{"t", 0.0}, {"motion", 0.4}}}}}}});
  // A scene whose frames carry no shake values leaves shake unset.
  EXPECT_FALSE(scene_signals(old_map_scene, SELFIE, signal_settings(), ATTENTION).shake);

  const ShakeSettings settings{.threshold = 0.8, .weight = 0.2};
  struct Row {
    std::optional<double> shake;
    double penalty;
  };
  // The rows fit a ramp from no penalty at threshold 0.8 to the full weight 0.2 at 1.6, capped
  // above that; 1.2 gives 0.2 * 0.4 / 0.8 = 0.1. No shake, or shake at or below the threshold,
  // costs nothing.
  for (const Row& row : std::vector<Row>{
           {std::nullopt, 0.0}, {0.0, 0.0}, {0.8, 0.0}, {1.2, 0.1}, {1.6, 0.2}, {5.0, 0.2}}) {
    SceneSignals shaky;
    shaky.shake = row.shake;
    EXPECT_DOUBLE_EQ(shake_penalty(shaky, settings), row.penalty) << row.shake.value_or(-1.0);
  }
}

TEST(SceneSignals, ASceneWithoutLayersHasEmptySignalsAndNoBonus) {
  const MapScene single_frame =
      scene_of({{"beauty", {{"frames", {{{"t", 3.0}, {"motion", 0.5}}}}}}});
  for (const MapScene& scene : {scene_of(Json::object()), single_frame}) {
    const SceneSignals signals = scene_signals(scene, SELFIE, signal_settings(), ATTENTION);
    EXPECT_FALSE(signals.motion);
    EXPECT_EQ(signals.faces, 0);
    EXPECT_TRUE(signals.avoid_times.empty());
    EXPECT_TRUE(signals.selfie_times.empty());
    // Even a named protagonist adds nothing when the scene has no people.
    EXPECT_EQ(signal_bonus(signals, signal_settings(), "p1"), 0.0);
  }
}

}  // namespace
}  // namespace cinevola
