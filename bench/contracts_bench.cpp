// Sanitizing a large memory map: every reader of the map pays this before it starts, so it must
// stay linear in the map's size.

#include <benchmark/benchmark.h>

#include <string>

#include "base/json_io.hpp"
#include "settings/contracts.hpp"

namespace cinevola::contracts {
namespace {

constexpr int SCENES_PER_VIDEO = 4;
constexpr int FRAMES_PER_SCENE = 50;
constexpr int FRAMES_PER_VIDEO = SCENES_PER_VIDEO * FRAMES_PER_SCENE;

// A frame with every field the frame analyser writes.
Json frame(int index, bool with_unknown_field) {
  Json color = Json::array();
  for (int bin = 0; bin < 54; ++bin) color.push_back((bin * 37 + index) % 256);
  Json metrics = Json::object();
  for (const char* name : {"composition", "colorfulness", "contrast", "exposure", "symmetry",
                           "depth", "horizon", "subject"}) {
    metrics[name] = 12.5 + index % 80;
  }
  Json result{{"t", 0.5 * index},
              {"sharpness", 310.25},
              {"brightness", 128.5},
              {"hash", "00ff00ff00ff00ff"},
              {"motion", 0.12},
              {"color", color},
              {"metrics", metrics},
              {"faces", {{"count", 1}, {"max_area", 0.0412}, {"pose", {{0.1, 0.4, 0.0412}}}}},
              {"people", {"p1"}},
              {"concepts",
               {{{"name", "beach"}, {"score", 0.731}},
                {{"name", "sunset"}, {"score", 0.2}},
                {{"name", "family"}, {"score", 0.05}}}}};
  if (with_unknown_field) result["saliency"] = 0.5;
  return result;
}

Json large_memory_map(int frame_count, bool with_unknown_fields) {
  Json assets = Json::array();
  Json scenes = Json::array();
  Json aliases = Json::object();
  for (int video = 0; video < frame_count / FRAMES_PER_VIDEO; ++video) {
    const std::string id = "a" + std::to_string(1000000000 + video);
    const std::string name = "clip_" + std::to_string(video) + ".mp4";
    assets.push_back({{"id", id},
                      {"path", "/home/ana/Holiday/" + name},
                      {"relative_path", name},
                      {"filename", name},
                      {"media_type", "video"},
                      {"size_bytes", 104857600},
                      {"duration_seconds", 100.0},
                      {"width", 1920},
                      {"height", 1080},
                      {"has_audio", true},
                      {"capture_time", "2024-06-30T09:15:00+02:00"}});
    aliases["asset-" + std::to_string(10000 + video).substr(1)] = id;
    for (int scene = 0; scene < SCENES_PER_VIDEO; ++scene) {
      Json frames = Json::array();
      for (int index = 0; index < FRAMES_PER_SCENE; ++index)
        frames.push_back(frame(index, with_unknown_fields));
      scenes.push_back(
          {{"id", id + "-t" + std::to_string(scene * 25000)},
           {"asset_id", id},
           {"media_type", "video"},
           {"start_seconds", scene * 25.0},
           {"duration_seconds", 25.0},
           {"beauty", {{"frames", std::move(frames)}}},
           {"audio", {{"columns", {"speech", "wind"}}, {"rows", {{0.48, 0.9, 0.1}}}}}});
    }
  }
  return Json{{"schema_version", 6},
              {"source_folder", "/home/ana/Holiday"},
              {"id_aliases", std::move(aliases)},
              {"assets", std::move(assets)},
              {"scenes", std::move(scenes)}};
}

// Arguments: the number of frames, and whether every frame carries a field the contract does
// not know (the flagging path).
void SanitizeMemoryMap(benchmark::State& state) {
  const int frame_count = static_cast<int>(state.range(0));
  const Json map = large_memory_map(frame_count, state.range(1) != 0);
  for (auto _ : state) {
    Sanitized result = MEMORY_MAP.sanitize(map);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(SanitizeMemoryMap)
    ->ArgsProduct({{25000, 50000, 100000}, {0}})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond);

// The floor: a plain deep copy of the same map, which sanitizing cannot avoid since its result
// is a new document.
void CopyMemoryMap(benchmark::State& state) {
  const Json map = large_memory_map(static_cast<int>(state.range(0)), false);
  for (auto _ : state) {
    Json copy = map;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(CopyMemoryMap)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cinevola::contracts

BENCHMARK_MAIN();
