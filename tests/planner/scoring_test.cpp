/*
 * Tests the scoring helpers that pick and place clips. They cover an asset's quality score from
 * its size and bitrate, the frame nearest a scene's best moment, and the key that merges copies of
 * one file. They also cover the capture-time sort key and where a clip window starts within its
 * scene, given best moments, faces and moments to avoid.
 */
#include "planner/scoring.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "planner_fixtures.hpp"

namespace cinevola {
namespace {

using ::testing::ElementsAreArray;

// An asset of a map with `fields` over its required ones.
MapAsset asset_of(const Json& fields) {
  // The fields every MapAsset conversion needs; fields given by a row replace or add to them
  // before get<MapAsset>().
  Json asset = {{"id", "a"},       {"path", "/f/a"},        {"relative_path", "a"},
                {"filename", "a"}, {"media_type", "video"}, {"size_bytes", 1}};
  for (const auto& [key, value] : fields.items()) asset[key] = value;
  return asset.get<MapAsset>();
}

TEST(QualityAssessment, ScoresResolutionAndBitrate) {
  struct Row {
    Json asset;
    double score;
    std::string label;
    std::vector<std::string> notes;
  };
  const auto video = [](Json size, Json bitrate) {
    Json asset = {{"media_type", "video"}, {"video_bitrate_bps", std::move(bitrate)}};
    asset.update(size);
    return asset;
  };
  const auto photo = [](int width, int height) {
    return Json{{"media_type", "photo"}, {"width", width}, {"height", height}};
  };
  // A height of 0 counts as no resolution, like a missing size, scoring 0.35 with label unknown.
  // For the small photo, 600 × 400 = 240000 pixels, and the score is the square root of its share
  // of 8000000; 4000 × 3000 exceeds that and scores 1.0.
  for (const Row& row : std::vector<Row>{
           {video(Json::object(), 2000000), 0.35, "unknown", {"resolution unavailable"}},
           {video({{"width", 1920}, {"height", 0}}, nullptr),
            0.35,
            "unknown",
            {"resolution unavailable"}},
           {video({{"width", 1920}, {"height", 1080}}, 2000000), 0.875, "high", {}},
           {video({{"width", 1920}, {"height", 1080}}, 500000),
            0.78125,
            "high",
            {"low video bitrate"}},
           {video({{"width", 640}, {"height", 360}}, nullptr),
            1.0 / 3,
            "low",
            {"video bitrate unavailable"}},
           // The displayed size wins over the stored one.
           {video({{"width", 320},
                   {"height", 240},
                   {"display_width", 1080},
                   {"display_height", 1920}},
                  4000000),
            1.0,
            "high",
            {}},
           {video({{"width", 1280}, {"height", 720}}, 8000000), 2.0 / 3, "medium", {}},
           {photo(4000, 3000), 1.0, "high", {}},
           {photo(600, 400), std::sqrt(240000.0 / 8000000.0), "low", {"low resolution"}},
       }) {
    // Scores are compared within 1e-12, since expected values such as 1/3 and square roots are not
    // exact in binary.
    const QualityAssessment quality = quality_assessment(asset_of(row.asset));
    EXPECT_NEAR(quality.score, row.score, 1e-12) << row.asset;
    EXPECT_EQ(quality.label, row.label) << row.asset;
    EXPECT_EQ(quality.notes, row.notes) << row.asset;
  }
}

TEST(BestFrame, NearestToTheBestMomentEarliestOnTies) {
  const MapScene scene{.beauty = SceneFrames{
                           .frames = std::vector<FrameRecord>{{.t = 1.0}, {.t = 2.0}, {.t = 3.0}}}};
  const auto best_at = [&](std::optional<double> seconds) -> double {
    std::optional<SceneBeauty> beauty;
    if (seconds) beauty = SceneBeauty{50.0, *seconds, 3, 0};
    return best_frame(scene, beauty)->t;
  };
  // Frames sit at 1, 2 and 3 s. 2.4 goes to 2; 2.5 is equally near 2 and 3 and takes the earlier;
  // 9 is past the last frame and takes 3. With no best moment the first frame is used, and a scene
  // without frames gives nullptr.
  EXPECT_EQ(best_at(2.4), 2.0);
  EXPECT_EQ(best_at(2.5), 2.0);
  EXPECT_EQ(best_at(9.0), 3.0);
  EXPECT_EQ(best_at(std::nullopt), 1.0);
  EXPECT_EQ(best_frame(MapScene{}, std::nullopt), nullptr);
}

TEST(SourceKey, IdenticalFilesInTwoFoldersAreOneSourceOnlyWhenAsked) {
  const MapAsset original{
      .id = "a1", .size_bytes = 5000, .duration_seconds = 10.04, .width = 1920, .height = 1080};
  MapAsset copy = original;
  copy.id = "a2";
  copy.duration_seconds = 9.96;  // the same tenth
  // 10.04 and 9.96 share the tenth 10.0, so with merging asked the copies share a key; without
  // merging the two keys differ.
  EXPECT_EQ(source_key(original, true), source_key(copy, true));
  EXPECT_NE(source_key(original, false), source_key(copy, false));
  copy.duration_seconds = 10.06;
  // 10.06 falls in a different tenth, 10.1, so even merging keeps them apart.
  EXPECT_NE(source_key(original, true), source_key(copy, true));
}

TEST(SceneTimeKey, CaptureTimeThenPathThenStart) {
  const AssetsById assets = {
      {"a1", {.relative_path = "b.mp4", .capture_time = "2024-05-01T10:00:00"}},
      {"a2", {.relative_path = "a.mp4"}}};
  EXPECT_EQ(scene_time_key({.asset_id = "a1", .start_seconds = 4.0}, assets),
            SceneTimeKey("2024-05-01T10:00:00", "b.mp4", 4.0));
  // A missing capture time gives an empty first field, and a missing start gives 0.0.
  EXPECT_EQ(scene_time_key({.asset_id = "a2"}, assets), SceneTimeKey("", "a.mp4", 0.0));
}

// A 10 s scene from 10 s, a 4 s window: starts lie between 10 and 16.
const MapScene SCENE{.start_seconds = 10.0, .duration_seconds = 10.0};

// Default decision settings with only the clip-window switches and the face keep-back distance
// changed.
DecisionSettings window_settings(bool on_best_frame, bool on_audio, double keep_face) {
  DecisionSettings settings = default_decision();
  settings.clip_window = {.center_on_best_frame = on_best_frame, .center_on_audio = on_audio};
  settings.selfie.keep_face_seconds = keep_face;
  return settings;
}

TEST(WindowStart, CentresOnTheBestMomentWithinTheScene) {
  struct Row {
    std::string name;
    std::optional<double> best_frame;
    std::optional<double> best_sound;
    bool on_best_frame;
    bool on_audio;
    std::vector<double> selfie_times;
    std::vector<double> content_times;
    double expected;
  };
  // Starts lie in 10–16, and a centred 4 s window starts at 13. A best frame at 11 wants 9 and is
  // clamped to 10. Sound at 17 wants 15 and beats the frame. Sound at 20 wants 18, clamped to 16.
  // With sound turned off, the frame at 11 decides again.
  for (const Row& row : std::vector<Row>{
           {"middle without a best moment", std::nullopt, std::nullopt, true, true, {}, {}, 13.0},
           {"best frame near the start", 11.0, std::nullopt, true, true, {}, {}, 10.0},
           {"best frame not wanted", 11.0, std::nullopt, false, true, {}, {}, 13.0},
           {"sound wins over the frame", 11.0, 17.0, true, true, {}, {}, 15.0},
           {"sound at the very end", std::nullopt, 20.0, true, true, {}, {}, 16.0},
           {"sound not wanted", 11.0, 17.0, true, false, {}, {}, 10.0},
           {"selfie at the centre moves it to the first nearest content frame",
            std::nullopt,
            std::nullopt,
            true,
            true,
            {15.0},
            {16.0, 14.0},
            14.0},
           {"a selfie as near as a content frame moves it",
            std::nullopt,
            std::nullopt,
            true,
            true,
            {14.0},
            {16.0},
            14.0},
           {"a nearer content frame keeps it",
            std::nullopt,
            std::nullopt,
            true,
            true,
            {14.0},
            {15.5},
            13.0},
       }) {
    std::optional<SceneBeauty> beauty;
    if (row.best_frame) beauty = SceneBeauty{50.0, *row.best_frame, 1, 0};
    SceneSignals signals;
    signals.audio.best_seconds = row.best_sound;
    // The default centre is 15. A selfie no farther from it than the nearest content frame moves
    // the centre to the first listed nearest content frame, 16, giving a start of 14. Content 0.5
    // s away against a selfie 1 s away keeps 13.
    signals.selfie_times = row.selfie_times;
    signals.content_times = row.content_times;
    EXPECT_DOUBLE_EQ(window_start(SCENE, 4.0, beauty, signals,
                                  window_settings(row.on_best_frame, row.on_audio, 0.0), false),
                     row.expected)
        << row.name;
  }
}

TEST(WindowStart, MovesToKeepAFaceInViewOnlyWithinItsBounds) {
  struct Row {
    double selfie;
    double keep;
    bool wants_face;
    double expected;
  };
  for (const Row& row : std::vector<Row>{
           {11.6, 1.5, true, 11.5},   // back by 1.5 s
           {11.6, 1.5, false, 13.0},  // the protagonist is not wanted
           {11.6, 0.0, true, 13.0},   // switched off
           {11.6, 1.0, true, 13.0},   // 1 s back does not reach the face
           {10.5, 3.0, true, 13.0},   // the centre would leave the window
           {18.4, 1.5, true, 14.5},   // forward by 1.5 s
           {18.6, 3.0, true, 13.0},   // the centre bound stops it at 14.5
       }) {
    // The content frames surround the default centre 15, so only the selfie and the keep distance
    // can move the start from 13. A shift counts only if the moved 4 s window then contains the
    // selfie: 11.5 to 15.5 contains 11.6, but 12 to 16 does not.
    SceneSignals signals;
    signals.selfie_times = {row.selfie};
    signals.content_times = {14.0, 15.0, 16.0};
    EXPECT_DOUBLE_EQ(window_start(SCENE, 4.0, std::nullopt, signals,
                                  window_settings(true, true, row.keep), row.wants_face),
                     row.expected)
        << row.selfie << " " << row.keep;
  }
}

TEST(WindowStart, AvoidsUnwantedMomentsWherePossible) {
  struct Row {
    std::vector<double> avoid;
    double duration;
    double expected;
  };
  // Avoided moments get 0.5 s of clearance. Avoiding 15, starts 15.5 and 10.5 are both 2.5 s from
  // 13. Avoiding 16.8, a start of 17.3 would leave the scene, while 12.3 ends 0.5 s before the
  // moment.
  for (const Row& row : std::vector<Row>{
           {{15.0}, 4.0, 15.5},        // after and before are as near: the first generated
           {{13.5}, 4.0, 14.0},        // after it; before it would leave the scene
           {{16.8}, 4.0, 12.3},        // before it; after it would leave the scene
           {{14.0, 18.0}, 4.0, 13.0},  // nowhere clean: the centred start stays
           {{13.0}, 10.0, 10.0},       // a scene no longer than the window
           {{21.0}, 4.0, 13.0},        // already clean
       }) {
    SceneSignals signals;
    signals.avoid_times = row.avoid;
    EXPECT_DOUBLE_EQ(window_start(SCENE, row.duration, std::nullopt, signals,
                                  window_settings(true, true, 0.0), false),
                     row.expected)
        << row.avoid.front();
  }
  // Candidates are clamped into the scene before they are judged.
  EXPECT_DOUBLE_EQ(clear_of(10.0, 4.0, {10.2}, 10.0, 16.0), 10.7);
  // From 10, the start before 10.2 is 5.7, clamped back to 10 and still covering it, so the start
  // after wins at 10.7. From 16, the start after 19.9 is 20.4, clamped to 16 and still covering
  // it, so the start before wins at 15.4.
  EXPECT_DOUBLE_EQ(clear_of(16.0, 4.0, {19.9}, 10.0, 16.0), 15.4);
}

}  // namespace
}  // namespace cinevola
