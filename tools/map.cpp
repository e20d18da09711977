// The map tool: the engine's map stage by itself, from a footage folder to a memory map.

#include <CLI/CLI.hpp>
#include <filesystem>
#include <optional>
#include <string>

#include "base/files.hpp"
#include "base/json_paths.hpp"
#include "base/media_tools.hpp"
#include "base/output.hpp"
#include "base/text.hpp"
#include "cli/mapper_options.hpp"
#include "cli/tool_main.hpp"
#include "mapping/memory_mapper.hpp"
#include "settings/parameter_manifest.hpp"
#include "settings/scoring_config.hpp"

namespace {

using cinevola::Json;

// Filled in by the command-line parser in main before map runs.
struct MapOptions {
  std::string input;
  std::string output;
  std::optional<std::string> config;
  cinevola::MapperOptions mapper;
};

void add_options(CLI::App& app, MapOptions& options) {
  app.add_option("input", options.input, "Folder of source photos and videos")
      ->required()
      ->type_name("FOLDER");
  app.add_option("output", options.output, "Memory map to write (memory_map.json)")
      ->required()
      ->type_name("MAP");
  app.add_option("--config", options.config, "Optional scoring_config JSON")->type_name("PATH");
  cinevola::add_mapper_options(app, options.mapper, "Parallel analysis processes (0 = auto)");
}

// The checked configuration with the command line's map settings laid over it.
Json configuration(const MapOptions& options) {
  // With no --config, load_config is given no file path at all rather than an empty one.
  Json config = cinevola::load_config(
      options.config ? std::optional<std::filesystem::path>(*options.config) : std::nullopt,
      std::nullopt);
  const Json settings = cinevola::mapper_settings(options.mapper);
  // Each dotted path from the command line is written over the same path in the loaded
  // configuration, so the command line wins over the file.
  for (const auto& [path, value] : settings.items()) cinevola::set_path(config, path, value);
  const cinevola::Manifest& manifest = cinevola::default_manifest();
  // Both run after the overlay, so they see the configuration as it will be used, command-line
  // values included.
  cinevola::neutralise(manifest, config);
  cinevola::validate_config(manifest, config);
  return config;
}

// The analysis switches the configuration file sets, as dotted paths.
std::vector<std::string> paths_set_by(const MapOptions& options) {
  std::vector<std::string> paths;
  // No --config gives an empty list.
  if (!options.config) return paths;
  const Json file = cinevola::read_settings_file(*options.config);
  for (const char* path :
       {"mapper.faces.enabled", "mapper.concepts.enabled", "mapper.audio.enabled"}) {
    if (cinevola::find_path(file, path)) paths.emplace_back(path);
  }
  return paths;
}

int map(const MapOptions& options) {
  // Called before any folder is made or lock taken.
  cinevola::require_tools();
  const Json config = configuration(options);
  // Made absolute first so parent_path is a real folder even for a bare name: for
  // "memory_map.json", parent_path of the raw name would be empty, but here it is the current
  // folder.
  const std::filesystem::path output = std::filesystem::absolute(options.output).lexically_normal();
  std::filesystem::create_directories(output.parent_path());
  // The map and its cache are rewritten from what was read: one run per folder at a time.
  const cinevola::FolderLock lock(output.parent_path(), [&] {
    cinevola::print_line("Waiting for another run that uses " +
                         cinevola::printable(output.parent_path().string()) + " to finish");
  });
  // The parsed references are used twice: to choose the model layers and for the build itself.
  const cinevola::References references = cinevola::parse_references(options.mapper.references);
  const cinevola::ModelAccess models{{},
                                     cinevola::layers_asked_for(paths_set_by(options), references)};
  // The input folder is normalised the same way as the output.
  cinevola::build_memory_map(std::filesystem::absolute(options.input).lexically_normal(), output,
                             config, references, models);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app(
      "Cinevola map tool: lists, probes and analyses every photo and video of a footage folder "
      "and writes the memory map, keeping analysis_cache.json beside it so that unchanged "
      "videos are not analysed again.",
      "map");
  MapOptions options;
  add_options(app, options);
  return cinevola::run_tool(
      app, argc, argv,
      {cinevola::UsageLine::given("map FOLDER MAP [OPTIONS]"), "Memory mapper error"},
      [&] { return map(options); });
}
