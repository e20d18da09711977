// The sound timeline of a ten-minute sound track, with the stand-in sound model of the tests.
//
// The counter "sound_seconds_per_second" is how many seconds of sound are analysed per second of
// wall time: FFmpeg's decoding into the windows plus the model (BM_Analyse), or the windowed model
// alone on samples already in memory (BM_Scores). The stand-in is far lighter than the real
// model, so these numbers bound the cost of decoding and windowing rather than of YAMNet itself.
// The counters "analysis_cpu_s" and "ffmpeg_cpu_s" are the CPU seconds per run of this process
// and of FFmpeg, which hold on a busy machine where wall times do not.
// The track (pink noise and a tone, stereo AAC at 48 kHz, as phones record) is generated on the
// first run into the system's temporary folder and kept there.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/audio_analyzer.hpp"
#include "base/media_tools.hpp"
#include "settings/parameter_manifest.hpp"

namespace cinevola {
namespace {

namespace fs = std::filesystem;

constexpr int TRACK_SECONDS = 600;
const fs::path TRACK = fs::temp_directory_path() / "cinevola-audio-bench" / "ten_minutes.m4a";

const fs::path& track() {
  if (!fs::exists(TRACK)) {
    fs::create_directories(TRACK.parent_path());
    const std::string seconds = std::to_string(TRACK_SECONDS);
    SystemMediaTools().run({"ffmpeg",
                            "-v",
                            "error",
                            "-nostdin",
                            "-y",
                            "-f",
                            "lavfi",
                            "-i",
                            "anoisesrc=c=pink:r=48000:a=0.2:d=" + seconds,
                            "-f",
                            "lavfi",
                            "-i",
                            "sine=f=330:r=48000:d=" + seconds,
                            "-filter_complex",
                            "amix=inputs=2,aformat=channel_layouts=stereo",
                            "-c:a",
                            "aac",
                            "-b:a",
                            "128k",
                            TRACK.string()},
                           FailureCode::UNEXPECTED);
  }
  return TRACK;
}

AudioAnalyzer analyser(int threads) {
  const Json defaults = default_sections(*load_manifest(CINEVOLA_SOURCE_DIR "/data/parameters"));
  return AudioAnalyzer(read_audio_settings(defaults["mapper"]["audio"]),
                       fs::path(CINEVOLA_STANDIN_MODELS_DIR) / "yamnet.onnx",
                       fs::path(CINEVOLA_FIXTURES_DIR) / "models" / "yamnet_class_map.csv",
                       threads);
}

void per_sound_second(benchmark::State& state) {
  state.counters["sound_seconds_per_second"] =
      benchmark::Counter(TRACK_SECONDS, benchmark::Counter::kIsIterationInvariantRate);
}

double cpu_seconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  const auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_Analyse(benchmark::State& state) {
  const AudioAnalyzer sound = analyser(static_cast<int>(state.range(0)));
  const fs::path& path = track();
  const double self_before = cpu_seconds(RUSAGE_SELF);
  const double children_before = cpu_seconds(RUSAGE_CHILDREN);
  for (auto _ : state) benchmark::DoNotOptimize(sound.analyse(path));
  per_sound_second(state);
  state.counters["analysis_cpu_s"] = benchmark::Counter(cpu_seconds(RUSAGE_SELF) - self_before,
                                                        benchmark::Counter::kAvgIterations);
  state.counters["ffmpeg_cpu_s"] = benchmark::Counter(
      cpu_seconds(RUSAGE_CHILDREN) - children_before, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Analyse)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Scores(benchmark::State& state) {
  const AudioAnalyzer sound = analyser(static_cast<int>(state.range(0)));
  std::vector<float> samples(static_cast<std::size_t>(TRACK_SECONDS) * 16000);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<float>(0.3 * std::sin(static_cast<double>(i) * 0.13) *
                                    std::sin(static_cast<double>(i) / 7000.0));
  }
  for (auto _ : state) benchmark::DoNotOptimize(sound.scores(samples));
  per_sound_second(state);
}
BENCHMARK(BM_Scores)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace cinevola

BENCHMARK_MAIN();
