/*
 * Maps a video in one FFmpeg run that decodes only its keyframes and feeds them to branches of a
 * filter graph. Small BGR pictures for cut detection go to a passed pipe, spaced frames for
 * scoring to stdout, grey tail frames to one file and short shake bursts to another. analyse_video
 * reads both pipes at once, one on a thread, then takes each branch's timestamps from the stderr
 * log by the showinfo instance that tags them. From these it finds cuts, builds scenes, decodes
 * extra frames for sparsely sampled scenes and adds motion and shake to the frame records.
 */
#include "mapping/video_pass.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <fstream>
#include <system_error>
#include <thread>
#include <utility>

#include "base/files.hpp"
#include "base/numbers.hpp"
#include "base/output.hpp"
#include "base/process.hpp"
#include "base/termination.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "mapping/camera_shake.hpp"
#include "mapping/shot_cuts.hpp"
#include "mapping/window_decoder.hpp"

namespace cinevola {
namespace {

namespace fs = std::filesystem;

// Names of the showinfo filters in the graph; the log lines each writes carry its name, so
// showinfo_times can take one branch's timestamps apart from the others.
constexpr std::string_view KEYFRAME_INSTANCE = "showinfo@kf";
constexpr std::string_view FRAME_INSTANCE = "showinfo@fr";
constexpr std::string_view TAIL_INSTANCE = "showinfo@tl";

std::string burst_instance(std::size_t index) {
  return "showinfo@s" + std::to_string(index);
}
constexpr std::string_view TIME_MARKER = "pts_time:";
// Keeps a length of exactly 3 × longest at 3 parts despite rounding.
constexpr double SPLIT_SLACK = 0.000000001;

// FFmpeg's words for input it could not read whole: a failing disk, a cut-off file, damaged
// data. Decoding goes on past them, so the exit status alone does not tell.
constexpr std::array<std::string_view, 6> READ_TROUBLE = {
    "input/output error",   "partial file",          "invalid data found when processing input",
    "error while decoding", "error during demuxing", "truncat",
};

// The log's lines that tell of read trouble.
std::string read_trouble(const std::string& log) {
  // Splits the log at newlines, the last line without one included. It keeps every line whose
  // lower-cased text contains a marker as a substring, once even when several match.
  std::string lines;
  std::size_t line_start = 0;
  while (line_start < log.size()) {
    const std::size_t line_end = std::min(log.find('\n', line_start), log.size());
    const std::string line = log.substr(line_start, line_end - line_start);
    line_start = line_end + 1;
    const std::string lowered = ascii_lower_case(line);
    for (std::string_view marker : READ_TROUBLE) {
      if (lowered.find(marker) != std::string::npos) {
        lines += line + "\n";
        break;
      }
    }
  }
  return lines;
}

// Some FFmpeg versions fail when an output received no frames (no keyframe was a cut, say),
// though the run did all its work.
bool run_finished(int exit_status, const std::string& log) {
  // A non-zero status still counts as finished when the lower-cased log holds either phrase
  // anywhere.
  if (exit_status == 0) return true;
  const std::string lowered = ascii_lower_case(log);
  return lowered.find("nothing was encoded") != std::string::npos ||
         lowered.find("nothing was written into output file") != std::string::npos;
}

double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The last `limit` bytes of the file, read by position; none when reading fails.
std::optional<std::string> read_file_end(int descriptor, std::size_t limit) {
  // The size is taken at the call, as FFmpeg may still be appending: for a 10000-byte file and a
  // limit of 4096 the read starts at 5904. pread leaves the descriptor's offset alone. Interrupted
  // reads are retried, and an early end of file shortens the result.
  struct stat info {};
  if (::fstat(descriptor, &info) != 0) return std::nullopt;
  const auto size = static_cast<std::size_t>(std::max<off_t>(0, info.st_size));
  const std::size_t offset = size > limit ? size - limit : 0;
  std::string bytes(size - offset, '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t count = ::pread(descriptor, bytes.data() + filled, bytes.size() - filled,
                                  static_cast<off_t>(offset + filled));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::nullopt;
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  bytes.resize(filled);
  return bytes;
}

// The analysed frames of a video with the thumbnails their motion is measured between.
struct SampledFrames {
  // Parallel vectors: index i of each describes the same frame. Records and thumbnails are filled
  // while decoding; times are set afterwards from the log and must be in step before sample_gaps
  // inserts into all three.
  std::vector<Json> records;
  std::vector<cv::Mat> thumbnails;
  std::vector<double> times;
};

// Reads stdout one whole frame of width × height × 3 bytes at a time and stops at the first short
// read, so a partial last frame is dropped. The log is opened only for progress; when it cannot be
// opened, progress is not reported.
SampledFrames scored_frames(ChildProcess& ffmpeg, const VideoPassCommand& command,
                            FrameAnalyzer& analyser, const fs::path& log_path,
                            const std::string& name, double duration) {
  const UniqueFd log(::open(log_path.c_str(), O_RDONLY | O_CLOEXEC));
  ScenePassProgress progress;
  std::vector<std::byte> buffer(static_cast<std::size_t>(command.width) * command.height * 3);
  SampledFrames sampled;
  while (ffmpeg.read_output_exact(buffer) == buffer.size()) {
    const cv::Mat frame(command.height, command.width, CV_8UC3, buffer.data());
    sampled.records.push_back(analyser.analyse_frame(frame));
    sampled.thumbnails.push_back(analyser.thumbnail(frame));
    if (log.get() >= 0) report_scene_pass_progress(log.get(), name, duration, progress);
  }
  return sampled;
}

// Reads the keyframe pictures FFmpeg writes to `descriptor` until the stream ends.
void read_keyframes(int descriptor, PictureChanges& keyframes) {
  // Each picture is filled across as many reads as needed. End of stream or a read error ends
  // reading, and a picture left partial is dropped. The buffer is reused for every picture.
  const std::size_t frame_bytes =
      static_cast<std::size_t>(CUT_PICTURE_WIDTH) * CUT_PICTURE_HEIGHT * 3;
  std::vector<std::byte> buffer(frame_bytes);
  while (true) {
    std::size_t filled = 0;
    while (filled < frame_bytes) {
      const ssize_t count = ::read(descriptor, buffer.data() + filled, frame_bytes - filled);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) return;
      filled += static_cast<std::size_t>(count);
    }
    keyframes.add(cv::Mat(CUT_PICTURE_HEIGHT, CUT_PICTURE_WIDTH, CV_8UC3, buffer.data()));
  }
}

// Keyframes a codec places far apart leave scenes judged on one frame or none: frames are
// decoded at the times that fill those gaps, analysed, and put among the others.
void sample_gaps(const fs::path& path, const VideoPassCommand& command,
                 const std::vector<SceneRange>& ranges, double spacing,
                 const MapperSettings& settings, FrameAnalyzer& analyser, SampledFrames& sampled) {
  // Each wanted time is decoded as a window of its own. Only its first frame is used, at the time
  // the decoder gave instead of the time asked for. upper_bound finds the place after any equal
  // time. The record and thumbnail are inserted at that offset before the time itself, since
  // `place` points into times not yet changed, so all three vectors stay sorted and in step.
  const std::vector<double> wanted =
      gap_sample_times(ranges, sampled.times, spacing, settings.beauty.score_scene_cut_frames);
  if (wanted.empty()) return;
  std::vector<DecodeWindow> windows;
  for (const double time : wanted) windows.push_back({time, false, 0.0});
  const std::vector<DecodedWindow> decoded =
      decode_windows(path, windows, command.width, command.height, settings.decode);
  for (const DecodedWindow& window : decoded) {
    if (window.frames.empty()) continue;
    const double time = window.times.front();
    const auto place = std::upper_bound(sampled.times.begin(), sampled.times.end(), time);
    const auto offset = place - sampled.times.begin();
    sampled.records.insert(sampled.records.begin() + offset,
                           analyser.analyse_frame(window.frames.front()));
    sampled.thumbnails.insert(sampled.thumbnails.begin() + offset,
                              analyser.thumbnail(window.frames.front()));
    sampled.times.insert(place, time);
  }
}

// Times and motion on every record; motion compares consecutive sampled frames, across scene
// boundaries too.
std::vector<Json> finished_records(SampledFrames& sampled, FrameAnalyzer& analyser) {
  // Motion is the analyser's difference between the previous thumbnail and this one, so the first
  // record has none. Times are rounded to milliseconds, and the records are moved out of
  // `sampled`.
  for (std::size_t index = 0; index < sampled.records.size(); ++index) {
    Json& record = sampled.records[index];
    if (index > 0) {
      record["motion"] =
          analyser.difference(sampled.thumbnails[index - 1], sampled.thumbnails[index]);
    }
    record["t"] = round_to(sampled.times[index], 3);
  }
  return std::move(sampled.records);
}

// Reads and then deletes the tail file. The frames are kept only when the run finished and the
// count of whole frames equals the count of tail timestamps; a trailing partial frame is cut off.
// With 90 rows a frame is 14400 bytes, so 43250 bytes and three timestamps give three frames and
// 50 dropped bytes.
std::optional<ScanFrames> tail_keyframes(const fs::path& tail_path, int rows,
                                         const std::string& log, bool finished) {
  const std::string bytes = read_file(tail_path);
  fs::remove(tail_path);
  ScanFrames frames;
  frames.rows = rows;
  const std::size_t whole = bytes.size() / frames.frame_bytes();
  frames.times = showinfo_times(log, TAIL_INSTANCE);
  if (!finished || whole != frames.times.size()) return std::nullopt;
  frames.pixels.assign(bytes.begin(), bytes.end() - static_cast<std::ptrdiff_t>(
                                                        bytes.size() % frames.frame_bytes()));
  return frames;
}

// FFmpeg opens a filter's log line with "[NAME @ 0x...]": the name must be whole there, as
// "showinfo@w1" is the start of "showinfo@w10".
bool names_instance(std::string_view head, std::string_view instance) {
  // Every occurrence is tried. In "[showinfo@s10 @ 0x…]", a search for "showinfo@s1" finds it
  // after "[" but followed by "0", so it fails, while "showinfo@s10" matches.
  for (std::size_t at = head.find(instance); at != std::string_view::npos;
       at = head.find(instance, at + 1)) {
    const std::size_t after = at + instance.size();
    const bool opens = at > 0 && head[at - 1] == '[';
    const bool closes = after < head.size() && (head[after] == ' ' || head[after] == ']');
    if (opens && closes) return true;
  }
  return false;
}

// The shake of every burst the pass wrote, in the bursts' order; none for a burst whose frames
// did not all arrive whole.
std::vector<std::optional<double>> burst_shakes(const fs::path& burst_path,
                                                const VideoPassCommand& command,
                                                const std::string& log) {
  // Bursts lie in the file one after another in concat order, and each one's frame count is the
  // number of its timestamps in the log, negative ones included. Once a burst needs more bytes
  // than remain, it and every later burst stay without shake. The matrices view `bytes` without
  // copying.
  std::vector<std::optional<double>> shakes(command.burst_times.size());
  if (shakes.empty() || !fs::exists(burst_path)) return shakes;
  std::string bytes = read_file(burst_path);
  const std::size_t frame_bytes = static_cast<std::size_t>(command.width) * command.height * 3;
  std::size_t offset = 0;
  for (std::size_t index = 0; index < shakes.size(); ++index) {
    const std::size_t count = showinfo_times(log, burst_instance(index), TimeSign::any).size();
    if (offset + count * frame_bytes > bytes.size()) break;
    std::vector<cv::Mat> frames;
    for (std::size_t frame = 0; frame < count; ++frame, offset += frame_bytes) {
      frames.emplace_back(command.height, command.width, CV_8UC3, bytes.data() + offset);
    }
    shakes[index] = burst_shake(frames);
  }
  return shakes;
}

}  // namespace

// -skip_frame nokey makes the decoder decode keyframes only, so every branch of the graph on input
// 0 sees keyframes alone; options placed before -i apply to that input.
std::vector<std::string> keyframe_input_arguments(const fs::path& path,
                                                  const DecodeSettings& decode) {
  std::vector<std::string> arguments = {"ffmpeg", "-hide_banner", "-nostats", "-skip_frame",
                                        "nokey"};
  if (decode.skip_loop_filter) arguments.insert(arguments.end(), {"-skip_loop_filter", "all"});
  arguments.insert(arguments.end(), {"-i", path.string()});
  return arguments;
}

std::string keyframe_scaler(int width, int height, const DecodeSettings& decode) {
  std::string scaler = "scale=" + std::to_string(width) + ":" + std::to_string(height);
  if (decode.fast_scaling) scaler += ":flags=fast_bilinear";
  return scaler;
}

// The graph scales input 0 once and splits it. [k] shrinks to the cut pictures, [f] selects frames
// for scoring, and [t] keeps frames from the last tail.seconds in grey. Each burst input becomes
// [s0], [s1] and so on, joined into [s]. Each label is mapped to its own output: the passed
// descriptor, stdout, the tail file and the burst file.
VideoPassCommand video_pass_command(const fs::path& path, const ProbeRecord& probe,
                                    const MapperSettings& settings, bool have_analyser,
                                    const fs::path& work_folder) {
  const FrameBeautySettings& beauty = settings.beauty;
  const double duration = probe.duration_seconds.value_or(0.0);
  const std::optional<long long> display_width = probe.display_width;
  const std::optional<long long> display_height = probe.display_height;

  VideoPassCommand command;
  command.width = settings.analysis_width;
  // Scoring needs an analyser and both display dimensions non-zero. The height is the even number
  // nearest to the analysis width scaled by the display's aspect: a width of 320 on 1920×1080
  // gives 90, doubled to 180.
  command.scoring = have_analyser && display_width && display_height && *display_width != 0 &&
                    *display_height != 0;
  if (command.scoring) {
    const double half = static_cast<double>(command.width) * static_cast<double>(*display_height) /
                        static_cast<double>(*display_width) / 2.0;
    command.height = static_cast<int>(std::max(2LL, 2 * round_to_whole(half)));
  }
  if (settings.tail.enabled) command.tail_rows = tail_height(display_width, display_height);
  if (command.scoring && beauty.shake_frames > 0) command.burst_times = shake_burst_times(duration);

  const std::string scaler = keyframe_scaler(command.width, command.height, settings.decode);
  const std::string keyframe_branch = "scale=" + std::to_string(CUT_PICTURE_WIDTH) + ":" +
                                      std::to_string(CUT_PICTURE_HEIGHT) + ",format=bgr24," +
                                      std::string(KEYFRAME_INSTANCE) + "[k]";

  std::string graph = "[0:v:0]" + scaler;
  if (command.scoring) {
    const double spacing = sampling_spacing(duration, beauty);
    // A frame is selected when none has been yet, or when at least `spacing` seconds have passed
    // since the last selected one. With a spacing of 2 and keyframes at 0, 1, 2.5, 3 and 5, the
    // frames at 0, 2.5 and 5 are kept.
    const std::string sample =
        "isnan(prev_selected_t)+gte(t-prev_selected_t," + format_fixed(spacing, 3) + ")";
    graph += ",format=yuvj420p|yuv420p,split=";
    graph += command.tail_rows ? "3[a][b][c]" : "2[a][b]";
    graph += ";[a]" + keyframe_branch + ";[b]select='" + sample + "',showinfo@fr,format=bgr24[f]";
  } else if (command.tail_rows) {
    graph += ",split=2[a][c];[a]" + keyframe_branch;
  } else {
    graph += "," + keyframe_branch;
  }
  if (command.tail_rows) {
    const double first = std::max(0.0, duration - settings.tail.seconds);
    graph += ";[c]select='gte(t," + format_fixed(first, 3) +
             ")',showinfo@tl,scale=" + std::to_string(SCAN_WIDTH) + ":" +
             std::to_string(*command.tail_rows) + ",format=gray[t]";
  }

  // Each burst is an input of its own that seeks straight to a keyframe; one decoding thread
  // spares it the start-up of a thread pool for a handful of frames.
  std::vector<std::string> burst_inputs;
  std::string bursts;
  for (std::size_t index = 0; index < command.burst_times.size(); ++index) {
    burst_inputs.insert(burst_inputs.end(), {"-threads", "1"});
    if (settings.decode.skip_loop_filter) {
      burst_inputs.insert(burst_inputs.end(), {"-skip_loop_filter", "all"});
    }
    burst_inputs.insert(burst_inputs.end(),
                        {"-noaccurate_seek", "-ss", format_fixed(command.burst_times[index], 3),
                         "-an", "-i", path.string()});
    const std::string label = "[s" + std::to_string(index) + "]";
    // Input numbers start at 1 because input 0 is the video itself. trim keeps the first
    // shake_frames frames after the seek, and each burst is scaled like the scored frames.
    graph += ";[" + std::to_string(index + 1) +
             ":v:0]trim=end_frame=" + std::to_string(beauty.shake_frames) + "," + scaler +
             ",format=bgr24," + burst_instance(index) + label;
    bursts += label;
  }
  if (!bursts.empty()) {
    // concat joins the bursts in index order, the order burst_shakes reads them back.
    graph +=
        ";" + bursts + "concat=n=" + std::to_string(command.burst_times.size()) + ":v=1:a=0[s]";
  }

  std::vector<std::string>& arguments = command.arguments;
  // Inputs come first, the main one then the bursts, so their positions match the [1:v:0], [2:v:0]
  // labels of the graph.
  arguments = keyframe_input_arguments(path, settings.decode);
  arguments.insert(arguments.end(), burst_inputs.begin(), burst_inputs.end());
  // passthrough writes frames as they come, without duplicating or dropping any to reach a
  // constant rate, so pictures pair with the logged timestamps.
  arguments.insert(arguments.end(), {"-filter_complex", graph, "-map", "[k]", "-an", "-fps_mode",
                                     "passthrough", "-f", "rawvideo", "-pix_fmt", "bgr24",
                                     "pipe:" + std::to_string(KEYFRAME_DESCRIPTOR)});
  if (command.scoring) {
    arguments.insert(arguments.end(), {"-map", "[f]", "-an", "-fps_mode", "passthrough", "-f",
                                       "rawvideo", "-pix_fmt", "bgr24", "pipe:1"});
  }
  if (command.tail_rows) {
    // -y lets FFmpeg overwrite the empty tail file created beforehand without asking.
    arguments.insert(arguments.end(),
                     {"-map", "[t]", "-an", "-fps_mode", "passthrough", "-f", "rawvideo",
                      "-pix_fmt", "gray", "-y", (work_folder / TAIL_FILE).string()});
  }
  if (!bursts.empty()) {
    arguments.insert(arguments.end(),
                     {"-map", "[s]", "-an", "-fps_mode", "passthrough", "-f", "rawvideo",
                      "-pix_fmt", "bgr24", "-y", (work_folder / BURST_FILE).string()});
  }
  return command;
}

VideoPassResult analyse_video(const fs::path& path, const ProbeRecord& probe,
                              const MapperSettings& settings, FrameAnalyzer* analyser) {
  const double duration = probe.duration_seconds.value_or(0.0);
  VideoPassResult result;
  if (!(duration > 0.0)) {
    result.problem = std::string(NO_DURATION_PROBLEM);
    return result;
  }

  const TemporaryFolder folder("cinevola-pass");
  const fs::path log_path = folder.path() / "ffmpeg.log";
  const fs::path tail_path = folder.path() / TAIL_FILE;
  const VideoPassCommand command =
      video_pass_command(path, probe, settings, analyser != nullptr, folder.path());
  // The tail file exists from the start, empty, so it can be read even when FFmpeg never writes to
  // it.
  if (command.tail_rows) std::ofstream(tail_path, std::ios::binary).close();

  std::array<int, 2> keyframe_pipe{};
  // O_CLOEXEC keeps both ends out of other children; the writer reaches FFmpeg only through
  // passed_descriptors, as KEYFRAME_DESCRIPTOR.
  if (::pipe2(keyframe_pipe.data(), O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot create a pipe");
  }
  const UniqueFd keyframe_reader(keyframe_pipe[0]);
  UniqueFd keyframe_writer(keyframe_pipe[1]);

  ProcessOptions spec;
  spec.arguments = command.arguments;
  spec.stdout_mode = command.scoring ? OutputMode::pipe : OutputMode::discard;
  spec.stderr_mode = OutputMode::file;
  spec.stderr_file = log_path;
  spec.passed_descriptors = {{keyframe_writer.get(), KEYFRAME_DESCRIPTOR}};
  ChildProcess ffmpeg(spec);
  keyframe_writer = UniqueFd();  // the child holds its own copy; ours would hide the stream's end

  // FFmpeg writes the keyframes and the sampled frames at once: each stream has its reader.
  PictureChanges keyframes;
  std::exception_ptr keyframe_error;
  // Both pipes are drained at once, or FFmpeg could block writing one while the other waits
  // unread. An exception is caught and kept, since one escaping a thread ends the program; it is
  // rethrown after the join.
  std::thread keyframe_thread([&] {
    try {
      read_keyframes(keyframe_reader.get(), keyframes);
    } catch (...) {
      keyframe_error = std::current_exception();
    }
  });
  SampledFrames sampled;
  try {
    if (command.scoring) {
      sampled =
          scored_frames(ffmpeg, command, *analyser, log_path, path.filename().string(), duration);
    }
  } catch (...) {
    // Killing FFmpeg closes its end of the keyframe pipe, which lets the reading thread finish.
    // The thread is joined before rethrowing, as destroying a joinable thread ends the program.
    ffmpeg.kill();
    keyframe_thread.join();
    throw;
  }
  const int exit_status = ffmpeg.wait().exit_status;
  keyframe_thread.join();
  if (keyframe_error) std::rethrow_exception(keyframe_error);
  keyframes.finish();
  const std::string log = read_file(log_path);
  const bool finished = run_finished(exit_status, log);

  if (command.tail_rows) {
    result.tail_keyframes = tail_keyframes(tail_path, *command.tail_rows, log, finished);
  }

  const std::vector<double> keyframe_times = showinfo_times(log, KEYFRAME_INSTANCE);
  // A failed run with neither keyframe times nor scored frames yields one scene spanning the
  // video, a problem ending with the log's last words, and no tail keyframes.
  if (!finished && keyframe_times.empty() && sampled.records.empty()) {
    result.ranges = {SceneRange{0.0, duration}};
    result.problem = std::string(SCENE_DETECTION_FAILED) + last_words(log, PROBLEM_LOG_CHARACTERS);
    result.tail_keyframes.reset();
    return result;
  }

  // Scenes and frames from part of the file are kept, but the result says so, and so is not
  // taken as finished.
  if (const std::string trouble = read_trouble(log); !finished || !trouble.empty()) {
    result.problem = std::string(READ_INCOMPLETE) +
                     last_words(trouble.empty() ? log : trouble, PROBLEM_LOG_CHARACTERS);
  }

  result.cuts =
      find_cuts(path, keyframes, keyframe_times, duration, settings.scene, settings.decode);
  result.ranges = cut_scenes(result.cuts, duration, settings.scene);

  sampled.times = showinfo_times(log, FRAME_INSTANCE);
  // Records and times pair by position, so a count mismatch drops the frames, while cuts and
  // ranges are still returned.
  if (command.scoring && sampled.times.size() != sampled.records.size()) {
    result.problem = "Frame timestamps (" + std::to_string(sampled.times.size()) +
                     ") did not match scored frames (" + std::to_string(sampled.records.size()) +
                     "); beauty scores dropped for this video.";
    return result;
  }
  if (command.scoring) {
    // Gap sampling needs the ranges, so it follows the cuts; finished_records then measures motion
    // across the frames it inserted.
    sample_gaps(path, command, result.ranges, sampling_spacing(duration, settings.beauty), settings,
                *analyser, sampled);
    result.frames = finished_records(sampled, *analyser);
    add_shake(command.burst_times, burst_shakes(folder.path() / BURST_FILE, command, log),
              result.ranges, result.cuts, result.frames);
  }
  return result;
}

// Takes the number after "pts_time:" on each line whose text before it names the instance: digits,
// an optional fraction with at least one digit, and an exponent only when digits follow it.
// "12.345 " gives 12.345 and "1.5e-05" gives 0.000015, while "3e" reads as 3. A leading minus is
// taken only with TimeSign::any; otherwise such a line has no digits and is skipped.
std::vector<double> showinfo_times(std::string_view log, std::string_view instance, TimeSign sign) {
  std::vector<double> times;
  std::size_t line_start = 0;
  while (line_start < log.size()) {
    const std::size_t line_end = std::min(log.find('\n', line_start), log.size());
    const std::string_view line = log.substr(line_start, line_end - line_start);
    line_start = line_end + 1;

    const std::size_t marker = line.find(TIME_MARKER);
    if (marker == std::string_view::npos) continue;
    if (!names_instance(line.substr(0, marker), instance)) continue;

    std::string_view rest = line.substr(marker + TIME_MARKER.size());
    const bool negative = sign == TimeSign::any && rest.starts_with('-');
    if (negative) rest.remove_prefix(1);
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t length = 0;
    while (length < rest.size() && is_digit(rest[length])) ++length;
    if (length == 0) continue;
    if (length + 1 < rest.size() && rest[length] == '.' && is_digit(rest[length + 1])) {
      length += 2;
      while (length < rest.size() && is_digit(rest[length])) ++length;
    }
    // Six significant digits: a time within a ten-thousandth of zero has an exponent.
    if (length < rest.size() && rest[length] == 'e') {
      std::size_t exponent = length + 1;
      if (exponent < rest.size() && (rest[exponent] == '-' || rest[exponent] == '+')) ++exponent;
      if (exponent < rest.size() && is_digit(rest[exponent])) {
        length = exponent;
        while (length < rest.size() && is_digit(rest[length])) ++length;
      }
    }
    double time = 0.0;
    std::from_chars(rest.data(), rest.data() + length, time);
    times.push_back(negative ? -time : time);
  }
  return times;
}

// Cuts become boundaries only when rising and strictly inside the video, so duplicates and stray
// values drop out. Cuts 2, 2, 7 and 12 on a 10-second video give pieces 0–2, 2–7 and 7–10. Each
// piece must last min_scene_seconds and also min_gap_seconds, or min_tail_seconds for the last
// piece.
std::vector<SceneRange> cut_scenes(const std::vector<double>& cuts, double duration,
                                   const SceneDetectionSettings& settings) {
  std::vector<double> boundaries = {0.0};
  for (const double cut : cuts) {
    if (cut > boundaries.back() && cut < duration) boundaries.push_back(cut);
  }
  boundaries.push_back(duration);

  // Every cut ends a shot. A piece too short to be a scene is dropped, never joined to its
  // neighbour, which would put the cut inside that scene.
  std::vector<SceneRange> scenes;
  SceneRange longest;
  for (std::size_t index = 0; index + 1 < boundaries.size(); ++index) {
    const SceneRange piece{boundaries[index], boundaries[index + 1]};
    const bool last = index + 2 == boundaries.size();
    const double least = std::max(settings.min_scene_seconds,
                                  last ? settings.min_tail_seconds : settings.min_gap_seconds);
    if (piece.end - piece.start >= least) scenes.push_back(piece);
    if (piece.end - piece.start > longest.end - longest.start) longest = piece;
  }
  // Footage of nothing but short shots still offers its longest one.
  if (scenes.empty()) scenes.push_back(longest);
  return split_long_scenes(scenes, settings.max_scene_seconds);
}

std::vector<double> gap_sample_times(const std::vector<SceneRange>& ranges,
                                     const std::vector<double>& sampled, double spacing,
                                     bool sample_every_scene) {
  std::vector<double> wanted;
  for (const SceneRange& range : ranges) {
    const double length = range.end - range.start;
    std::vector<double> inside;
    for (const double time : sampled) {
      if (time >= range.start && time < range.end) inside.push_back(time);
    }
    if (inside.empty() && sample_every_scene) {
      if (length > SINGLE_FRAME_SCENE_SECONDS) {
        inside = {range.start + length / 3.0, range.start + 2.0 * length / 3.0};
      } else {
        inside = {range.start + length / 2.0};
      }
      wanted.insert(wanted.end(), inside.begin(), inside.end());
    } else if (inside.size() == 1 && length > SINGLE_FRAME_SCENE_SECONDS) {
      const double early = range.start + length / 4.0;
      const double late = range.start + 3.0 * length / 4.0;
      const double added = inside.front() - early > late - inside.front() ? early : late;
      wanted.push_back(added);
      inside.insert(added < inside.front() ? inside.begin() : inside.end(), added);
    }
    if (inside.empty()) continue;
    // Long stretches without a sample, the scene's ends included, are filled at the spacing.
    std::vector<double> points = {range.start};
    points.insert(points.end(), inside.begin(), inside.end());
    points.push_back(range.end);
    for (std::size_t index = 0; index + 1 < points.size(); ++index) {
      const double gap = points[index + 1] - points[index];
      if (gap <= 2.0 * spacing) continue;
      const auto count = static_cast<long long>(std::floor(gap / spacing)) - 1;
      for (long long part = 1; part <= count; ++part) {
        wanted.push_back(points[index] +
                         gap * static_cast<double>(part) / static_cast<double>(count + 1));
      }
    }
  }
  std::sort(wanted.begin(), wanted.end());
  return wanted;
}

// For 600 seconds and a max_frames_per_video of 200 the spacing is 3 seconds, unless
// min_spacing_seconds is larger.
double sampling_spacing(double duration, const FrameBeautySettings& beauty) {
  return std::max(beauty.min_spacing_seconds,
                  duration / static_cast<double>(beauty.max_frames_per_video));
}

// Each range is cut into the fewest equal parts no longer than `longest`: 25 seconds at a longest
// of 10 gives three parts of 8.33. SPLIT_SLACK keeps 30 at three parts when the division rounds
// just above 3, and a zero-length range stays one part. The last part ends exactly at the range's
// end. A longest of zero or less leaves the ranges whole.
std::vector<SceneRange> split_long_scenes(const std::vector<SceneRange>& ranges, double longest) {
  if (longest <= 0.0) return ranges;
  std::vector<SceneRange> parts;
  for (const SceneRange& range : ranges) {
    const double length = range.end - range.start;
    const auto count =
        static_cast<long long>(std::max(1.0, std::ceil(length / longest - SPLIT_SLACK)));
    const double step = length / static_cast<double>(count);
    for (long long part = 0; part < count; ++part) {
      const double end =
          part + 1 == count ? range.end : range.start + static_cast<double>(part + 1) * step;
      parts.push_back(SceneRange{range.start + static_cast<double>(part) * step, end});
    }
  }
  return parts;
}

// Ranges must be sorted by start: upper_bound finds the first range starting after the time, and
// the one before it is the candidate. Frames before the first range, or at least FRAME_TIME_SLACK
// past the candidate's end, as in a dropped short piece, belong to no scene.
std::vector<Json> assign_frames(const std::vector<SceneRange>& ranges, const Json& frames) {
  std::vector<Json> assigned(ranges.size(), Json::array());
  for (const Json& frame : frames) {
    const double time = frame.at("t").get<double>();
    const auto after =
        std::upper_bound(ranges.begin(), ranges.end(), time,
                         [](double value, const SceneRange& range) { return value < range.start; });
    if (after == ranges.begin()) continue;
    const auto range = std::prev(after);
    // Times are rounded to the millisecond; scene ends lie half a frame from any frame.
    if (time >= range->end + FRAME_TIME_SLACK) continue;
    assigned[static_cast<std::size_t>(range - ranges.begin())].push_back(frame);
  }
  return assigned;
}

void report_scene_pass_progress(int log_descriptor, std::string_view name, double duration,
                                ScenePassProgress& state) {
  // Runs at most once per PROGRESS_INTERVAL_SECONDS, counting attempts that print nothing. Only
  // the log's last PROGRESS_WINDOW_BYTES are read, and bytes that are not valid UTF-8 are dropped.
  // The fraction is the latest scored frame's time over the duration, capped at 1 and rounded:
  // 45.2 s of 120 gives 0.377, printed only when it differs from the last one.
  const double now = monotonic_seconds();
  if (state.last_attempt && now - *state.last_attempt < PROGRESS_INTERVAL_SECONDS) return;
  state.last_attempt = now;

  const std::optional<std::string> window = read_file_end(log_descriptor, PROGRESS_WINDOW_BYTES);
  if (!window) return;
  const std::vector<double> times =
      showinfo_times(valid_utf8(*window, InvalidBytes::DROPPED), FRAME_INSTANCE);
  if (times.empty()) return;
  const double fraction = round_to(std::min(1.0, times.back() / duration), 3);
  if (fraction == state.last_fraction) return;
  state.last_fraction = fraction;
  print_line("Progress " + printable(name) + " " + format_number(fraction));
}

}  // namespace cinevola
