#include "mapping/shot_cuts.hpp"

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "mapping/window_decoder.hpp"

namespace cinevola {
namespace {

// Decoding reads this much past the second keyframe of a pair.
constexpr double WINDOW_MARGIN_SECONDS = 0.1;

// The pictures kept for the return check: the one before a jump and the two after it, until
// the third after it arrives.
constexpr std::size_t RECENT_PICTURES = 3;

double median(std::vector<double> values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  if (values.size() % 2 == 1) return *middle;
  return (*middle + *std::max_element(values.begin(), middle)) / 2.0;
}

// The median change around picture `index`, itself left out; none without neighbours.
std::optional<double> context_change(const std::vector<double>& changes, std::size_t index) {
  const std::size_t first = index > CUT_CONTEXT_FRAMES ? index - CUT_CONTEXT_FRAMES : 1;
  const std::size_t last = std::min(changes.size() - 1, index + CUT_CONTEXT_FRAMES);
  std::vector<double> around;
  for (std::size_t other = first; other <= last; ++other) {
    if (other != index) around.push_back(changes[other]);
  }
  if (around.empty()) return std::nullopt;
  return median(std::move(around));
}

// The picture before the jump comes back within three frames: a flash, or a hand passing.
bool returns_after(const PictureChanges& pictures, std::size_t index, double jump) {
  const auto came_back = [&](std::size_t at) {
    const std::optional<double>& back = pictures.returns()[at];
    return back && *back < FLASH_RETURN_SHARE * jump;
  };
  return came_back(index) || (index >= 2 && came_back(index - 1));
}

double midpoint(double first, double second) { return first + (second - first) / 2.0; }

// gaps[i - 1]: seconds from keyframe i - 1 to keyframe i.
std::vector<double> keyframe_gaps(const std::vector<double>& times) {
  std::vector<double> gaps;
  for (std::size_t index = 1; index < times.size(); ++index) {
    gaps.push_back(times[index] - times[index - 1]);
  }
  return gaps;
}

}  // namespace

double picture_change(const cv::Mat& first_hsv, const cv::Mat& second_hsv) {
  cv::Mat first[3];
  cv::Mat second[3];
  cv::split(first_hsv, first);
  cv::split(second_hsv, second);
  cv::Mat hue_change;
  cv::Mat saturation_change;
  cv::Mat value_change;
  cv::absdiff(first[0], second[0], hue_change);
  cv::absdiff(first[1], second[1], saturation_change);
  cv::absdiff(first[2], second[2], value_change);
  // Hue and saturation of a nearly black pixel are noise: they count as much as the brighter
  // of the two pixels is bright, so a fade from black is no jump.
  cv::Mat brightness;
  cv::max(first[2], second[2], brightness);
  cv::Mat colour_change;
  cv::add(hue_change, saturation_change, colour_change, cv::noArray(), CV_32F);
  cv::multiply(colour_change, brightness, colour_change, 1.0 / 255.0, CV_32F);
  return (cv::mean(colour_change)[0] + cv::mean(value_change)[0]) / 3.0 / 255.0;
}

void PictureChanges::add(const cv::Mat& picture) {
  cv::Mat hsv;
  cv::cvtColor(picture, hsv, cv::COLOR_BGR2HSV);
  changes_.push_back(recent_.empty() ? 0.0 : picture_change(recent_.back(), hsv));
  returns_.emplace_back();
  if (recent_.size() == RECENT_PICTURES) {
    returns_[changes_.size() - 3] = picture_change(recent_.front(), hsv);
    recent_.erase(recent_.begin());
  }
  recent_.push_back(std::move(hsv));
}

std::vector<std::size_t> consecutive_cuts(const PictureChanges& pictures,
                                          const SceneDetectionSettings& settings) {
  const std::vector<double>& changes = pictures.changes();
  std::vector<std::size_t> cuts;
  for (std::size_t index = 1; index < changes.size(); ++index) {
    const double jump = changes[index];
    if (jump < settings.threshold) continue;
    // The larger of two neighbouring jumps stands for both (the earlier on equal jumps).
    if (index > 1 && changes[index - 1] >= jump) continue;
    if (index + 1 < changes.size() && changes[index + 1] > jump) continue;
    const std::optional<double> around = context_change(changes, index);
    if (around && jump < settings.adaptive_ratio * *around) continue;
    if (returns_after(pictures, index, jump)) continue;
    cuts.push_back(index);
  }
  return cuts;
}

std::vector<std::size_t> cut_candidates(const PictureChanges& keyframes,
                                        const std::vector<double>& times,
                                        const SceneDetectionSettings& settings) {
  std::vector<std::size_t> candidates;
  if (times.size() < 2) return candidates;
  const std::vector<double> gaps = keyframe_gaps(times);
  const double usual_gap = median(gaps);
  for (std::size_t index = 1; index < times.size(); ++index) {
    const double change = keyframes.changes()[index];
    const double gap = gaps[index - 1];
    const bool unusual_gap =
        gap >= LONG_KEYFRAME_GAP_SECONDS || gap < EARLY_KEYFRAME_SHARE * usual_gap;
    if (change >= settings.keyframe_threshold ||
        (unusual_gap && change >= settings.threshold / 2.0)) {
      candidates.push_back(index);
    }
  }
  return candidates;
}

std::vector<double> find_cuts(const std::filesystem::path& path, const PictureChanges& keyframes,
                              const std::vector<double>& times,
                              const SceneDetectionSettings& settings,
                              const DecodeSettings& decode) {
  std::vector<double> cuts;
  if (times.size() < 2 || times.size() != keyframes.size()) return cuts;

  // A codec that ignores the keyframe-only decode has given every frame already.
  if (median(keyframe_gaps(times)) <= CONSECUTIVE_FRAME_SECONDS) {
    for (const std::size_t index : consecutive_cuts(keyframes, settings)) {
      cuts.push_back(midpoint(times[index - 1], times[index]));
    }
    return cuts;
  }

  const std::vector<std::size_t> candidates = cut_candidates(keyframes, times, settings);
  std::vector<DecodeWindow> windows;
  for (const std::size_t index : candidates) {
    const double seek = times[index - 1] + printed_time_tolerance(times[index - 1]);
    // Some demuxers stop a little early: read on past the second keyframe.
    windows.push_back({seek, true, times[index] - seek + WINDOW_MARGIN_SECONDS});
  }
  const std::vector<DecodedWindow> decoded =
      decode_windows(path, windows, CUT_PICTURE_WIDTH, CUT_PICTURE_HEIGHT, decode);
  for (std::size_t pair = 0; pair < decoded.size(); ++pair) {
    const DecodedWindow& window = decoded[pair];
    const double last = times[candidates[pair]] + printed_time_tolerance(times[candidates[pair]]);
    PictureChanges frames;
    for (std::size_t frame = 0; frame < window.frames.size() && window.times[frame] <= last;
         ++frame) {
      frames.add(window.frames[frame]);
    }
    for (const std::size_t index : consecutive_cuts(frames, settings)) {
      cuts.push_back(midpoint(window.times[index - 1], window.times[index]));
    }
  }
  std::sort(cuts.begin(), cuts.end());
  return cuts;
}

}  // namespace cinevola
