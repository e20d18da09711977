#pragma once

// Edited clips with known cut frames, cut from the real footage among the fixtures: handheld
// rooftops with pans (kings_cross), an animated film (big_buck_bunny), birds against a dark
// sky (sample_mpeg4) and a road seen from a driving car (the dashboard clip). Each clip is a
// list of shots joined by hard cuts or dissolves and encoded at 640 × 360 and 24, 25 or 30 frames
// a second, with keyframes every second or two, exactly on the cuts, or four seconds apart, so
// that cuts fall on keyframes and between them; a clip may be letterboxed or pillarboxed and
// given one colour grade throughout, as films are. Shared by the scene-cut tests and the
// scene-cut benchmark.

#include <fmt/format.h>

#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/process.hpp"

namespace cinevola::edited {

enum class Source { rooftops, bunny, birds, dashboard };
enum class Join { cut, dissolve };
enum class Keyframes { every_second, every_two_seconds, on_cuts, every_four_seconds };
// The picture fills the frame, or sits between black bars: 2.35:1 (640 × 272) or 4:3 (480 × 360).
enum class Layout { full, letterbox, pillarbox };

struct Shot {
  Source source;
  double start = 0.0;    // seconds into the source
  double seconds = 0.0;  // whole frames at the clip's frame rate
  bool darkened = false;
  Join join = Join::cut;  // how the shot follows the one before
};

struct EditedClip {
  std::string name;
  Keyframes keyframes = Keyframes::every_second;
  std::vector<Shot> shots;
  int frame_rate = 30;
  Layout layout = Layout::full;
  // One warm grade on every shot: neighbouring shots share a palette.
  bool graded = false;
};

// Seconds of a dissolve.
inline constexpr double DISSOLVE_SECONDS = 1.0;

inline std::filesystem::path source_file(Source source) {
  const std::filesystem::path folder = std::filesystem::path(CINEVOLA_FIXTURES_DIR) / "video";
  switch (source) {
    case Source::rooftops:
      return folder / "kings_cross_handheld_320x240.mp4";
    case Source::bunny:
      return folder / "big_buck_bunny_0_30_cuts.webm";
    case Source::birds:
      return folder / "sample_mpeg4_mp3.avi";
    case Source::dashboard:
      return std::filesystem::path(CINEVOLA_FIXTURES_DIR) / "edited" /
             "nocut_car_dashboard_25fps.mp4";
  }
  throw std::logic_error("unknown source");
}

inline int frames_of(double seconds, int frame_rate) {
  return static_cast<int>(std::lround(seconds * frame_rate));
}

// The first frame of every shot that follows a hard cut, counted from the clip's first frame.
inline std::vector<int> cut_frames(const EditedClip& clip) {
  std::vector<int> cuts;
  int total = 0;
  for (std::size_t index = 0; index < clip.shots.size(); ++index) {
    const Shot& shot = clip.shots[index];
    if (index > 0 && shot.join == Join::cut) cuts.push_back(total);
    total += frames_of(shot.seconds, clip.frame_rate);
    if (index > 0 && shot.join == Join::dissolve) {
      total -= frames_of(DISSOLVE_SECONDS, clip.frame_rate);
    }
  }
  return cuts;
}

// A warm look that gives every shot one palette.
inline constexpr const char* WARM_GRADE =
    ",colorchannelmixer=rr=1.0:rg=0.25:gg=0.75:gb=0.1:bb=0.45:br=0.15,eq=saturation=0.8";

// The picture's size inside the 640 × 360 frame.
inline std::pair<int, int> picture_size(Layout layout) {
  switch (layout) {
    case Layout::letterbox:
      return {640, 272};
    case Layout::pillarbox:
      return {480, 360};
    case Layout::full:
      break;
  }
  return {640, 360};
}

// Encodes the clip into `folder` (once) and returns its path.
inline std::filesystem::path make_edited_clip(const std::filesystem::path& folder,
                                              const EditedClip& clip) {
  const std::filesystem::path output = folder / (clip.name + ".mp4");
  if (std::filesystem::exists(output)) return output;
  std::vector<std::string> arguments = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
  const int rate = clip.frame_rate;
  const auto [width, height] = picture_size(clip.layout);
  std::string graph;
  for (std::size_t index = 0; index < clip.shots.size(); ++index) {
    const Shot& shot = clip.shots[index];
    arguments.insert(arguments.end(), {"-i", source_file(shot.source).string()});
    const int first = frames_of(shot.start, rate);
    graph += fmt::format(
        "[{}:v:0]scale={}:{}:force_original_aspect_ratio=increase,crop={}:{},setsar=1,fps={},"
        "format=yuv420p,trim=start_frame={}:end_frame={},setpts=PTS-STARTPTS,settb=1/{}",
        index, width, height, width, height, rate, first, first + frames_of(shot.seconds, rate),
        rate);
    if (clip.graded) graph += WARM_GRADE;
    if (shot.darkened) graph += ",eq=brightness=-0.3";
    if (clip.layout != Layout::full) graph += ",pad=640:360:(ow-iw)/2:(oh-ih)/2";
    graph += fmt::format(",format=yuv420p[v{}];", index);
  }
  std::string joined = "[v0]";
  int total = frames_of(clip.shots.front().seconds, rate);
  for (std::size_t index = 1; index < clip.shots.size(); ++index) {
    const Shot& shot = clip.shots[index];
    const std::string label = fmt::format("[j{}]", index);
    if (shot.join == Join::cut) {
      graph += fmt::format("{}[v{}]concat=n=2:v=1:a=0,settb=1/{}{};", joined, index, rate, label);
    } else {
      const int overlap = frames_of(DISSOLVE_SECONDS, rate);
      graph +=
          fmt::format("{}[v{}]xfade=transition=dissolve:duration={}:offset={:.6f}{};", joined,
                      index, DISSOLVE_SECONDS, static_cast<double>(total - overlap) / rate, label);
      total -= overlap;
    }
    total += frames_of(shot.seconds, rate);
    joined = label;
  }
  graph += joined + "null[out]";
  arguments.insert(arguments.end(), {"-filter_complex", graph, "-map", "[out]", "-c:v", "libx264",
                                     "-preset", "veryfast", "-crf", "23", "-sc_threshold", "0"});
  if (clip.keyframes == Keyframes::on_cuts) {
    std::string times;
    for (const int frame : cut_frames(clip)) {
      times += (times.empty() ? "" : ",") + fmt::format("{:.6f}", double(frame) / rate);
    }
    arguments.insert(arguments.end(),
                     {"-g", std::to_string(10 * rate), "-force_key_frames", times});
  } else {
    const int seconds = clip.keyframes == Keyframes::every_second        ? 1
                        : clip.keyframes == Keyframes::every_two_seconds ? 2
                                                                         : 4;
    arguments.insert(arguments.end(), {"-g", std::to_string(seconds * rate)});
  }
  // Written under another name first, so that an interrupted run is not taken for a clip.
  const std::filesystem::path partial = folder / ("partial-" + clip.name + ".mp4");
  arguments.push_back(partial.string());
  ProcessOptions spec;
  spec.arguments = arguments;
  spec.stdout_mode = OutputMode::capture;
  spec.stderr_mode = OutputMode::capture;
  const ProcessResult result = run_process(spec);
  if (result.exit_status != 0) throw std::runtime_error("ffmpeg failed: " + result.error_output);
  std::filesystem::rename(partial, output);
  return output;
}

// Handheld footage without a cut: the rooftops played forward and backward, `rounds` times.
inline std::filesystem::path make_handheld_clip(const std::filesystem::path& folder, int rounds) {
  constexpr int FRAME_RATE = 30;
  const std::filesystem::path output = folder / fmt::format("handheld_{}.mp4", rounds);
  if (std::filesystem::exists(output)) return output;
  ProcessOptions spec;
  spec.arguments = {"ffmpeg",
                    "-hide_banner",
                    "-loglevel",
                    "error",
                    "-y",
                    "-i",
                    source_file(Source::rooftops).string(),
                    "-filter_complex",
                    fmt::format("[0:v:0]scale=640:360:force_original_aspect_ratio=increase,"
                                "crop=640:360,setsar=1,fps={},format=yuv420p,split[f][b];"
                                "[b]reverse[r];[f][r]concat=n=2:v=1:a=0,loop=loop={}:size=32767",
                                FRAME_RATE, rounds - 1),
                    "-an",
                    "-c:v",
                    "libx264",
                    "-preset",
                    "veryfast",
                    "-crf",
                    "23",
                    "-g",
                    "30",
                    "-sc_threshold",
                    "0",
                    (folder / ("partial-" + output.filename().string())).string()};
  spec.stdout_mode = OutputMode::capture;
  spec.stderr_mode = OutputMode::capture;
  const ProcessResult result = run_process(spec);
  if (result.exit_status != 0) throw std::runtime_error("ffmpeg failed: " + result.error_output);
  std::filesystem::rename(folder / ("partial-" + output.filename().string()), output);
  return output;
}

// The fixture set: cuts on and between keyframes, similar and dark shots, a short shot, fast
// pans inside shots, many short shots, and dissolves that are not cuts.
inline std::vector<EditedClip> edited_clips() {
  using enum Source;
  return {
      {"cuts_between_keyframes",
       Keyframes::every_second,
       {{rooftops, 0.0, 3.0},
        {bunny, 3.0, 2.5},
        {rooftops, 4.5, 2.5},
        {birds, 1.0, 2.2},
        {bunny, 16.0, 2.2},
        {rooftops, 9.0, 2.3},
        {bunny, 23.5, 2.5},
        {rooftops, 12.0, 3.0}}},
      {"keyframes_on_cuts",
       Keyframes::on_cuts,
       {{bunny, 3.0, 3.0},
        {rooftops, 1.0, 2.5},
        {bunny, 12.0, 3.0},
        {birds, 1.0, 3.0},
        {rooftops, 7.0, 3.0},
        {bunny, 24.0, 2.8},
        {rooftops, 11.0, 3.0}}},
      {"similar_and_dark_shots",
       Keyframes::every_four_seconds,
       {{rooftops, 0.0, 2.5},
        {rooftops, 8.0, 2.5},
        {rooftops, 3.0, 2.0},
        {bunny, 4.0, 2.5, true},
        {birds, 1.2, 2.5, true},
        {bunny, 17.0, 0.8},
        {bunny, 25.0, 3.0},
        {rooftops, 13.0, 2.4}}},
      // More cut windows than one decoding run takes.
      {"many_short_shots",
       Keyframes::every_second,
       {{rooftops, 0.0, 2.1},  {bunny, 3.0, 2.1},     {rooftops, 2.5, 2.1},  {birds, 0.0, 2.1},
        {bunny, 5.0, 2.1},     {rooftops, 5.6, 2.1},  {bunny, 8.0, 2.1},     {rooftops, 7.5, 2.1},
        {birds, 1.5, 2.1},     {bunny, 12.5, 2.1},    {rooftops, 10.0, 2.1}, {bunny, 17.0, 2.1},
        {rooftops, 12.5, 2.1}, {bunny, 19.5, 2.1},    {birds, 0.5, 2.1},     {bunny, 24.0, 2.1},
        {rooftops, 1.2, 2.1},  {bunny, 26.5, 2.1},    {rooftops, 3.7, 2.1},  {birds, 1.8, 2.1},
        {bunny, 9.2, 2.1},     {rooftops, 6.2, 2.1},  {bunny, 13.3, 2.1},    {rooftops, 8.7, 2.1},
        {bunny, 18.2, 2.1},    {rooftops, 11.2, 2.1}, {bunny, 20.5, 2.1}}},
      {"dissolves",
       Keyframes::every_second,
       {{rooftops, 0.0, 4.0},
        {bunny, 2.0, 4.0, false, Join::dissolve},
        {rooftops, 6.0, 3.0},
        {bunny, 17.0, 4.0, false, Join::dissolve},
        {birds, 1.0, 3.0, false, Join::dissolve},
        {rooftops, 10.0, 3.0}}},
  };
}

// Clips held out when the detector's settings were chosen, judged only: shots of several
// sources at 24, 25 and 30 frames a second, between bars, in one warm grade, dark, and between
// views of one place.
inline std::vector<EditedClip> held_out_clips() {
  using enum Source;
  return {
      {"letterboxed_graded_24fps",
       Keyframes::every_second,
       {{rooftops, 0.5, 2.4},
        {dashboard, 1.0, 2.6},
        {rooftops, 6.0, 2.2},
        {bunny, 12.3, 2.5},
        {rooftops, 10.2, 2.3},
        {dashboard, 5.5, 2.2},
        {bunny, 24.5, 2.6},
        {rooftops, 13.0, 2.3}},
       24,
       Layout::letterbox,
       true},
      {"pillarboxed_graded_25fps",
       Keyframes::every_two_seconds,
       {{dashboard, 0.2, 2.3},
        {rooftops, 2.0, 2.6},
        {bunny, 16.5, 2.4},
        {dashboard, 3.6, 2.5},
        {birds, 0.3, 2.2},
        {rooftops, 8.0, 2.4},
        {bunny, 27.0, 2.2},
        {dashboard, 6.4, 2.3}},
       25,
       Layout::pillarbox,
       true},
      {"dark_graded_30fps",
       Keyframes::every_second,
       {{rooftops, 1.5, 2.5, true},
        {bunny, 5.5, 2.4, true},
        {dashboard, 2.5, 2.3, true},
        {rooftops, 9.0, 2.6, true},
        {birds, 2.0, 2.0, true},
        {bunny, 20.0, 2.5, true},
        {rooftops, 12.5, 2.4, true},
        {dashboard, 6.0, 2.3, true}},
       30,
       Layout::full,
       true},
      {"similar_shots_25fps",
       Keyframes::every_second,
       {{rooftops, 0.0, 2.2},
        {rooftops, 4.0, 2.3},
        {rooftops, 8.2, 2.2},
        {rooftops, 12.4, 2.4},
        {bunny, 16.0, 1.8},
        {bunny, 19.2, 2.0},
        {bunny, 23.2, 2.3},
        {bunny, 27.2, 2.0}},
       25,
       Layout::full,
       true},
  };
}

}  // namespace cinevola::edited
