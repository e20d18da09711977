#include "mapping/shot_cuts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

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
  changes.finish();
  return consecutive_cuts(changes, default_mapper_settings().scene);
}

// A 400-pixel-wide view of a real photo, `shift` pixels from its left edge, as a cut picture.
cv::Mat view_of(const cv::Mat& photo, int shift) {
  cv::Mat view;
  cv::resize(photo(cv::Rect(shift, 0, 400, photo.rows)), view,
             cv::Size(CUT_PICTURE_WIDTH, CUT_PICTURE_HEIGHT), 0, 0, cv::INTER_AREA);
  return view;
}

TEST(ConsecutiveCuts, AJumpIsACutButNotAFlashAFadeADissolveOrAPassingThing) {
  const cv::Mat sea = picture(160, 110, 40);
  const cv::Mat sand = picture(90, 170, 210);
  std::vector<cv::Mat> cut;
  std::vector<cv::Mat> flash;
  std::vector<cv::Mat> fade;
  std::vector<cv::Mat> dissolve;
  std::vector<cv::Mat> passing;
  for (int frame = 0; frame < 30; ++frame) {
    cut.push_back(grained(frame < 12 ? sea : sand, frame));
    flash.push_back(grained(frame == 12 ? picture(250, 250, 250) : sea, frame));
    // From black to the sea over a second.
    fade.push_back(grained(sea * (frame / 29.0), frame));
    cv::Mat blend;
    cv::addWeighted(sea, 1.0 - frame / 29.0, sand, frame / 29.0, 0.0, blend);
    dissolve.push_back(grained(blend, frame));
    // Something dark covers the left quarter of the picture for a few frames.
    cv::Mat crossed = sea.clone();
    if (frame >= 12 && frame < 16) crossed(cv::Rect(0, 0, CUT_PICTURE_WIDTH / 4, 54)) = 0;
    passing.push_back(grained(crossed, frame));
  }
  EXPECT_EQ(cuts_of(cut), (std::vector<std::size_t>{12}));
  EXPECT_TRUE(cuts_of(flash).empty());
  EXPECT_TRUE(cuts_of(fade).empty());
  EXPECT_TRUE(cuts_of(dissolve).empty());
  EXPECT_TRUE(cuts_of(passing).empty());
}

TEST(ConsecutiveCuts, AJerkyPanOrAChangeOfColourIsNoCut) {
  const cv::Mat photo = cv::imread(CINEVOLA_FIXTURES_DIR "/faces/soccer.jpg");
  cv::Mat small;
  cv::resize(photo, small, cv::Size(520, 240), 0, 0, cv::INTER_AREA);
  // A slow pan, then a fast one that the camera recorded in jumps between repeated frames,
  // then slow again.
  const std::vector<int> shifts = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 30, 30, 30,
                                   50, 70, 70, 70, 90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 100};
  std::vector<cv::Mat> pan;
  for (const int shift : shifts) pan.push_back(view_of(small, shift));
  PictureChanges changes;
  for (const cv::Mat& each : pan) changes.add(each);
  changes.finish();
  ASSERT_GE(*std::max_element(changes.changes().begin(), changes.changes().end()),
            default_mapper_settings().scene.threshold);
  EXPECT_TRUE(cuts_of(pan).empty());
  // The first view, its colours shifted at once half way: the shapes stay where they were.
  std::vector<cv::Mat> tinted;
  for (std::size_t frame = 0; frame < 30; ++frame) {
    cv::Mat view = view_of(small, 0);
    if (frame >= 15)
      cv::addWeighted(view, 0.8, cv::Mat(view.size(), view.type(), cv::Scalar(140, 60, 200)), 0.35,
                      0, view);
    tinted.push_back(view);
  }
  PictureChanges tint_changes;
  for (const cv::Mat& each : tinted) tint_changes.add(each);
  tint_changes.finish();
  ASSERT_GE(tint_changes.changes()[15], 2 * default_mapper_settings().scene.threshold);
  EXPECT_TRUE(cuts_of(tinted).empty());
  // The same views with a cut to another place in the middle of the slow part.
  std::vector<cv::Mat> cut = pan;
  cv::Mat other;
  cv::flip(small, other, -1);
  for (std::size_t frame = 24; frame < cut.size(); ++frame) cut[frame] = view_of(other, 60);
  EXPECT_EQ(cuts_of(cut), (std::vector<std::size_t>{24}));
}

TEST(PictureArea, LetterboxAndPillarboxBarsAreLeftOut) {
  struct Case {
    const char* name;
    cv::Rect picture;
    cv::Rect expected;
  };
  // Bars plus one row or column of the blended edge.
  const std::vector<Case> cases = {
      {"no bars", {0, 0, 96, 54}, {0, 0, 96, 54}},
      {"letterbox", {0, 7, 96, 40}, {0, 8, 96, 38}},
      {"pillarbox", {12, 0, 72, 54}, {13, 0, 70, 54}},
      {"both", {12, 7, 72, 40}, {13, 8, 70, 38}},
      {"at most a third on each side", {0, 20, 96, 14}, {0, 19, 96, 16}},
  };
  for (const Case& each : cases) {
    PictureChanges keyframes;
    for (int index = 0; index < 3; ++index) {
      cv::Mat frame = cv::Mat::zeros(CUT_PICTURE_HEIGHT, CUT_PICTURE_WIDTH, CV_8UC3);
      frame(each.picture) = cv::Scalar(40 + 60 * index, 120, 200 - 50 * index);
      keyframes.add(frame);
    }
    EXPECT_EQ(keyframes.area(), cv::Rect(0, 0, 96, 54)) << each.name << ": not known yet";
    keyframes.finish();
    EXPECT_EQ(keyframes.area(), each.expected) << each.name;
    EXPECT_EQ(keyframes.size(), 3U) << each.name;
  }
}

TEST(PictureChange, IsTheChangeOfMostOfThePicture) {
  const cv::Mat sea = picture(160, 110, 40);
  cv::Mat sea_hsv;
  cv::cvtColor(sea, sea_hsv, cv::COLOR_BGR2HSV);
  const auto change_to = [&](const cv::Mat& other) {
    cv::Mat other_hsv;
    cv::cvtColor(other, other_hsv, cv::COLOR_BGR2HSV);
    return picture_change(sea_hsv, other_hsv);
  };
  EXPECT_EQ(change_to(sea), 0.0);
  EXPECT_GT(change_to(picture(90, 170, 210)), 0.2);
  // A quarter of the picture changed: the median block is unchanged.
  cv::Mat corner = sea.clone();
  corner(cv::Rect(0, 0, 48, 27)) = cv::Scalar(255, 255, 255);
  EXPECT_EQ(change_to(corner), 0.0);
}

TEST(CutCandidates, LargeChangesEarlyKeyframesLongGapsAndStandOutPairsAreLookedAt) {
  const SceneDetectionSettings settings = default_mapper_settings().scene;
  // Grey keyframes a second apart, mostly a little darker each: the fifth comes early, the
  // eighth after a long gap (with a change under the threshold but over half of it), the tenth
  // changes more than the pairs around it, the thirteenth a lot; then a steady darkening whose
  // pairs change as much as each other, one of them early.
  const std::vector<double> times = {0,    1,    2,    3,    4,    4.4,  5.4,  6.4,  9.4,
                                     10.4, 11.4, 12.4, 13.4, 14.4, 15.4, 16.4, 16.8, 17.8};
  const std::vector<int> greys = {250, 245, 240, 235, 230, 190, 185, 180, 160,
                                  155, 115, 110, 105, 235, 195, 155, 115, 75};
  PictureChanges keyframes;
  for (const int grey : greys) keyframes.add(picture(grey, grey, grey));
  keyframes.finish();
  const std::vector<double>& changes = keyframes.changes();
  for (const std::size_t index : {1, 2, 3, 4, 6, 7, 9, 11, 12}) {
    ASSERT_LT(changes[index], settings.threshold / 2) << index;
  }
  ASSERT_LT(changes[8], settings.threshold);
  ASSERT_GE(changes[8], settings.threshold / 2);
  for (const std::size_t index : {5, 10, 14, 15, 16, 17}) {
    ASSERT_GE(changes[index], settings.threshold) << index;
    ASSERT_LT(changes[index], settings.keyframe_threshold) << index;
  }
  ASSERT_GE(changes[13], settings.keyframe_threshold);
  EXPECT_EQ(cut_candidates(keyframes, times, settings),
            (std::vector<std::size_t>{5, 8, 10, 13, 16}));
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
      found.push_back(static_cast<int>(std::ceil(cut * clip.frame_rate - 1e-6)));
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
