// Beat tracking runs before planning on every track without a beats file, so it must stay well
// under a second for a four-minute song once the track is decoded. The counter
// "seconds_per_music_minute" is the tracking time per minute of music.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

#include "music/analyse_music.hpp"

namespace cinevola::analyse_music {
namespace {

const std::filesystem::path SONG = std::filesystem::path(CINEVOLA_FIXTURES_DIR) / "music" /
                                   "sectoid_escape_from_chaosland_0-60s.ogg";

// A real one-minute song repeated to four minutes.
const std::vector<float>& four_minutes() {
  static const std::vector<float> samples = [] {
    const std::vector<float> minute = decode(SONG);
    std::vector<float> song;
    while (song.size() < static_cast<std::size_t>(4 * 60 * SAMPLE_RATE)) {
      song.insert(song.end(), minute.begin(), minute.end());
    }
    song.resize(static_cast<std::size_t>(4 * 60 * SAMPLE_RATE));
    return song;
  }();
  return samples;
}

void per_music_minute(benchmark::State& state, std::size_t samples) {
  const double minutes = static_cast<double>(samples) / SAMPLE_RATE / 60.0;
  state.counters["seconds_per_music_minute"] = benchmark::Counter(
      minutes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_BeatTimesFourMinutes(benchmark::State& state) {
  const std::vector<float>& samples = four_minutes();
  for (auto _ : state) benchmark::DoNotOptimize(beat_times(samples));
  per_music_minute(state, samples.size());
}
BENCHMARK(BM_BeatTimesFourMinutes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OnsetEnvelopeFourMinutes(benchmark::State& state) {
  const std::vector<float>& samples = four_minutes();
  for (auto _ : state) benchmark::DoNotOptimize(onset_envelope(samples));
  per_music_minute(state, samples.size());
}
BENCHMARK(BM_OnsetEnvelopeFourMinutes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TempoAndTrackingFourMinutes(benchmark::State& state) {
  const std::vector<float>& samples = four_minutes();
  const std::vector<float> onset = onset_envelope(samples);
  for (auto _ : state) benchmark::DoNotOptimize(track_beats(onset, beat_period(onset)));
  per_music_minute(state, samples.size());
}
BENCHMARK(BM_TempoAndTrackingFourMinutes)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole analysis of the one-minute song, FFmpeg's decoding included.
void BM_AnalyseOneMinuteWithDecoding(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(analyse(SONG));
  per_music_minute(state, 60 * SAMPLE_RATE);
}
BENCHMARK(BM_AnalyseOneMinuteWithDecoding)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace cinevola::analyse_music

BENCHMARK_MAIN();
