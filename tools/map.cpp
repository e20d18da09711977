// The map tool: the engine's map stage by itself, from a footage folder to a memory map.

#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/media_tools.hpp"
#include "base/output.hpp"
#include "base/termination.hpp"
#include "base/text.hpp"
#include "mapping/memory_mapper.hpp"
#include "settings/parameter_manifest.hpp"
#include "settings/scoring_config.hpp"

namespace {

using cinevola::Json;

struct MapOptions {
  std::string input;
  std::string output;
  std::optional<std::string> config;
  bool no_beauty = false;
  bool no_faces = false;
  std::vector<std::string> references;
  std::optional<long long> workers;
};

void add_options(CLI::App& app, MapOptions& options) {
  app.add_option("input", options.input, "Folder of source photos and videos")
      ->required()
      ->type_name("FOLDER");
  app.add_option("output", options.output, "Memory map to write (memory_map.json)")
      ->required()
      ->type_name("MAP");
  app.add_option("--config", options.config, "Optional scoring_config JSON")->type_name("PATH");
  app.add_flag("--no-beauty", options.no_beauty, "Skip beauty scoring, faces and concepts");
  app.add_flag("--no-faces", options.no_faces, "Skip face detection and people tracking");
  app.add_option("--reference", options.references,
                 "Label the person in PHOTO as NAME (photo stays local)")
      ->type_name("NAME=PHOTO")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--workers", options.workers, "Parallel analysis processes (0 = auto)")
      ->type_name("N");
}

Json configuration(const MapOptions& options) {
  Json config = cinevola::load_config(
      options.config ? std::optional<std::filesystem::path>(*options.config) : std::nullopt,
      std::nullopt);
  if (options.no_beauty) {
    for (const char* layer : {"beauty", "faces", "concepts", "audio", "tail"}) {
      config["mapper"][layer]["enabled"] = false;
    }
  }
  if (options.no_faces) config["mapper"]["faces"]["enabled"] = false;
  cinevola::neutralise(cinevola::default_manifest(), config);
  if (options.workers) config["mapper"]["workers"] = *options.workers;
  return config;
}

}  // namespace

int main(int argc, char** argv) {
  cinevola::end_promptly_on_signals();
  CLI::App app(
      "Cinevola map tool: lists, probes and analyses every photo and video of a footage folder "
      "and writes the memory map, keeping analysis_cache.json beside it so that unchanged "
      "videos are not analysed again.",
      "map");
  MapOptions options;
  add_options(app, options);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help() << std::flush;
    return 0;
  } catch (const CLI::ParseError& error) {
    std::cerr << "Usage: map FOLDER MAP [OPTIONS]\nError: " << error.what()
              << "\nRun with --help for more information.\n"
              << std::flush;
    return 2;
  }
  try {
    cinevola::require_tools();
    const Json config = configuration(options);
    const std::filesystem::path output =
        std::filesystem::absolute(options.output).lexically_normal();
    std::filesystem::create_directories(output.parent_path());
    // The map and its cache are rewritten from what was read: one run per folder at a time.
    const cinevola::FolderLock lock(output.parent_path(), [&] {
      cinevola::print_line("Waiting for another run that uses " +
                           cinevola::printable(output.parent_path().string()) + " to finish");
    });
    cinevola::build_memory_map(std::filesystem::absolute(options.input).lexically_normal(), output,
                               config, cinevola::parse_references(options.references));
    return 0;
  } catch (const std::exception& error) {
    cinevola::print_error_line(std::string("Memory mapper error: ") +
                               cinevola::printable(error.what()));
  } catch (...) {
    cinevola::print_error_line("Memory mapper error: unknown error");
  }
  return 1;
}
