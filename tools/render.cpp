// The render tool: the engine's render stage by itself, from a memory map and a movie plan to the
// film.

#include <CLI/CLI.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/media_tools.hpp"
#include "base/output.hpp"
#include "base/text.hpp"
#include "cli/plan_options.hpp"
#include "cli/render_options.hpp"
#include "cli/tool_main.hpp"
#include "engine/plan_stage.hpp"
#include "render/renderer.hpp"

namespace {

struct RenderToolOptions {
  std::string memory_map;
  std::string plan;
  std::string output;
  std::optional<std::vector<std::string>> music;
  cinevola::RenderOptions render;
};

std::filesystem::path absolute_path(const std::string& written) {
  return std::filesystem::absolute(written).lexically_normal();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app(
      "Cinevola render tool: renders a movie plan over its memory map into the film, with the "
      "music mixed under the footage's own sound. Finished clips of an interrupted render are "
      "reused when the same render is started again.",
      "render");
  RenderToolOptions options;
  app.add_option("memory_map", options.memory_map, "Input memory_map.json")->required();
  app.add_option("movie_plan", options.plan, "Input movie_plan.json")->required();
  app.add_option("output", options.output, "Output MP4 path")->required();
  cinevola::add_music_option(app, options.music);
  cinevola::add_render_options(app, options.render);
  return cinevola::run_tool(
      app, argc, argv,
      {cinevola::UsageLine::given("render MAP PLAN OUTPUT [OPTIONS]"), "Renderer error"}, [&] {
        cinevola::require_tools();
        // A track that cannot be played would fail the join after every clip was rendered.
        const auto tracks = cinevola::usable_music(options.music);
        const std::filesystem::path output = absolute_path(options.output);
        const std::filesystem::path folder = output.parent_path();
        std::filesystem::create_directories(folder);
        // The resume folder and the unfinished film lie beside the film: one run per folder at
        // a time, as for the engine.
        const cinevola::FolderLock lock(folder, [&] {
          cinevola::print_line("Waiting for another run that uses " +
                               cinevola::printable(folder.string()) + " to finish");
        });
        cinevola::render_movie({cinevola::SystemMediaTools(), cinevola::default_manifest()},
                               absolute_path(options.memory_map), absolute_path(options.plan),
                               output, tracks, options.render.keep_segments, options.render.draft,
                               options.render.restart);
        return 0;
      });
}
