/*
 * Measures camera shake from short bursts of frames and puts it on the map's frame records. Each
 * frame becomes a small grey floating-point picture SHAKE_PICTURE_WIDTH wide. burst_shake
 * phase-correlates each consecutive pair, drops pairs that are flat, weakly matched or shifted too
 * far, and returns how much the kept shifts scatter around their mean. shake_burst_times picks the
 * burst times from the video's length alone. add_shake then matches each scene to the nearest
 * measured burst inside the scene's own shot and writes the value on the one sampled frame closest
 * to that burst.
 */
#include "mapping/camera_shake.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "base/numbers.hpp"

namespace cinevola {
namespace {

// Shifts in percent of the frame width.
struct Shift {
  double x = 0.0;
  double y = 0.0;
};

// How far `time` lies from the range (0 inside it).
double distance(double time, const SceneRange& range) {
  // The larger of the two overshoots, or 0 inside; for the range 10–20 a time of 7 gives 3, a time
  // of 15 gives 0.
  return std::max({0.0, range.start - time, time - range.end});
}

cv::Mat shake_picture(const cv::Mat& frame) {
  cv::Mat grey;
  cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
  // Keeps the frame's aspect ratio: a 1920×1080 frame gives 160 × 90. A zero width cannot divide
  // by zero, and the height never drops below 2 rows.
  const int height = std::max(
      2, static_cast<int>(round_to_whole(static_cast<double>(SHAKE_PICTURE_WIDTH) * frame.rows /
                                      std::max(1, frame.cols))));
  cv::Mat small;
  // Area interpolation averages the pixels that fall into each small pixel, which smooths away
  // grain before the shift is measured.
  cv::resize(grey, small, cv::Size(SHAKE_PICTURE_WIDTH, height), 0, 0, cv::INTER_AREA);
  cv::Mat picture;
  // Phase correlation takes floating-point pictures, so the 8-bit grey values are converted to
  // doubles.
  small.convertTo(picture, CV_64F);
  return picture;
}

bool has_contrast(const cv::Mat& picture) {
  cv::Scalar mean;
  cv::Scalar spread;
  cv::meanStdDev(picture, mean, spread);
  return spread[0] >= SHAKE_MIN_CONTRAST;
}

}  // namespace

std::optional<double> burst_shake(const std::vector<cv::Mat>& frames) {
  // At least two frames are needed to form one pair.
  if (frames.size() < 2) return std::nullopt;
  std::vector<cv::Mat> pictures;
  for (const cv::Mat& frame : frames) pictures.push_back(shake_picture(frame));
  cv::Mat window;
  // The window is built once for the first picture's size and reused for every pair; it tapers the
  // picture edges so that they do not dominate the correlation.
  cv::createHanningWindow(window, pictures.front().size(), CV_64F);

  std::vector<Shift> shifts;
  for (std::size_t pair = 0; pair + 1 < pictures.size(); ++pair) {
    const cv::Mat& first = pictures[pair];
    const cv::Mat& second = pictures[pair + 1];
    if (!has_contrast(first) || !has_contrast(second)) continue;
    double response = 0.0;
    const cv::Point2d shift = cv::phaseCorrelate(first, second, window, &response);
    // Pixels become percent of the picture width: a shift of 0.8 pixel at width 160 is 0.5
    // percent.
    const Shift share{100.0 * shift.x / SHAKE_PICTURE_WIDTH, 100.0 * shift.y / SHAKE_PICTURE_WIDTH};
    // The share limit is 100 × 0.1 = 10 percent, which is 16 pixels at width 160.
    if (response < SHAKE_MIN_RESPONSE ||
        std::hypot(share.x, share.y) > 100.0 * SHAKE_MAX_SHIFT_SHARE) {
      continue;
    }
    shifts.push_back(share);
  }
  // A burst that ends with fewer than three usable pairs has no measure at all.
  if (shifts.size() < SHAKE_MIN_SHIFTS) return std::nullopt;

  Shift mean;
  for (const Shift& shift : shifts) {
    mean.x += shift.x / static_cast<double>(shifts.size());
    mean.y += shift.y / static_cast<double>(shifts.size());
  }
  double squares = 0.0;
  for (const Shift& shift : shifts) {
    squares += (shift.x - mean.x) * (shift.x - mean.x) + (shift.y - mean.y) * (shift.y - mean.y);
  }
  // The root mean square distance from the mean shift. Shifts (1,0), (3,0), (1,0), (3,0) have mean
  // (2,0) and give a shake of 1. A steady pan with equal shifts gives 0.
  return std::sqrt(squares / static_cast<double>(shifts.size()));
}

std::vector<double> shake_burst_times(double duration) {
  // The negated comparison also rejects a NaN duration.
  if (!(duration >= SHAKE_SHORTEST_VIDEO_SECONDS)) return {};
  // One burst per started stretch of SHAKE_BURST_SPACING_SECONDS. The video is then split into
  // that many equal stretches with one burst in each middle, so 150 seconds gives 3 bursts at 25,
  // 75 and 125.
  const double count = std::ceil(duration / SHAKE_BURST_SPACING_SECONDS);
  std::vector<double> times;
  for (double part = 0.0; part < count; part += 1.0) {
    times.push_back((part + 0.5) * duration / count);
  }
  return times;
}

void add_shake(const std::vector<double>& burst_times,
               const std::vector<std::optional<double>>& shakes,
               const std::vector<SceneRange>& ranges, const std::vector<double>& cuts,
               std::vector<Json>& frames) {
  for (const SceneRange& range : ranges) {
    // The shot ends at the first cut at or after the scene's end, or never when there is none.
    const auto next_cut = std::lower_bound(cuts.begin(), cuts.end(), range.end);
    const double shot_end = next_cut == cuts.end() ? std::numeric_limits<double>::infinity() : *next_cut;
    const auto cut_after_start = std::upper_bound(cuts.begin(), cuts.end(), range.start);
    // The shot starts at the last cut at or before the scene's start. With cuts {10, 30} and a
    // scene from 12 to 25, the shot runs from 10 to 30, so of bursts at 5, 20 and 40 only 20 can
    // serve.
    const double shot_start = cut_after_start == cuts.begin() ? -std::numeric_limits<double>::infinity() : *(cut_after_start - 1);
    std::optional<std::size_t> nearest;
    for (std::size_t burst = 0; burst < burst_times.size(); ++burst) {
      const double time = burst_times[burst];
      // Unmeasured bursts are skipped. The shot includes its start and excludes its end.
      if (!shakes[burst] || time < shot_start || time >= shot_end) continue;
      // On equal distance the earlier burst is kept. Several scenes of one shot can take the same
      // burst.
      if (!nearest || distance(time, range) < distance(burst_times[*nearest], range)) {
        nearest = burst;
      }
    }
    // A scene whose shot holds no measured burst gets no shake.
    if (!nearest) continue;
    const double time = burst_times[*nearest];
    Json* closest = nullptr;
    for (Json& frame : frames) {
      const double t = frame["t"].get<double>();
      // Only frames inside the scene count, allowing FRAME_TIME_SLACK past its end. On equal
      // distance the earlier frame is kept.
      if (t < range.start || t > range.end + FRAME_TIME_SLACK) continue;
      if (closest == nullptr || std::abs(t - time) < std::abs((*closest)["t"].get<double>() - time)) {
        closest = &frame;
      }
    }
    // Each scene marks at most one frame, with the shake rounded to three decimals.
    if (closest != nullptr) (*closest)["shake"] = round_to(*shakes[*nearest], 3);
  }
}

}  // namespace cinevola
