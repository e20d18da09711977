// The plan tool: the engine's plan stage by itself, from a memory map to a movie plan.

#include <CLI/CLI.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/plan_options.hpp"
#include "cli/tool_main.hpp"
#include "engine/plan_stage.hpp"

namespace {

struct PlanToolOptions {
  std::string memory_map;
  std::string movie_plan;
  std::optional<std::vector<std::string>> music;
  cinevola::PlanOptions plan;
};

// Relative paths resolve against the current folder, e.g. "out/../plan.json" becomes the current
// folder's plan.json.
std::filesystem::path absolute(const std::string& path) {
  return std::filesystem::absolute(path).lexically_normal();
}

void plan(const PlanToolOptions& options) {
  cinevola::PlanRequest request;
  request.memory_map = absolute(options.memory_map);
  request.movie_plan = absolute(options.movie_plan);
  // The settings layers are built from the plan options together with the questionnaire and config
  // file they point to.
  request.layers = cinevola::plan_layers(options.plan, cinevola::questionnaire_file(options.plan),
                                         cinevola::config_file_parameters(options.plan));
  // The planner may choose settings only when names_settings finds that the plan options name
  // none.
  request.may_choose = !cinevola::names_settings(options.plan);
  request.templates = cinevola::templates_file(options.plan);
  // The music list from the command line is passed through usable_music before planning.
  request.music = cinevola::usable_music(options.music);
  // Earlier plans keep the order they were given in.
  for (const std::string& path : options.plan.previous) {
    request.earlier_plans.push_back(absolute(path));
  }
  // Returning nothing, plan can report a failure only by throwing, which is why the lambda below
  // returns 0 on its own.
  cinevola::make_plan(request);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app(
      "Cinevola plan tool: turns a memory map into a movie plan with the story template, "
      "the music's beat grid and the settings given, as the engine's plan stage does.",
      "plan");
  PlanToolOptions options;
  app.add_option("memory_map", options.memory_map, "Input memory_map.json")
      ->required()
      ->type_name("MAP");
  app.add_option("movie_plan", options.movie_plan, "Output movie_plan.json")
      ->required()
      ->type_name("PLAN");
  cinevola::add_music_option(app, options.music);
  cinevola::add_plan_options(app, options.plan);
  return cinevola::run_tool(
      app, argc, argv,
      {cinevola::UsageLine::given("plan MAP PLAN [OPTIONS]"), "Decision maker error"}, [&] {
        plan(options);
        return 0;
      });
}
