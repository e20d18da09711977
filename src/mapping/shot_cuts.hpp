#pragma once

// Hard cuts, found at the frame where the picture jumps. The keyframe pass gives a first look:
// every keyframe as a small picture. Two keyframes a second apart differ by a second of
// movement, so their change only says where a cut may be; the frames between such a pair are
// then decoded and a cut is taken where one frame-to-frame change stands far above the changes
// around it. Movement (a pan, someone walking) changes every frame a little, a dissolve spreads
// its change over many frames, and a flash returns to the picture it interrupted: none of them
// is a cut.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "mapping/mapper_settings.hpp"

namespace cinevola {

// The size of the pictures compared. Colours and the layout of large shapes are what a cut
// changes; fine detail only adds the noise of movement and grain.
inline constexpr int CUT_PICTURE_WIDTH = 96;
inline constexpr int CUT_PICTURE_HEIGHT = 54;
// Frames on each side whose changes a frame's change is weighed against.
inline constexpr std::size_t CUT_CONTEXT_FRAMES = 15;
// A flash: the picture three frames on is this close again to the one before the jump (as a
// share of the jump).
inline constexpr double FLASH_RETURN_SHARE = 0.4;
// Keyframes this close together are consecutive frames (a codec that decodes every frame).
inline constexpr double CONSECUTIVE_FRAME_SECONDS = 0.1;
// Keyframe pairs this far apart, and keyframes that come early (an encoder placed them where it
// saw a change), are looked at from half the cut threshold on.
inline constexpr double LONG_KEYFRAME_GAP_SECONDS = 2.0;
inline constexpr double EARLY_KEYFRAME_SHARE = 0.75;

// The changes between consecutive pictures of a sequence, fed one picture at a time.
class PictureChanges {
 public:
  // `picture`: 8-bit BGR, CUT_PICTURE_WIDTH × CUT_PICTURE_HEIGHT.
  void add(const cv::Mat& picture);

  std::size_t size() const { return changes_.size(); }
  // changes()[i]: from picture i − 1 to picture i, from 0 to 1; changes()[0] is 0.
  const std::vector<double>& changes() const { return changes_; }
  // returns()[i]: from picture i − 1 to picture i + 2, where both exist.
  const std::vector<std::optional<double>>& returns() const { return returns_; }

 private:
  std::vector<double> changes_;
  std::vector<std::optional<double>> returns_;
  std::vector<cv::Mat> recent_;  // the last three pictures in HSV
};

// The mean absolute difference of two HSV pictures' channels, from 0 to 1, hue and saturation
// weighed by brightness.
double picture_change(const cv::Mat& first_hsv, const cv::Mat& second_hsv);

// The indices i of consecutive pictures where picture i starts a new shot.
std::vector<std::size_t> consecutive_cuts(const PictureChanges& pictures,
                                          const SceneDetectionSettings& settings);

// The keyframe pairs (index i: keyframes i − 1 and i) that may hold a cut and whose frames are
// to be decoded. `times` are the keyframes' times.
std::vector<std::size_t> cut_candidates(const PictureChanges& keyframes,
                                        const std::vector<double>& times,
                                        const SceneDetectionSettings& settings);

// Every hard cut of the video, in seconds, rising: each the middle between the last frame of a
// shot and the first of the next, so that a window ending or starting there holds no frame of
// the other shot.
std::vector<double> find_cuts(const std::filesystem::path& path, const PictureChanges& keyframes,
                              const std::vector<double>& times,
                              const SceneDetectionSettings& settings,
                              const DecodeSettings& decode);

}  // namespace cinevola
