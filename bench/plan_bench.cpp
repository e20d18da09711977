// Planning a large memory map: the plan stage must stay well under a second at 10 000 scenes and
// grow no worse than n log n.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "base/json_io.hpp"
#include "planner/decision_maker.hpp"

namespace cinevola {
namespace {

// Each video asset becomes four 5 s scenes, each scene carries three analysed frames, and capture
// times are spread across fourteen days.
constexpr int SCENES_PER_VIDEO = 4;
constexpr int FRAMES_PER_SCENE = 3;
constexpr int TRIP_DAYS = 14;

// One 64-bit draw printed as 16 hex digits; the buffer of 17 leaves room for the terminator.
std::string hex_hash(std::mt19937_64& random) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(random()));
  return text;
}

Json frame(std::mt19937_64& random, double t) {
  Json color = Json::array();
  for (int bin = 0; bin < 54; ++bin) color.push_back(static_cast<int>(random() % 256));
  Json metrics = Json::object();
  for (const char* name : {"balance", "rule_of_thirds", "entropy", "color_harmony"}) {
    metrics[name] = static_cast<double>(random() % 10000) / 100.0;
  }
  return {{"t", t},         {"sharpness", 250.0}, {"brightness", 120.0}, {"hash", hex_hash(random)},
          {"motion", 0.05}, {"color", color},     {"metrics", metrics}};
}

// The second of the trip is split into a 1-based day, hour, minute and second: 90061 gives day 2
// at 01:01:01.
std::string capture_time(int second_of_trip) {
  char text[32];
  std::snprintf(text, sizeof text, "2024-07-%02dT%02d:%02d:%02dZ", 1 + second_of_trip / 86400,
                second_of_trip % 86400 / 3600, second_of_trip % 3600 / 60, second_of_trip % 60);
  return text;
}

// About `scene_count` scenes: half from videos of four 5 s scenes, half photos, spread over two
// weeks, with GPS positions when `located`.
Json generated_map(int scene_count, bool located) {
  std::mt19937_64 random(42);
  Json assets = Json::array();
  Json scenes = Json::array();
  // One video of four scenes to every four photos.
  const int items = scene_count * 5 / 8;
  for (int item = 0; item < items; ++item) {
    const bool video = item % 5 == 0;
    const std::string id = "a" + std::to_string(1000000 + item);
    // The product is taken in long long because 31250 items × 14 × 86400 overflows an int.
    const int when = static_cast<int>((static_cast<long long>(item) * TRIP_DAYS * 86400) / items);
    Json asset = {{"id", id},
                  {"path", "/footage/" + id},
                  {"relative_path", "day/" + id + (video ? ".mp4" : ".jpg")},
                  {"filename", id},
                  {"media_type", video ? "video" : "photo"},
                  {"size_bytes", 1000000 + item},
                  {"duration_seconds", video ? Json(20.0) : Json()},
                  {"width", video ? 1920 : 4000},
                  {"height", video ? 1080 : 3000},
                  {"has_audio", video},
                  {"video_bitrate_bps", video ? Json(8000000) : Json()},
                  {"capture_time", capture_time(when)},
                  {"capture_time_source", "exif"}};
    if (located) {
      // Cycles of 50 and 37 share no factor, so positions repeat only every 1850 items.
      asset["location"] = {{"latitude", 45.0 + static_cast<double>(item % 50) * 0.01},
                           {"longitude", 7.0 + static_cast<double>(item % 37) * 0.01}};
    }
    const int parts = video ? SCENES_PER_VIDEO : 1;
    for (int part = 0; part < parts; ++part) {
      // Scenes start at 0, 5, 10 and 15 s, and their frames sit at the start, +1.5 and +3 s.
      const double start = video ? 5.0 * part : 0.0;
      Json frames = Json::array();
      for (int f = 0; f < (video ? FRAMES_PER_SCENE : 1); ++f) {
        frames.push_back(frame(random, start + f * 1.5));
      }
      // Start in milliseconds, zero-padded: item 5 at 10 s gives a1000005-t0010000.
      char scene_id[48];
      std::snprintf(scene_id, sizeof scene_id, "%s-t%07d", id.c_str(),
                    static_cast<int>(start * 1000));
      scenes.push_back({{"id", scene_id},
                        {"asset_id", id},
                        {"media_type", video ? "video" : "photo"},
                        {"start_seconds", start},
                        {"duration_seconds", video ? Json(5.0) : Json()},
                        {"capture_time", asset["capture_time"]},
                        {"beauty", {{"frames", frames}}}});
    }
    // Moved only after its scenes have copied capture_time.
    assets.push_back(std::move(asset));
  }
  return {{"schema_version", 6}, {"assets", assets}, {"scenes", scenes}};
}

void BM_PlanMovie(benchmark::State& state) {
  // Building the map happens outside the timed loop. range(1) turns GPS positions on or off.
  const Json memory_map = generated_map(static_cast<int>(state.range(0)), state.range(1) != 0);
  const Json questionnaire = {{"movie_length_minutes", 15}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        plan_movie(memory_map, questionnaire, Json(), Json(), {}, {}, std::nullopt, Json(), 0.0));
  }
  // The reported count matches range(0) for the three sizes used, since each is a multiple of 8.
  state.counters["scenes"] = static_cast<double>(memory_map["scenes"].size());
  state.SetComplexityN(state.range(0));
}

// Three map sizes, each with and without GPS, give six timed plans.
BENCHMARK(BM_PlanMovie)
    ->ArgsProduct({{1000, 10000, 50000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(1);

}  // namespace
}  // namespace cinevola

BENCHMARK_MAIN();
