#pragma once

// Hard cuts, found at the frame where the picture jumps. The keyframe pass gives a first look:
// every keyframe as a small picture. Two keyframes a second apart differ by a second of
// movement, so their change only says where a cut may be; the frames between such a pair are
// then decoded and a cut is taken where one frame-to-frame change stands far above the changes
// around it. Movement (a pan, someone walking) changes every frame a little, a dissolve spreads
// its change over many frames, something crossing close to the lens changes only part of the
// picture, a change of light keeps the picture's shapes, and a flash returns to the picture it
// interrupted: none of them is a cut.
//
// A change is measured on the picture alone: letterbox and pillarbox bars, found once per video
// from its keyframes, are left out. The picture is seen as a grid of blocks and the change is
// the median of the blocks' changes, so that it is large only when most of the picture changes.

#include <cstddef>
#include <filesystem>
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

#include "mapping/mapper_settings.hpp"

namespace cinevola {

// The size of the pictures compared. Colours and the layout of large shapes are what a cut
// changes; fine detail only adds the noise of movement and grain.
inline constexpr int CUT_PICTURE_WIDTH = 96;
inline constexpr int CUT_PICTURE_HEIGHT = 54;
// The grid of blocks whose median change is a picture's change.
inline constexpr int CUT_BLOCKS_ACROSS = 4;
inline constexpr int CUT_BLOCKS_DOWN = 4;
// A bar is a run of rows (or columns) at the picture's edge that no keyframe ever lights above
// this level (the brightest of a pixel's channels); a bar takes at most a third of the picture.
inline constexpr int BAR_LEVEL = 24;
// Bars are judged on this many keyframes at most: the pictures are held until then.
inline constexpr std::size_t BAR_KEYFRAMES = 2048;
// Frames on each side whose changes a frame's change is weighed against.
inline constexpr std::size_t CUT_CONTEXT_FRAMES = 15;
// The changes around are taken as at least this much: a still shot's changes are grain.
inline constexpr double CUT_CONTEXT_FLOOR = 0.005;
// A repeated frame (a frame-rate conversion, a phone's dropped frame) changes less than this;
// it says nothing of the movement around it.
inline constexpr double REPEATED_FRAME_CHANGE = 0.0005;
// A cut stands alone: it changes this many times more than the two nearest changes on either
// side within SPIKE_NEIGHBOUR_FRAMES. A jerky pan makes several large changes in a row.
inline constexpr double SPIKE_RATIO = 1.5;
inline constexpr std::size_t SPIKE_NEIGHBOUR_FRAMES = 4;
// A cut changes the layout of the picture's edges at least this much (a layout change): a
// sudden change of colour or light over a picture that keeps its shapes is no cut.
inline constexpr double CUT_LEAST_LAYOUT_CHANGE = 0.2;
// A picture whose brightness spreads less than this (a standard deviation of grey levels) is
// flat: black, white or fog, with no layout to compare.
inline constexpr double FLAT_PICTURE_SPREAD = 4.0;
// A flash: the picture three frames on is this close again to the one before the jump (as a
// share of the jump).
inline constexpr double FLASH_RETURN_SHARE = 0.4;
// Keyframes this close together are consecutive frames (a codec that decodes every frame).
inline constexpr double CONSECUTIVE_FRAME_SECONDS = 0.1;
// Keyframe pairs this far apart, and keyframes that come early (an encoder placed them where it
// saw a change), are looked at from half the cut threshold on.
inline constexpr double LONG_KEYFRAME_GAP_SECONDS = 2.0;
inline constexpr double EARLY_KEYFRAME_SHARE = 0.75;
// A keyframe pair whose change is this many times the median of the KEYFRAME_CONTEXT_PAIRS pairs
// on either side is looked at too: a cut between similar shots in calm footage.
inline constexpr double KEYFRAME_SPIKE_RATIO = 2.0;
inline constexpr std::size_t KEYFRAME_CONTEXT_PAIRS = 3;

// Where the picture lies inside letterbox or pillarbox bars, in the small pictures' pixels.
using PictureArea = cv::Rect;

// The changes between consecutive pictures of a sequence, fed one picture at a time.
class PictureChanges {
 public:
  // The area is found from the pictures themselves (keyframes of a whole video).
  PictureChanges() = default;
  // The area is known (frames of a video whose keyframes gave it).
  explicit PictureChanges(const PictureArea& area);

  // `picture`: 8-bit BGR, CUT_PICTURE_WIDTH × CUT_PICTURE_HEIGHT.
  void add(const cv::Mat& picture);
  // Measures the pictures held back until the bars were known; call after the last add.
  void finish();

  std::size_t size() const { return changes_.size(); }
  // changes()[i]: from picture i − 1 to picture i, from 0 to 1; changes()[0] is 0.
  const std::vector<double>& changes() const { return changes_; }
  // returns()[i]: from picture i − 1 to picture i + 2, where both exist.
  const std::vector<std::optional<double>>& returns() const { return returns_; }
  // layout_changes()[i]: how much the shapes moved from picture i − 1 to picture i (see
  // layout_change); layout_changes()[0] is 0.
  const std::vector<double>& layout_changes() const { return layout_changes_; }
  // The picture inside the bars; the whole picture until it is known.
  PictureArea area() const;

 private:
  void measure(const cv::Mat& picture);

  std::optional<PictureArea> area_;
  std::vector<cv::Mat> held_;  // pictures waiting for the bars to be known
  cv::Mat brightest_;          // per pixel, the brightest channel of any picture so far
  std::vector<double> changes_;
  std::vector<std::optional<double>> returns_;
  std::vector<cv::Mat> recent_;  // the last three pictures' areas in HSV
  std::vector<double> layout_changes_;
  cv::Mat last_edges_;  // the last picture's edge strengths; empty for a flat picture
};

// The edge strengths of an 8-bit BGR picture (float); none for a flat picture, whose
// layout says nothing.
cv::Mat picture_edges(const cv::Mat& picture);

// How far the layout of edges differs between two pictures: 1 minus the correlation of their
// edge strengths, from 0 (the same shapes in the same places) to 2; 1 when either is flat.
double layout_change(const cv::Mat& first_edges, const cv::Mat& second_edges);

// The picture inside the bars of pictures whose brightest channel, pixel by pixel, is
// `brightest` (8-bit, one channel).
PictureArea picture_area(const cv::Mat& brightest);

// The change from one HSV picture to another of the same size, from 0 to 1: the median over a
// grid of blocks of the mean change of hue and saturation (weighed by brightness) and of
// brightness.
double picture_change(const cv::Mat& first_hsv, const cv::Mat& second_hsv);

// The indices i of consecutive pictures where picture i starts a new shot.
std::vector<std::size_t> consecutive_cuts(const PictureChanges& pictures,
                                          const SceneDetectionSettings& settings);

// The keyframe pairs (index i: keyframes i − 1 and i) that may hold a cut and whose frames are
// to be decoded first. `times` are the keyframes' times.
std::vector<std::size_t> cut_candidates(const PictureChanges& keyframes,
                                        const std::vector<double>& times,
                                        const SceneDetectionSettings& settings);

// Every hard cut of the video, in seconds, rising: each the middle between the last frame of a
// shot and the first of the next, so that a window ending or starting there holds no frame of
// the other shot. The keyframe pairs of `cut_candidates` are decoded first; when they hold a cut
// the video is edited footage, and every other pair whose change reaches half the threshold is
// decoded too, as cuts between similar shots change keyframes little; the frames after the last
// keyframe, up to the video's `duration`, are decoded when they last long or the video is edited.
// A codec that decodes every frame gives its cuts from the keyframe pictures alone.
std::vector<double> find_cuts(const std::filesystem::path& path, const PictureChanges& keyframes,
                              const std::vector<double>& times, double duration,
                              const SceneDetectionSettings& settings, const DecodeSettings& decode);

}  // namespace cinevola
