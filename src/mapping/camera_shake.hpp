#pragma once

// Camera shake: how much the picture jitters from one frame to the next once the deliberate
// movement (a pan, a tilt, a walk) is taken out. A few consecutive frames give the whole
// picture's shift between each pair of them; a camera held still or moved on purpose shifts by
// about the same amount each frame, a shaking hand by amounts that jump back and forth.
//
// The bursts are decoded in the video's one pass, as inputs of their own that seek straight to
// a keyframe; their places are chosen before the cuts are known, and each burst speaks for the
// scenes of its own shot.

#include <cstddef>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "base/json_io.hpp"
#include "mapping/video_pass.hpp"

namespace cinevola {

// The pictures' width when their shift is measured: enough for a hundredth of a pixel's
// precision over the whole frame, too coarse for grain.
inline constexpr int SHAKE_PICTURE_WIDTH = 160;
// Pairs measured below this much grey-level spread (a dark or flat picture, a fade) or this
// little agreement of the shift over the picture (someone walking across a still view) tell
// nothing of the camera.
inline constexpr double SHAKE_MIN_CONTRAST = 4.0;
inline constexpr double SHAKE_MIN_RESPONSE = 0.2;
// A shift beyond this share of the width in one frame is a cut or a failed measure, not a hand.
inline constexpr double SHAKE_MAX_SHIFT_SHARE = 0.1;
// Shifts needed for a measure: with fewer, a steady movement cannot be told from a jump.
inline constexpr std::size_t SHAKE_MIN_SHIFTS = 3;
// One burst for every started stretch of this many seconds of a video, each in the middle of
// its stretch: a hand shakes alike through a recording, and every burst costs about as much
// decoding as five keyframes.
inline constexpr double SHAKE_BURST_SPACING_SECONDS = 60.0;
// Videos shorter than this get no burst: they are too short to be planned as a clip.
inline constexpr double SHAKE_SHORTEST_VIDEO_SECONDS = 1.0;

// The shake of consecutive 8-bit BGR frames, in percent of the frame width per frame: the root
// mean square of each frame-to-frame shift's distance from the burst's mean shift. None when
// fewer than SHAKE_MIN_SHIFTS shifts could be measured.
std::optional<double> burst_shake(const std::vector<cv::Mat>& frames);

// Where the bursts of a video of `duration` seconds start, rising.
std::vector<double> shake_burst_times(double duration);

// Puts each burst's shake (none: not measured) on one sampled frame of every scene of its shot,
// the frame nearest the burst; a shot runs from one cut to the next. `frames`: the video's
// frame records with their "t", in time order.
void add_shake(const std::vector<double>& burst_times,
               const std::vector<std::optional<double>>& shakes,
               const std::vector<SceneRange>& ranges, const std::vector<double>& cuts,
               std::vector<Json>& frames);

}  // namespace cinevola
