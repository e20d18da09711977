#pragma once

// Short stretches of a video decoded frame by frame, where the keyframe pass saw too little:
// the frames between two keyframes that may hold a cut, and single frames at chosen times. Many
// stretches share one FFmpeg run, each stretch an input of its own that seeks straight to its
// place, so that only the frames asked for (and those they are predicted from) are decoded.

#include <filesystem>
#include <vector>

#include <opencv2/core.hpp>

#include "mapping/mapper_settings.hpp"

namespace cinevola {

// At most this many stretches go into one FFmpeg run: every stretch opens the file once more.
inline constexpr std::size_t WINDOWS_PER_RUN = 24;

struct DecodeWindow {
  // Seconds in the pass's time (from the start of the video).
  double seek = 0.0;
  // True: decoding starts at the keyframe at or before `seek`, and that keyframe is the first
  // frame returned. False: the first frame returned is the first at or after `seek`.
  bool from_keyframe = false;
  // Seconds decoded after the start; 0 returns one frame.
  double seconds = 0.0;
};

struct DecodedWindow {
  std::vector<double> times;    // seconds, in the pass's time
  std::vector<cv::Mat> frames;  // 8-bit BGR, width × height, one per time
};

// The frames of every window, in the windows' order, scaled to `width` × `height`. A run that
// fails or whose frames and times disagree gives empty windows: the caller then knows nothing
// more than before, which is never an error.
std::vector<DecodedWindow> decode_windows(const std::filesystem::path& path,
                                          const std::vector<DecodeWindow>& windows, int width,
                                          int height, const DecodeSettings& decode);

// How far a time printed by FFmpeg's showinfo (six significant digits) may lie from the
// frame's true time.
double printed_time_tolerance(double seconds);

}  // namespace cinevola
