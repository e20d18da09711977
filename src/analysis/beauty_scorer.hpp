#pragma once

// Raw aesthetic measurements of one decoded frame (a video keyframe or a photo): sharpness,
// brightness, a perceptual hash, a colour signature and, for frames that pass the quality
// gates, eight composition measures on a 0 to 100 scale. Weighting them into a scene's beauty
// happens in the planner. Every result is deterministic for a given frame.

#include <array>
#include <cstddef>
#include <filesystem>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_io.hpp"

namespace cinevola {

inline constexpr int METRIC_WIDTH = 256;
inline constexpr int SALIENCY_SIZE = 64;
inline constexpr double SYMMETRY_TOLERANCE = 0.4;
inline constexpr double BALANCE_TOLERANCE = 0.5;
inline constexpr double THIRDS_DECAY = 0.15;
inline constexpr double TARGET_ENTROPY_BITS = 7.0;
inline constexpr double ENTROPY_SIGMA = 1.0;
inline constexpr double TARGET_FRACTAL_DIMENSION = 1.4;
inline constexpr double FRACTAL_SIGMA = 0.25;
inline constexpr std::array<int, 6> BOX_SIZES = {2, 4, 8, 16, 32, 64};
inline constexpr int MIN_EDGE_PIXELS = 50;
inline constexpr double TARGET_SPECTRUM_ALPHA = 2.0;
inline constexpr double SPECTRUM_SIGMA = 0.5;
inline constexpr double HARMONY_TOLERANCE_DEGREES = 40.0;
inline constexpr double NEUTRAL_HARMONY = 80.0;
inline constexpr double NO_SALIENCY_ATTENTION = 50.0;

// Hue templates in degrees: one hue, complementary, triad.
inline const std::array<std::vector<double>, 3> HARMONY_TEMPLATES = {
    std::vector<double>{0.0}, std::vector<double>{0.0, 180.0},
    std::vector<double>{0.0, 120.0, 240.0}};

// The measure names in output order.
inline constexpr std::array<std::string_view, 8> METRIC_NAMES = {
    "symmetry",          "balance",       "rule_of_thirds",   "entropy",
    "fractal_dimension", "color_harmony", "natural_spectrum", "attention_flow"};

// The configuration's mapper.beauty: which frames of a video are sampled, and the gates a frame
// must pass before its composition is measured.
struct FrameBeautySettings {
  double min_spacing_seconds = 0.0;
  int max_frames_per_video = 0;
  bool score_scene_cut_frames = false;
  double min_sharpness = 0.0;
  double min_brightness = 0.0;
  double max_brightness = 0.0;
  std::size_t shake_frames = 0;  // consecutive frames of a video scene measured for shake; 0: none
};

// `beauty_section` is the configuration's mapper.beauty object.
FrameBeautySettings read_frame_beauty_settings(const Json& beauty_section);

// The beauty record of a BGR frame (8-bit, three channels): "sharpness", "brightness", "hash",
// "color", then with measures either "gated" or "metrics".
Json analyse_frame(const cv::Mat& frame, const FrameBeautySettings& settings,
                   bool with_measures = true);

// The composition measures of a BGR frame, each rounded to 2 decimals; a measure that is not
// finite is left out.
Json compute_metrics(const cv::Mat& frame);

// Population variance of the Laplacian (1-pixel aperture) of an 8-bit grey image.
double laplacian_variance(const cv::Mat& grey);

// The 64-bit difference hash of an 8-bit grey image as 16 lowercase hexadecimal digits.
std::string difference_hash(const cv::Mat& grey);

// 54 hue/saturation/value histogram bins of a BGR frame, scaled so the largest is 255.
Json colour_signature(const cv::Mat& frame);

// The spectral-residual saliency map of an 8-bit grey image: SALIENCY_SIZE square, 32-bit
// floats from 0 to 1.
cv::Mat saliency_map(const cv::Mat& grey);

// The saliency-weighted centroid of a saliency map, as fractions of its width and height (cell
// centres at (i + 0.5) / SALIENCY_SIZE); none when the map holds no saliency.
std::optional<cv::Point2d> saliency_centroid(const cv::Mat& saliency);

// The photo as a BGR frame no wider than `analysis_width`, decoded at a half or a quarter of its
// size when its stored width allows; none when it cannot be decoded.
std::optional<cv::Mat> load_photo(const std::filesystem::path& path, int analysis_width,
                                  std::optional<long long> stored_width);

}  // namespace cinevola
