#pragma once

// Blank runs at the end of a video (the phone lowered, a hand over the lens, the picture gone
// black before the recording stopped), found on small grey frames. The keyframes of the video
// pass usually suffice; the end is decoded densely only when one of them looks blank or the
// last one lies too far before the end, within a budget of decoded pixels.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

#include "base/json_io.hpp"
#include "mapping/mapper_settings.hpp"

namespace cinevola {

inline constexpr int SCAN_WIDTH = 160;
inline constexpr double ASSUMED_FPS = 30.0;
inline constexpr double MIN_WINDOW_SECONDS = 2.0;
inline constexpr double END_TOLERANCE_SECONDS = 4.0;

// 8-bit grey frames of SCAN_WIDTH × rows pixels, stored one after another in one block; frame i
// is shown from times[i] until the next frame's time (the last one until the video's end).
struct ScanFrames {
  std::vector<double> times;
  int rows = 0;
  std::vector<std::uint8_t> pixels;

  std::size_t frame_bytes() const { return static_cast<std::size_t>(SCAN_WIDTH) * rows; }
  // A view into the block; valid while the block is unchanged.
  cv::Mat frame(std::size_t index) const;
};

struct BlankRun {
  double start = 0.0;  // seconds, 2 decimals
  double end = 0.0;    // seconds, 2 decimals, never beyond the duration
  bool drop = false;   // a burst of motion came just before the run

  bool operator==(const BlankRun&) const = default;
  Json to_json() const;
};

struct TailResult {
  std::vector<BlankRun> runs;
  bool dense = false;  // a dense decode supplied the frames that were judged

  bool operator==(const TailResult&) const = default;
  Json to_json() const;
};

// Rows of a scan frame: none unless both display dimensions are known and non-zero; else the
// even number nearest to SCAN_WIDTH × height / width, at least 2.
std::optional<int> tail_height(std::optional<long long> display_width,
                               std::optional<long long> display_height);

// `keyframes` are the tail keyframes of the video pass, or none when it delivered none.
TailResult scan_tail(const std::filesystem::path& path, double duration,
                     std::optional<long long> display_width,
                     std::optional<long long> display_height, const TailSettings& settings,
                     const ScanFrames* keyframes);

std::vector<BlankRun> find_runs(const ScanFrames& frames, double duration,
                                const TailSettings& settings);

bool is_blank(const cv::Mat& frame, const TailSettings& settings);

// Seconds of the longest dense decode for a picture of this size: the pixel budget at
// ASSUMED_FPS, between MIN_WINDOW_SECONDS and mapper.tail.seconds.
double dense_window(long long display_width, long long display_height,
                    const TailSettings& settings);

// Decodes [first, last] at mapper.tail.fps into scan frames; a failed decode gives fewer frames.
ScanFrames dense_frames(const std::filesystem::path& path, double first, double last, int rows,
                        const TailSettings& settings);

}  // namespace cinevola
