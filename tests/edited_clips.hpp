#pragma once

// Edited clips with known cut frames, cut from the real footage among the fixtures: handheld
// rooftops with pans (kings_cross), an animated film (big_buck_bunny) and birds against a dark
// sky (sample_mpeg4). Each clip is a list of shots joined by hard cuts or dissolves and encoded
// at 640 × 360, 30 frames a second, with keyframes every second, exactly on the cuts, or four
// seconds apart, so that cuts fall on keyframes and between them. Shared by the scene-cut tests
// and the scene-cut benchmark.

#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/process.hpp"

namespace cinevola::edited {

inline constexpr int FRAME_RATE = 30;

enum class Source { rooftops, bunny, birds };
enum class Join { cut, dissolve };
enum class Keyframes { every_second, on_cuts, every_four_seconds };

struct Shot {
  Source source;
  double start = 0.0;    // seconds into the source
  double seconds = 0.0;  // whole frames at FRAME_RATE
  bool darkened = false;
  Join join = Join::cut;  // how the shot follows the one before
};

struct EditedClip {
  std::string name;
  Keyframes keyframes = Keyframes::every_second;
  std::vector<Shot> shots;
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
  }
  throw std::logic_error("unknown source");
}

inline int frames_of(double seconds) { return static_cast<int>(std::lround(seconds * FRAME_RATE)); }

// The first frame of every shot that follows a hard cut, counted from the clip's first frame.
inline std::vector<int> cut_frames(const EditedClip& clip) {
  std::vector<int> cuts;
  int total = 0;
  for (std::size_t index = 0; index < clip.shots.size(); ++index) {
    const Shot& shot = clip.shots[index];
    if (index > 0 && shot.join == Join::cut) cuts.push_back(total);
    total += frames_of(shot.seconds);
    if (index > 0 && shot.join == Join::dissolve) total -= frames_of(DISSOLVE_SECONDS);
  }
  return cuts;
}

// Encodes the clip into `folder` (once) and returns its path.
inline std::filesystem::path make_edited_clip(const std::filesystem::path& folder,
                                              const EditedClip& clip) {
  const std::filesystem::path output = folder / (clip.name + ".mp4");
  if (std::filesystem::exists(output)) return output;
  std::vector<std::string> arguments = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
  std::string graph;
  for (std::size_t index = 0; index < clip.shots.size(); ++index) {
    const Shot& shot = clip.shots[index];
    arguments.insert(arguments.end(), {"-i", source_file(shot.source).string()});
    const int first = frames_of(shot.start);
    graph += fmt::format(
        "[{}:v:0]scale=640:360:force_original_aspect_ratio=increase,crop=640:360,setsar=1,"
        "fps={},format=yuv420p,trim=start_frame={}:end_frame={},setpts=PTS-STARTPTS,settb=1/{}{}"
        "[v{}];",
        index, FRAME_RATE, first, first + frames_of(shot.seconds), FRAME_RATE,
        shot.darkened ? ",eq=brightness=-0.3" : "", index);
  }
  std::string joined = "[v0]";
  int total = frames_of(clip.shots.front().seconds);
  for (std::size_t index = 1; index < clip.shots.size(); ++index) {
    const Shot& shot = clip.shots[index];
    const std::string label = fmt::format("[j{}]", index);
    if (shot.join == Join::cut) {
      graph += fmt::format("{}[v{}]concat=n=2:v=1:a=0,settb=1/{}{};", joined, index, FRAME_RATE,
                           label);
    } else {
      const int overlap = frames_of(DISSOLVE_SECONDS);
      graph += fmt::format("{}[v{}]xfade=transition=dissolve:duration={}:offset={:.6f}{};",
                           joined, index, DISSOLVE_SECONDS,
                           static_cast<double>(total - overlap) / FRAME_RATE, label);
      total -= overlap;
    }
    total += frames_of(shot.seconds);
    joined = label;
  }
  graph += joined + "null[out]";
  arguments.insert(arguments.end(), {"-filter_complex", graph, "-map", "[out]", "-c:v",
                                     "libx264", "-preset", "veryfast", "-crf", "23",
                                     "-sc_threshold", "0"});
  if (clip.keyframes == Keyframes::on_cuts) {
    std::string times;
    for (const int frame : cut_frames(clip)) {
      times += (times.empty() ? "" : ",") + fmt::format("{:.6f}", double(frame) / FRAME_RATE);
    }
    arguments.insert(arguments.end(), {"-g", "300", "-force_key_frames", times});
  } else {
    arguments.insert(arguments.end(),
                     {"-g", clip.keyframes == Keyframes::every_second ? "30" : "120"});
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
inline std::filesystem::path make_handheld_clip(const std::filesystem::path& folder,
                                                int rounds) {
  const std::filesystem::path output = folder / fmt::format("handheld_{}.mp4", rounds);
  if (std::filesystem::exists(output)) return output;
  ProcessOptions spec;
  spec.arguments = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i",
                    source_file(Source::rooftops).string(), "-filter_complex",
                    fmt::format("[0:v:0]scale=640:360:force_original_aspect_ratio=increase,"
                                "crop=640:360,setsar=1,fps={},format=yuv420p,split[f][b];"
                                "[b]reverse[r];[f][r]concat=n=2:v=1:a=0,loop=loop={}:size=32767",
                                FRAME_RATE, rounds - 1),
                    "-an", "-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-g", "30",
                    "-sc_threshold", "0", (folder / ("partial-" + output.filename().string())).string()};
  spec.stdout_mode = OutputMode::capture;
  spec.stderr_mode = OutputMode::capture;
  const ProcessResult result = run_process(spec);
  if (result.exit_status != 0) throw std::runtime_error("ffmpeg failed: " + result.error_output);
  std::filesystem::rename(folder / ("partial-" + output.filename().string()), output);
  return output;
}

// The fixture set: cuts on and between keyframes, similar and dark shots, a short shot, fast
// pans inside shots, and dissolves that are not cuts.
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

}  // namespace cinevola::edited
