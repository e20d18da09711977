/*
 * Decodes chosen stretches of a video through FFmpeg and returns them as BGR frames with their
 * times. decode_windows splits the windows into groups of at most WINDOWS_PER_RUN. For each group,
 * run_arguments builds one command in which every window is a separate seeking input, scaled,
 * tagged by its own showinfo instance and concatenated into one raw stream on standard output.
 * decode_run reads each instance's logged times back from the error output, adds the window's seek
 * to each, and cuts the output bytes into frames in that order. printed_time_tolerance stands
 * apart: it bounds the rounding in such logged times.
 */
#include "mapping/window_decoder.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "base/media_tools.hpp"
#include "base/numbers.hpp"
#include "base/text.hpp"
#include "mapping/video_pass.hpp"

namespace cinevola {
namespace {

namespace fs = std::filesystem;

// Names the showinfo filter of window `index`, so its lines can be told apart in the one shared
// log; index 3 gives "showinfo@w3".
std::string window_instance(std::size_t index) { return "showinfo@w" + std::to_string(index); }

std::vector<std::string> run_arguments(const fs::path& path,
                                       const std::vector<DecodeWindow>& windows, int width,
                                       int height, const DecodeSettings& decode) {
  std::vector<std::string> arguments = {"ffmpeg", "-hide_banner", "-nostats"};
  std::string graph;
  std::string outputs;
  for (std::size_t index = 0; index < windows.size(); ++index) {
    const DecodeWindow& window = windows[index];
    // Input options bind to the next -i, so every window repeats them and each applies to that
    // input alone.
    if (decode.skip_loop_filter) arguments.insert(arguments.end(), {"-skip_loop_filter", "all"});
    if (window.from_keyframe) arguments.emplace_back("-noaccurate_seek");
    arguments.insert(arguments.end(), {"-ss", format_number(window.seek)});
    // A window of 0 seconds or less gets no -t; the trim in the graph then keeps only its first
    // frame.
    if (window.seconds > 0.0) arguments.insert(arguments.end(), {"-t", format_number(window.seconds)});
    arguments.insert(arguments.end(), {"-an", "-i", path.string()});

    const std::string label = "[o" + std::to_string(index) + "]";
    // Input i is read as "[i:v:0]", the first video stream of that input.
    graph += "[" + std::to_string(index) + ":v:0]" +
             keyframe_scaler(width, height, decode) + ",format=bgr24";
    if (window.seconds <= 0.0) graph += ",trim=end_frame=1";
    graph += "," + window_instance(index) + label + ";";
    outputs += label;
  }
  // Joins the labelled pieces in window order, e.g. "[o0][o1]concat=n=2:v=1:a=0[out]" for two
  // windows.
  graph += outputs + "concat=n=" + std::to_string(windows.size()) + ":v=1:a=0[out]";
  // Passthrough neither duplicates nor drops frames to fit a rate, so the output holds exactly the
  // frames showinfo logged.
  arguments.insert(arguments.end(), {"-filter_complex", graph, "-map", "[out]", "-fps_mode",
                                     "passthrough", "-f", "rawvideo", "-pix_fmt", "bgr24",
                                     "pipe:1"});
  return arguments;
}

std::vector<DecodedWindow> decode_run(const fs::path& path,
                                      const std::vector<DecodeWindow>& windows, int width,
                                      int height, const DecodeSettings& decode) {
  const ProcessResult result =
      SystemMediaTools().run_to_end({run_arguments(path, windows, width, height, decode)});
  std::vector<DecodedWindow> decoded(windows.size());
  // A failed run still gives one (empty) window per request, so callers' indices stay aligned.
  if (result.exit_status != 0) return decoded;

  const std::string log = valid_utf8(result.error_output, InvalidBytes::DROPPED);
  // Three bytes per bgr24 pixel; 320×180 gives 172800 bytes a frame.
  const std::size_t frame_bytes = static_cast<std::size_t>(width) * height * 3;
  std::size_t total = 0;
  for (std::size_t index = 0; index < windows.size(); ++index) {
    // Negative times are kept, since every logged frame is also in the output and the byte check
    // below counts them all.
    for (const double time : showinfo_times(log, window_instance(index), TimeSign::any)) {
      decoded[index].times.push_back(windows[index].seek + time);
    }
    total += decoded[index].times.size();
  }
  // If logged frames and bytes disagree, no frame can be matched to its time, so the whole run
  // becomes empty windows.
  if (total * frame_bytes != result.output.size()) return std::vector<DecodedWindow>(windows.size());

  // Concatenation keeps the windows' order, so the frames follow the times window by window.
  const char* bytes = result.output.data();
  for (DecodedWindow& window : decoded) {
    for (std::size_t frame = 0; frame < window.times.size(); ++frame) {
      cv::Mat picture(height, width, CV_8UC3);
      std::memcpy(picture.data, bytes, frame_bytes);
      bytes += frame_bytes;
      window.frames.push_back(std::move(picture));
    }
  }
  return decoded;
}

}  // namespace

std::vector<DecodedWindow> decode_windows(const fs::path& path,
                                          const std::vector<DecodeWindow>& windows, int width,
                                          int height, const DecodeSettings& decode) {
  std::vector<DecodedWindow> decoded;
  // Runs of WINDOWS_PER_RUN: 50 windows go as 24, 24 and 2.
  for (std::size_t first = 0; first < windows.size(); first += WINDOWS_PER_RUN) {
    const std::size_t last = std::min(windows.size(), first + WINDOWS_PER_RUN);
    std::vector<DecodedWindow> run = decode_run(
        path, {windows.begin() + static_cast<std::ptrdiff_t>(first),
               windows.begin() + static_cast<std::ptrdiff_t>(last)},
        width, height, decode);
    std::move(run.begin(), run.end(), std::back_inserter(decoded));
  }
  return decoded;
}

double printed_time_tolerance(double seconds) {
  // Six significant digits: a time below 10 keeps five decimals, below 100 four, and so on.
  const double integer_digits = std::floor(std::log10(std::max(1.0, seconds))) + 1.0;
  // For 12.5 s: two integer digits, so 0.5·10⁻⁴ + 0.0001 = 0.00015. Below 1 s the max() counts one
  // digit, giving 0.000105.
  return 0.5 * std::pow(10.0, integer_digits - 6.0) + 0.0001;
}

}  // namespace cinevola
