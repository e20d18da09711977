/*
 * Finds blank stretches at a video's end on small grey frames. scan_tail first checks the tail
 * keyframes of the video pass. When none is blank and the last lies within dense_end_gap_seconds
 * of the end, it reports nothing. Otherwise dense_frames decodes the end with FFmpeg, never
 * starting before the window that dense_window allows. find_runs marks each frame blank or not,
 * joins neighbouring blank frames into runs, and keeps a run that lasts long enough and either
 * follows a burst of motion or reaches the end.
 */
#include "mapping/tail_scanner.hpp"

#include <algorithm>
#include <cstddef>
#include <string>

#include "analysis/beauty_scorer.hpp"
#include "base/media_tools.hpp"
#include "base/numbers.hpp"
#include "base/quoted_values.hpp"

namespace cinevola {
namespace {

// Frames judged before a blank run for a burst of motion leading into it.
constexpr std::size_t LEAD_DIFFERENCES = 4;

double mean_absolute_difference(const cv::Mat& first, const cv::Mat& second) {
  return cv::norm(first, second, cv::NORM_L1) / static_cast<double>(first.total());
}

// Looks at up to LEAD_DIFFERENCES frame-to-frame differences, ending with the step into the first
// blank frame. For first_blank 6 these are steps 2→3 up to 5→6; for first_blank 2, only 0→1 and
// 1→2. A run starting at frame 0 has no frame before it, so it never counts as a drop. One large
// step is enough, as the differences are not averaged.
bool lead_motion(const ScanFrames& frames, std::size_t first_blank, double drop_motion) {
  if (first_blank == 0) return false;
  const std::size_t from = first_blank >= LEAD_DIFFERENCES ? first_blank - LEAD_DIFFERENCES + 1 : 1;
  double largest = 0.0;
  for (std::size_t index = from; index <= first_blank; ++index) {
    largest =
        std::max(largest, mean_absolute_difference(frames.frame(index), frames.frame(index - 1)));
  }
  return largest >= drop_motion;
}

}  // namespace

// Frame i begins i × frame_bytes() bytes into the block; the matrix shares those bytes instead of
// copying them.
cv::Mat ScanFrames::frame(std::size_t index) const {
  // The view is only read; OpenCV has no read-only matrix header.
  auto* data = const_cast<std::uint8_t*>(pixels.data() + index * frame_bytes());
  return cv::Mat(rows, SCAN_WIDTH, CV_8UC1, data);
}

Json BlankRun::to_json() const {
  return Json{{"start", start}, {"end", end}, {"drop", drop}};
}

Json TailResult::to_json() const {
  Json list = Json::array();
  for (const BlankRun& run : runs) list.push_back(run.to_json());
  return Json{{"runs", list}, {"dense", dense}};
}

// Halving before rounding and doubling after gives an even row count. A 1920×1080 display gives
// 160 × 1080 / 1920 / 2 = 45, so 90 rows; 1080×1920 gives 142.2, so 284 rows.
std::optional<int> tail_height(std::optional<long long> display_width,
                               std::optional<long long> display_height) {
  if (!display_width || !display_height || *display_width == 0 || *display_height == 0) {
    return std::nullopt;
  }
  const double half = static_cast<double>(SCAN_WIDTH) * static_cast<double>(*display_height) /
                      static_cast<double>(*display_width) / 2.0;
  return static_cast<int>(std::max(2LL, 2 * round_to_whole(half)));
}

bool is_blank(const cv::Mat& frame, const TailSettings& settings) {
  return laplacian_variance(frame) < settings.blank_sharpness ||
         cv::mean(frame)[0] < settings.blank_brightness;
}

double dense_window(long long display_width, long long display_height,
                    const TailSettings& settings) {
  // For 1920×1080, 2.07 megapixels at ASSUMED_FPS make 62.2 megapixels a second, and the budget
  // divided by that is the seconds allowed. That is capped at settings.seconds and then raised to
  // MIN_WINDOW_SECONDS, which wins when the two bounds cross.
  const double megapixels =
      static_cast<double>(display_width) * static_cast<double>(display_height) / 1000000.0;
  const double budget_seconds = settings.max_decode_megapixels / (megapixels * ASSUMED_FPS);
  return std::max(MIN_WINDOW_SECONDS, std::min(settings.seconds, budget_seconds));
}

ScanFrames dense_frames(const std::filesystem::path& path, double first, double last, int rows,
                        const TailSettings& settings) {
  ToolRun scan;
  scan.arguments = {"ffmpeg",
                    "-v",
                    "error",
                    "-ss",
                    format_fixed(first, 3),
                    "-to",
                    format_fixed(last, 3),
                    "-i",
                    path.string(),
                    "-vf",
                    "fps=" + number_text(Json(settings.fps)) + ",scale=" +
                        std::to_string(SCAN_WIDTH) + ":" + std::to_string(rows) + ",format=gray",
                    "-an",
                    "-f",
                    "rawvideo",
                    "-pix_fmt",
                    "gray",
                    "pipe:1"};
  const ProcessResult result = SystemMediaTools().run_to_end(scan);

  ScanFrames frames;
  frames.rows = rows;
  const std::size_t count = result.output.size() / frames.frame_bytes();
  frames.pixels.assign(
      result.output.begin(),
      result.output.begin() + static_cast<std::ptrdiff_t>(count * frames.frame_bytes()));
  const double rate = settings.fps;
  // Times are not read back from the decoder but assumed evenly spaced from `first`: at 10 fps
  // from 57.5 they are 57.5, 57.6, 57.7 and so on.
  for (std::size_t index = 0; index < count; ++index) {
    frames.times.push_back(first + static_cast<double>(index) / rate);
  }
  return frames;
}

std::vector<BlankRun> find_runs(const ScanFrames& frames, double duration,
                                const TailSettings& settings) {
  const std::size_t count = frames.times.size();
  std::vector<bool> blank(count);
  for (std::size_t index = 0; index < count; ++index) {
    blank[index] = is_blank(frames.frame(index), settings);
  }
  const double min_run_seconds = settings.min_run_seconds;
  const double drop_motion = settings.drop_motion;

  std::vector<BlankRun> runs;
  std::size_t index = 0;
  while (index < count) {
    if (!blank[index]) {
      ++index;
      continue;
    }
    const std::size_t first = index;
    std::size_t last = first;
    while (last + 1 < count && blank[last + 1]) ++last;
    index = last + 1;

    const double start = frames.times[first];
    // A run ends where the next frame, a non-blank one, begins; a run reaching the last frame
    // lasts until the duration. With frames at 10.0, 10.5 and 11.0, the last two blank, and a
    // duration of 11.3, the run is 10.5 to 11.3.
    const double end = last + 1 < count ? frames.times[last + 1] : duration;
    if (end - start < min_run_seconds) continue;
    const bool drop = lead_motion(frames, first, drop_motion);
    // A blank stretch that neither follows a burst nor reaches the end is a sky or a wall.
    if (!drop && end < duration - END_TOLERANCE_SECONDS) continue;
    runs.push_back(BlankRun{round_to(start, 2), round_to(std::min(end, duration), 2), drop});
  }
  return runs;
}

TailResult scan_tail(const std::filesystem::path& path, double duration,
                     std::optional<long long> display_width,
                     std::optional<long long> display_height, const TailSettings& settings,
                     const ScanFrames* keyframes) {
  const std::optional<int> rows = tail_height(display_width, display_height);
  if (!rows || duration <= 0.0) return TailResult{};
  const double budget_start =
      std::max(0.0, duration - dense_window(*display_width, *display_height, settings));

  // Without keyframes the whole budget window is decoded; fewer than two decoded frames give no
  // runs, yet the result still counts as dense.
  if (keyframes == nullptr || keyframes->times.empty()) {
    const ScanFrames dense = dense_frames(path, budget_start, duration, *rows, settings);
    if (dense.times.size() < 2) return TailResult{{}, true};
    return TailResult{find_runs(dense, duration, settings), true};
  }

  const std::size_t count = keyframes->times.size();
  std::optional<std::size_t> first_blank;
  for (std::size_t index = 0; index < count && !first_blank; ++index) {
    if (is_blank(keyframes->frame(index), settings)) first_blank = index;
  }
  const double end_gap = duration - keyframes->times.back();
  if (!first_blank && end_gap <= settings.dense_end_gap_seconds) {
    return TailResult{};
  }

  // With a blank keyframe the decode starts one keyframe earlier, so lead_motion sees the frames
  // leading into the blank stretch. Otherwise it starts at the last keyframe to cover the end gap.
  // Either way it never starts before the budget window.
  double start = keyframes->times.back();
  if (first_blank) start = keyframes->times[*first_blank == 0 ? 0 : *first_blank - 1];
  start = std::max(start, budget_start);

  const ScanFrames dense = dense_frames(path, start, duration, *rows, settings);
  // When the dense decode gives fewer than two frames, runs are found on the keyframes themselves
  // and the result is marked not dense.
  if (dense.times.size() < 2) return TailResult{find_runs(*keyframes, duration, settings), false};
  return TailResult{find_runs(dense, duration, settings), true};
}

}  // namespace cinevola
