#include "mapping/shot_cuts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "edited_clips.hpp"
#include "mapping/media_probe.hpp"
#include "mapping/video_pass.hpp"
#include "temp_folder.hpp"
#include "video_fixtures.hpp"

namespace cinevola {
namespace {

cv::Mat picture(int blue, int green, int red) {
  return cv::Mat(CUT_PICTURE_HEIGHT, CUT_PICTURE_WIDTH, CV_8UC3, cv::Scalar(blue, green, red));
}

// A still picture with a little grain, so that no frame-to-frame change is exactly zero.
cv::Mat grained(const cv::Mat& still, int seed) {
  cv::Mat noise(still.size(), CV_8UC3);
  cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(6 + seed % 3));
  return still + noise;
}

std::vector<std::size_t> cuts_of(const std::vector<cv::Mat>& pictures) {
  PictureChanges changes;
  for (const cv::Mat& each : pictures) changes.add(each);
  return consecutive_cuts(changes, default_mapper_settings().scene);
}

TEST(ConsecutiveCuts, AJumpIsACutButNotAFlashAFadeOrADissolve) {
  const cv::Mat sea = picture(160, 110, 40);
  const cv::Mat sand = picture(90, 170, 210);
  std::vector<cv::Mat> cut;
  std::vector<cv::Mat> flash;
  std::vector<cv::Mat> fade;
  std::vector<cv::Mat> dissolve;
  for (int frame = 0; frame < 30; ++frame) {
    cut.push_back(grained(frame < 12 ? sea : sand, frame));
    flash.push_back(grained(frame == 12 ? picture(250, 250, 250) : sea, frame));
    // From black to the sea over a second.
    fade.push_back(grained(sea * (frame / 29.0), frame));
    cv::Mat blend;
    cv::addWeighted(sea, 1.0 - frame / 29.0, sand, frame / 29.0, 0.0, blend);
    dissolve.push_back(grained(blend, frame));
  }
  EXPECT_EQ(cuts_of(cut), (std::vector<std::size_t>{12}));
  EXPECT_TRUE(cuts_of(flash).empty());
  EXPECT_TRUE(cuts_of(fade).empty());
  EXPECT_TRUE(cuts_of(dissolve).empty());
}

TEST(CutCandidates, LargeChangesEarlyKeyframesAndLongGapsAreLookedAt) {
  const SceneDetectionSettings settings = default_mapper_settings().scene;
  const cv::Mat sea = picture(160, 110, 40);
  const cv::Mat sand = picture(90, 170, 210);
  // Keyframes a second apart; the fourth comes early, the last after a long gap.
  const std::vector<double> times = {0.0, 1.0, 2.0, 2.4, 3.4, 6.4};
  const std::vector<cv::Mat> pictures = {sea, sea * 0.97, sand, sand * 0.75, sand * 0.74,
                                         sand * 0.5};
  PictureChanges keyframes;
  for (const cv::Mat& each : pictures) keyframes.add(each);
  const std::vector<double>& changes = keyframes.changes();
  // 1: too small a change; 2: a large change; 3: early, with a change too small for a keyframe
  // a second later; 4: too small; 5: as small as 3, but after a long gap.
  ASSERT_GE(changes[2], settings.keyframe_threshold);
  for (const std::size_t index : {3, 5}) {
    ASSERT_LT(changes[index], settings.keyframe_threshold) << index;
    ASSERT_GE(changes[index], settings.threshold / 2.0) << index;
  }
  ASSERT_LT(changes[4], settings.threshold / 2.0);
  EXPECT_EQ(cut_candidates(keyframes, times, settings), (std::vector<std::size_t>{2, 3, 5}));
}

// Edited clips cut from real footage, made once for the suite.
class EditedClipCuts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { folder_ = std::make_unique<TempFolder>(); }
  static void TearDownTestSuite() { folder_.reset(); }
  static std::unique_ptr<TempFolder> folder_;
};
using EditedClipCutsSlow = EditedClipCuts;
using EditedClipCutsMedia = EditedClipCuts;

std::unique_ptr<TempFolder> EditedClipCuts::folder_;

TEST_F(EditedClipCutsSlow, EveryCutIsFoundAtItsFrameAndNothingElse) {
  const MapperSettings settings = default_mapper_settings();
  for (const edited::EditedClip& clip : edited::edited_clips()) {
    const std::filesystem::path path = edited::make_edited_clip(folder_->path(), clip);
    const VideoPassResult result = analyse_video(path, probe_media(path), settings, nullptr);
    std::vector<int> found;
    for (const double cut : result.cuts) {
      found.push_back(static_cast<int>(std::ceil(cut * edited::FRAME_RATE - 1e-6)));
    }
    EXPECT_EQ(found, edited::cut_frames(clip)) << clip.name;
    // No scene holds a cut.
    for (const SceneRange& range : result.ranges) {
      for (const double cut : result.cuts) {
        EXPECT_FALSE(cut > range.start && cut < range.end) << clip.name << " " << cut;
      }
    }
  }
}

TEST_F(EditedClipCutsMedia, HandheldPansAndWalkingAreNoCuts) {
  const std::filesystem::path path = edited::make_handheld_clip(folder_->path(), 1);
  const VideoPassResult result =
      analyse_video(path, probe_media(path), default_mapper_settings(), nullptr);
  EXPECT_TRUE(result.cuts.empty());
  EXPECT_EQ(result.ranges.size(), 2U);  // 31 s split at the longest scene length
}

TEST_F(EditedClipCutsMedia, ScenesBetweenFarKeyframesAreJudgedOnMoreThanOneFrame) {
  const MapperSettings settings = default_mapper_settings();
  FrameAnalyzer analyser = beauty_analyser(settings);
  const edited::EditedClip clip = edited::edited_clips()[2];  // keyframes four seconds apart
  const std::filesystem::path path = edited::make_edited_clip(folder_->path(), clip);
  ::testing::internal::CaptureStdout();
  const VideoPassResult result = analyse_video(path, probe_media(path), settings, &analyser);
  ::testing::internal::GetCapturedStdout();
  Json frames = Json::array();
  for (const Json& frame : result.frames) frames.push_back(frame);
  const std::vector<Json> assigned = assign_frames(result.ranges, frames);
  for (std::size_t index = 0; index < result.ranges.size(); ++index) {
    const SceneRange& range = result.ranges[index];
    EXPECT_GE(assigned[index].size(), range.end - range.start > 2.0 ? 2U : 1U)
        << range.start << " to " << range.end;
  }
  for (std::size_t index = 1; index < result.frames.size(); ++index) {
    EXPECT_GT(result.frames[index].at("t").get<double>(),
              result.frames[index - 1].at("t").get<double>());
    EXPECT_TRUE(result.frames[index].contains("motion"));
  }
}

}  // namespace
}  // namespace cinevola
