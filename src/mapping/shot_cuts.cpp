#include "mapping/shot_cuts.hpp"

#include <algorithm>
#include <cstdint>
#include <opencv2/imgproc.hpp>

#include "mapping/window_decoder.hpp"

namespace cinevola {
namespace {

// Decoding reads this much past the last keyframe of a run of pairs.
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

// The median of changes[first..last] without `index` and without repeated frames, never below
// CUT_CONTEXT_FLOOR.
double context_change(const std::vector<double>& changes, std::size_t index, std::size_t reach) {
  const std::size_t first = index > reach ? index - reach : 1;
  const std::size_t last = std::min(changes.size() - 1, index + reach);
  std::vector<double> around;
  for (std::size_t other = first; other <= last; ++other) {
    if (other != index && changes[other] >= REPEATED_FRAME_CHANGE) around.push_back(changes[other]);
  }
  return around.empty() ? CUT_CONTEXT_FLOOR
                        : std::max(CUT_CONTEXT_FLOOR, median(std::move(around)));
}

// The largest of the two nearest changes on each side of `index` (repeated frames skipped),
// within SPIKE_NEIGHBOUR_FRAMES; none when there is none.
std::optional<double> largest_neighbour(const std::vector<double>& changes, std::size_t index) {
  std::optional<double> largest;
  const auto consider = [&](std::size_t other, int& taken) {
    if (taken == 2 || changes[other] < REPEATED_FRAME_CHANGE) return;
    ++taken;
    largest = std::max(largest.value_or(0.0), changes[other]);
  };
  int before = 0;
  for (std::size_t step = 1; step <= SPIKE_NEIGHBOUR_FRAMES && step < index; ++step) {
    consider(index - step, before);
  }
  int after = 0;
  for (std::size_t step = 1; step <= SPIKE_NEIGHBOUR_FRAMES && index + step < changes.size();
       ++step) {
    consider(index + step, after);
  }
  return largest;
}

// The picture before the jump comes back within three frames: a flash, or a hand passing.
bool returns_after(const PictureChanges& pictures, std::size_t index, double jump) {
  const auto came_back = [&](std::size_t at) {
    const std::optional<double>& back = pictures.returns()[at];
    return back && *back < FLASH_RETURN_SHARE * jump;
  };
  return came_back(index) || (index >= 2 && came_back(index - 1));
}

double midpoint(double first, double second) {
  return first + (second - first) / 2.0;
}

// gaps[i - 1]: seconds from keyframe i - 1 to keyframe i.
std::vector<double> keyframe_gaps(const std::vector<double>& times) {
  std::vector<double> gaps;
  for (std::size_t index = 1; index < times.size(); ++index) {
    gaps.push_back(times[index] - times[index - 1]);
  }
  return gaps;
}

// Leading entries of `levels` no higher than BAR_LEVEL, at most a third of them; one more when
// there are any, as the bar's edge blends into the picture.
int bar_length(const std::vector<int>& levels) {
  const int most = static_cast<int>(levels.size()) / 3;
  int length = 0;
  while (length < most && levels[static_cast<std::size_t>(length)] <= BAR_LEVEL) ++length;
  return length > 0 ? length + 1 : 0;
}

// Consecutive pair indices, grouped into runs: each run is decoded as one stretch.
std::vector<std::pair<std::size_t, std::size_t>> runs_of(const std::vector<std::size_t>& pairs) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  for (const std::size_t pair : pairs) {
    if (!runs.empty() && runs.back().second + 1 == pair) {
      runs.back().second = pair;
    } else {
      runs.emplace_back(pair, pair);
    }
  }
  return runs;
}

// The cuts in the frames between the keyframes of the given pairs. `ends` are the keyframes'
// times and then the video's end: the pair after the last keyframe runs to it.
std::vector<double> cuts_between_keyframes(const std::filesystem::path& path,
                                           const PictureChanges& keyframes,
                                           const std::vector<double>& ends,
                                           const std::vector<std::size_t>& pairs,
                                           const SceneDetectionSettings& settings,
                                           const DecodeSettings& decode) {
  const std::vector<std::pair<std::size_t, std::size_t>> runs = runs_of(pairs);
  std::vector<DecodeWindow> windows;
  for (const auto& [first, last] : runs) {
    const double seek = ends[first - 1] + printed_time_tolerance(ends[first - 1]);
    // Some demuxers stop a little early: read on past the run's last keyframe.
    windows.push_back({seek, true, ends[last] - seek + WINDOW_MARGIN_SECONDS});
  }
  const std::vector<DecodedWindow> decoded =
      decode_windows(path, windows, CUT_PICTURE_WIDTH, CUT_PICTURE_HEIGHT, decode);
  std::vector<double> cuts;
  for (std::size_t run = 0; run < decoded.size(); ++run) {
    const DecodedWindow& window = decoded[run];
    const double end = ends[runs[run].second] + printed_time_tolerance(ends[runs[run].second]);
    PictureChanges frames(keyframes.area());
    for (std::size_t frame = 0; frame < window.frames.size() && window.times[frame] <= end;
         ++frame) {
      frames.add(window.frames[frame]);
    }
    for (const std::size_t index : consecutive_cuts(frames, settings)) {
      cuts.push_back(midpoint(window.times[index - 1], window.times[index]));
    }
  }
  return cuts;
}

}  // namespace

PictureChanges::PictureChanges(const PictureArea& area) : area_(area) {}

void PictureChanges::add(const cv::Mat& picture) {
  if (area_) {
    measure(picture);
    return;
  }
  cv::Mat brightest;
  cv::Mat channels[3];
  cv::split(picture, channels);
  cv::max(channels[0], channels[1], brightest);
  cv::max(brightest, channels[2], brightest);
  if (brightest_.empty()) {
    brightest_ = brightest;
  } else {
    cv::max(brightest_, brightest, brightest_);
  }
  held_.push_back(picture.clone());
  if (held_.size() == BAR_KEYFRAMES) finish();
}

void PictureChanges::finish() {
  if (!area_) {
    area_ = brightest_.empty() ? PictureArea(0, 0, CUT_PICTURE_WIDTH, CUT_PICTURE_HEIGHT)
                               : picture_area(brightest_);
  }
  for (const cv::Mat& picture : held_) measure(picture);
  held_.clear();
  held_.shrink_to_fit();
}

PictureArea PictureChanges::area() const {
  return area_.value_or(PictureArea(0, 0, CUT_PICTURE_WIDTH, CUT_PICTURE_HEIGHT));
}

void PictureChanges::measure(const cv::Mat& picture) {
  cv::Mat hsv;
  cv::cvtColor(picture(*area_), hsv, cv::COLOR_BGR2HSV);
  cv::Mat edges = picture_edges(picture(*area_));
  layout_changes_.push_back(recent_.empty() ? 0.0 : layout_change(last_edges_, edges));
  last_edges_ = std::move(edges);
  changes_.push_back(recent_.empty() ? 0.0 : picture_change(recent_.back(), hsv));
  returns_.emplace_back();
  if (recent_.size() == RECENT_PICTURES) {
    returns_[changes_.size() - 3] = picture_change(recent_.front(), hsv);
    recent_.erase(recent_.begin());
  }
  recent_.push_back(std::move(hsv));
}

PictureArea picture_area(const cv::Mat& brightest) {
  cv::Mat row_levels;
  cv::Mat column_levels;
  cv::reduce(brightest, row_levels, 1, cv::REDUCE_MAX);
  cv::reduce(brightest, column_levels, 0, cv::REDUCE_MAX);
  std::vector<int> rows(row_levels.begin<std::uint8_t>(), row_levels.end<std::uint8_t>());
  std::vector<int> columns(column_levels.begin<std::uint8_t>(), column_levels.end<std::uint8_t>());
  const int top = bar_length(rows);
  const int left = bar_length(columns);
  std::reverse(rows.begin(), rows.end());
  std::reverse(columns.begin(), columns.end());
  const int bottom = bar_length(rows);
  const int right = bar_length(columns);
  return {left, top, brightest.cols - left - right, brightest.rows - top - bottom};
}

cv::Mat picture_edges(const cv::Mat& picture) {
  cv::Mat grey;
  cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
  cv::Scalar mean;
  cv::Scalar spread;
  cv::meanStdDev(grey, mean, spread);
  if (spread[0] < FLAT_PICTURE_SPREAD) return {};
  cv::Mat across;
  cv::Mat down;
  cv::Sobel(grey, across, CV_32F, 1, 0);
  cv::Sobel(grey, down, CV_32F, 0, 1);
  cv::Mat strength;
  cv::magnitude(across, down, strength);
  return strength;
}

double layout_change(const cv::Mat& first_edges, const cv::Mat& second_edges) {
  if (first_edges.empty() || second_edges.empty()) return 1.0;
  cv::Mat correlation;
  cv::matchTemplate(first_edges, second_edges, correlation, cv::TM_CCOEFF_NORMED);
  return 1.0 - static_cast<double>(correlation.at<float>(0, 0));
}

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
  cv::Mat change;
  cv::add(hue_change, saturation_change, change, cv::noArray(), CV_32F);
  cv::multiply(change, brightness, change, 1.0 / 255.0, CV_32F);
  cv::add(change, value_change, change, cv::noArray(), CV_32F);

  std::vector<double> blocks;
  for (int down = 0; down < CUT_BLOCKS_DOWN; ++down) {
    for (int across = 0; across < CUT_BLOCKS_ACROSS; ++across) {
      const int left = across * change.cols / CUT_BLOCKS_ACROSS;
      const int top = down * change.rows / CUT_BLOCKS_DOWN;
      const int right = (across + 1) * change.cols / CUT_BLOCKS_ACROSS;
      const int bottom = (down + 1) * change.rows / CUT_BLOCKS_DOWN;
      if (right > left && bottom > top) {
        blocks.push_back(cv::mean(change(cv::Rect(left, top, right - left, bottom - top)))[0]);
      }
    }
  }
  return blocks.empty() ? 0.0 : median(std::move(blocks)) / 3.0 / 255.0;
}

std::vector<std::size_t> consecutive_cuts(const PictureChanges& pictures,
                                          const SceneDetectionSettings& settings) {
  const std::vector<double>& changes = pictures.changes();
  std::vector<std::size_t> cuts;
  for (std::size_t index = 1; index < changes.size(); ++index) {
    const double jump = changes[index];
    if (jump < settings.threshold) continue;
    if (pictures.layout_changes()[index] < CUT_LEAST_LAYOUT_CHANGE) continue;
    if (jump < settings.adaptive_ratio * context_change(changes, index, CUT_CONTEXT_FRAMES)) {
      continue;
    }
    const std::optional<double> neighbour = largest_neighbour(changes, index);
    if (neighbour && jump < SPIKE_RATIO * *neighbour) continue;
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
  const std::vector<double>& changes = keyframes.changes();
  const std::vector<double> gaps = keyframe_gaps(times);
  const double usual_gap = median(gaps);
  for (std::size_t index = 1; index < times.size(); ++index) {
    const double change = changes[index];
    const double gap = gaps[index - 1];
    const bool unusual_gap =
        gap >= LONG_KEYFRAME_GAP_SECONDS || gap < EARLY_KEYFRAME_SHARE * usual_gap;
    const bool stands_out =
        change >= settings.threshold &&
        change >= KEYFRAME_SPIKE_RATIO * context_change(changes, index, KEYFRAME_CONTEXT_PAIRS);
    if (change >= settings.keyframe_threshold ||
        (unusual_gap && change >= settings.threshold / 2) || stands_out) {
      candidates.push_back(index);
    }
  }
  return candidates;
}

std::vector<double> find_cuts(const std::filesystem::path& path, const PictureChanges& keyframes,
                              const std::vector<double>& times, double duration,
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

  // The frames after the last keyframe form one more pair, whose change is unknown: it is
  // looked at when it is long, or when the video is edited footage.
  std::vector<double> ends = times;
  ends.push_back(duration);
  const std::size_t last_stretch = times.size();
  const bool long_last_stretch = duration - times.back() >= LONG_KEYFRAME_GAP_SECONDS;

  std::vector<std::size_t> candidates = cut_candidates(keyframes, times, settings);
  if (long_last_stretch) candidates.push_back(last_stretch);
  cuts = cuts_between_keyframes(path, keyframes, ends, candidates, settings, decode);
  if (!cuts.empty()) {
    std::vector<std::size_t> others;
    for (std::size_t index = 1; index <= last_stretch; ++index) {
      const bool changing =
          index == last_stretch || keyframes.changes()[index] >= settings.threshold / 2;
      if (changing && !std::binary_search(candidates.begin(), candidates.end(), index)) {
        others.push_back(index);
      }
    }
    const std::vector<double> more =
        cuts_between_keyframes(path, keyframes, ends, others, settings, decode);
    cuts.insert(cuts.end(), more.begin(), more.end());
  }
  std::sort(cuts.begin(), cuts.end());
  return cuts;
}

}  // namespace cinevola
