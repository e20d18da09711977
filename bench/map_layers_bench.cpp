// The whole map stage on the sample footage (build/bin/testdata, `make sample-media`) with every
// analysis layer on, against beauty measures only, on the engine's own process and on 2 worker
// processes. The analysis cache is removed before every run.
//
// The large models cannot be downloaded everywhere: YuNet and the tokenizer and class map are
// the real files from the test fixtures; SFace, CLIP and YAMNet are the tests' stand-ins unless
// CINEVOLA_REAL_MODELS names a folder that holds the model store's seven files.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "base/data_folder.hpp"
#include "mapping/memory_mapper.hpp"
#include "models/model_store.hpp"
#include "settings/parameter_manifest.hpp"
#include "settings/scoring_config.hpp"
#include "test_models.hpp"

namespace cinevola {
namespace {

namespace fs = std::filesystem;

ModelFiles model_files() {
  if (const char* real = std::getenv("CINEVOLA_REAL_MODELS"); real && *real) {
    ModelFiles files;
    for (const ModelFile& model : model_table())
      files[model.name] = fs::path(real) / model.file_name;
    return files;
  }
  return test_model_files();
}

void MapStage(benchmark::State& state) {
  const bool every_layer = state.range(0) == 1;
  const auto workers = state.range(1);
  const fs::path footage = program_folder() / "testdata" / "Photos+Videos";
  if (!fs::is_directory(footage)) {
    state.SkipWithError("no sample footage: run make sample-media");
    return;
  }
  Json config = load_config(std::nullopt, std::nullopt);
  config["mapper"]["workers"] = workers;
  for (const char* layer : {"faces", "concepts", "audio"}) {
    config["mapper"][layer]["enabled"] = every_layer;
  }
  const ModelFiles files = model_files();
  const ModelAccess models{[&](const std::string& name) { return files.at(name); }, {}};
  const fs::path out = fs::temp_directory_path() / "cinevola-map-layers-bench";
  for (auto _ : state) {
    fs::remove_all(out);
    build_memory_map(footage, out / "memory_map.json", config, {}, models);
  }
  fs::remove_all(out);
  state.SetLabel(std::string(every_layer ? "every layer" : "beauty only") + ", " +
                 (workers == 1 ? "in process" : std::to_string(workers) + " workers"));
}
BENCHMARK(MapStage)
    ->ArgsProduct({{0, 1}, {1, 2}})
    ->ArgNames({"every_layer", "workers"})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
}  // namespace cinevola

BENCHMARK_MAIN();
