// The video analysis pass against a bare keyframe decode of the same footage.
//
// The pass decodes the keyframes once and scores sampled frames while FFmpeg decodes ahead, so
// its wall time should stay close to that of FFmpeg decoding the keyframes, scaling them to the
// analysis width and throwing them away. The footage (1080p at 30 fps, a keyframe every 2
// seconds, test patterns with grain so keyframes cost about what a phone's do) is generated on
// the first run into the system's temporary folder and kept there for later runs.
//
// Wall time is what the benchmark reports; the counters add the CPU seconds of this process
// (the frame analysis) and of its children (FFmpeg) per run.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "analysis/frame_analysis.hpp"
#include "base/process.hpp"
#include "bench_media.hpp"
#include "mapping/media_probe.hpp"
#include "mapping/video_pass.hpp"
#include "settings/parameter_manifest.hpp"

namespace cinevola {
namespace {

namespace fs = std::filesystem;

const fs::path MEDIA_FOLDER = fs::temp_directory_path() / "cinevola-video-pass-bench";
constexpr int SHOT_SECONDS = 30;
const std::vector<std::string> SHOTS = {"testsrc2", "smptehdbars", "gradients",
                                        "testsrc",  "rgbtestsrc",  "colorspectrum"};
const std::vector<std::string> KEYFRAMES_EVERY_TWO_SECONDS = {
    "-g", "60", "-keyint_min", "60", "-force_key_frames", "expr:gte(t,n_forced*2)"};

// Three minutes of H.264, one 30-second shot per pattern.
fs::path h264_footage() {
  const fs::path output = MEDIA_FOLDER / "h264_180s.mp4";
  std::vector<std::string> arguments;
  std::string graph;
  for (std::size_t index = 0; index < SHOTS.size(); ++index) {
    arguments.insert(arguments.end(), {"-f", "lavfi", "-t", std::to_string(SHOT_SECONDS), "-i",
                                       SHOTS[index] + "=size=1920x1080:rate=30"});
    graph += "[" + std::to_string(index) + ":v]setsar=1[v" + std::to_string(index) + "];";
  }
  for (std::size_t index = 0; index < SHOTS.size(); ++index) {
    graph += "[v" + std::to_string(index) + "]";
  }
  graph += "concat=n=" + std::to_string(SHOTS.size()) +
           ":v=1:a=0,noise=alls=6:allf=t,format=yuv420p[out]";
  arguments.insert(arguments.end(), {"-filter_complex", graph, "-map", "[out]", "-c:v", "libx264",
                                     "-preset", "veryfast", "-crf", "20", "-sc_threshold", "0"});
  arguments.insert(arguments.end(), KEYFRAMES_EVERY_TWO_SECONDS.begin(),
                   KEYFRAMES_EVERY_TWO_SECONDS.end());
  make_once(output, arguments);
  return output;
}

// The first minute of the footage in the given codec ("h264", "vp9", "av1").
fs::path one_minute(const std::string& codec) {
  const fs::path output = MEDIA_FOLDER / (codec + "_60s" + (codec == "h264" ? ".mp4" : ".webm"));
  std::vector<std::string> arguments = {"-i", h264_footage().string(), "-t", "60", "-an"};
  if (codec == "h264") {
    arguments.insert(arguments.end(), {"-c:v", "libx264", "-preset", "veryfast", "-crf", "20",
                                       "-sc_threshold", "0"});
  } else if (codec == "vp9") {
    arguments.insert(arguments.end(), {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used",
                                       "8", "-row-mt", "1", "-b:v", "0", "-crf", "32"});
  } else {
    arguments.insert(arguments.end(), {"-c:v", "libsvtav1", "-preset", "10", "-crf", "35"});
  }
  arguments.insert(arguments.end(), KEYFRAMES_EVERY_TWO_SECONDS.begin(),
                   KEYFRAMES_EVERY_TWO_SECONDS.end());
  make_once(output, arguments);
  return output;
}

// Runs `body` once per iteration and reports the CPU seconds spent per run.
template <typename Body>
void timed(benchmark::State& state, Body body) {
  const double self_before = cpu_seconds(RUSAGE_SELF);
  const double children_before = cpu_seconds(RUSAGE_CHILDREN);
  for (auto _ : state) body();
  state.counters["analysis_cpu_s"] = benchmark::Counter(cpu_seconds(RUSAGE_SELF) - self_before,
                                                        benchmark::Counter::kAvgIterations);
  state.counters["ffmpeg_cpu_s"] = benchmark::Counter(
      cpu_seconds(RUSAGE_CHILDREN) - children_before, benchmark::Counter::kAvgIterations);
}

void bare_keyframe_decode(benchmark::State& state, const fs::path& footage) {
  const MapperSettings settings = read_mapper_settings(default_sections(default_manifest()));
  // The pass's own decode, without its scene, sampling and tail branches.
  ProcessOptions spec;
  spec.arguments = keyframe_input_arguments(footage, settings.decode);
  spec.arguments.insert(spec.arguments.end(),
                        {"-vf", keyframe_scaler(settings.analysis_width, -2, settings.decode),
                         "-an", "-f", "null", "-"});
  spec.stdout_mode = OutputMode::discard;
  spec.stderr_mode = OutputMode::discard;
  timed(state, [&] {
    if (run_process(spec).exit_status != 0) state.SkipWithError("ffmpeg failed");
  });
}

void analysis_pass(benchmark::State& state, const fs::path& footage, bool with_analyser) {
  const MapperSettings settings = read_mapper_settings(default_sections(default_manifest()));
  FrameAnalysisSettings beauty_only = frame_analysis_settings(settings);
  beauty_only.switches = {.beauty = true};
  FrameAnalyzer analyser(beauty_only, {});
  const ProbeRecord probe = probe_media(footage);
  std::size_t frames = 0;
  timed(state, [&] {
    const VideoPassResult result =
        analyse_video(footage, probe, settings, with_analyser ? &analyser : nullptr);
    if (result.problem) state.SkipWithError(result.problem->c_str());
    frames = result.frames.size();
  });
  state.counters["scored_frames"] = static_cast<double>(frames);
}

void in_wall_time(benchmark::internal::Benchmark* benchmark) {
  benchmark->UseRealTime()->Unit(benchmark::kMillisecond);
}

void register_all() {
  const fs::path footage = h264_footage();
  in_wall_time(benchmark::RegisterBenchmark("bare_keyframe_decode/h264_180s", bare_keyframe_decode,
                                            footage));
  in_wall_time(
      benchmark::RegisterBenchmark("analyse_video/h264_180s", analysis_pass, footage, true));
  in_wall_time(benchmark::RegisterBenchmark("analyse_video_without_analyser/h264_180s",
                                            analysis_pass, footage, false));
  // VP9 and AV1 decoders decode every frame whatever -skip_frame says.
  for (const std::string codec : {"h264", "vp9", "av1"}) {
    const fs::path minute = one_minute(codec);
    in_wall_time(benchmark::RegisterBenchmark(("bare_keyframe_decode/" + codec + "_60s").c_str(),
                                              bare_keyframe_decode, minute));
    in_wall_time(benchmark::RegisterBenchmark(("analyse_video/" + codec + "_60s").c_str(),
                                              analysis_pass, minute, true));
  }
}

}  // namespace
}  // namespace cinevola

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  cinevola::register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
