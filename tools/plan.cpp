// The plan tool: the engine's plan stage by itself, from a memory map to a movie plan.

#include <CLI/CLI.hpp>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json_io.hpp"
#include "cli/tool_main.hpp"
#include "planner/decision_maker.hpp"
#include "settings/scoring_config.hpp"

namespace {

using cinevola::Json;

struct PlanOptions {
  std::string input;
  std::string output;
  std::optional<std::string> questionnaire;
  std::optional<std::string> templates;
  std::optional<std::string> config;
  std::optional<std::string> profile;
  std::vector<std::string> previous;
  std::optional<std::string> story_template;
  std::vector<std::string> music;
};

void add_options(CLI::App& app, PlanOptions& options) {
  app.add_option("input", options.input, "Input memory_map.json")->required()->type_name("MAP");
  app.add_option("output", options.output, "Output movie_plan.json")->required()->type_name("PLAN");
  app.add_option("--questionnaire", options.questionnaire, "Questionnaire JSON file")
      ->type_name("PATH");
  app.add_option("--templates", options.templates, "Chapters-per-style JSON file")
      ->type_name("PATH");
  app.add_option("--config", options.config, "Configuration file")->type_name("PATH");
  app.add_option("--profile", options.profile, "A preset from profiles/ or a profile file")
      ->type_name("NAME");
  app.add_option("--previous", options.previous,
                 "An earlier plan whose clips must not be used again (repeatable)")
      ->type_name("PLAN")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--template", options.story_template,
                 "A story template name that overrides the profile's")
      ->type_name("NAME");
  app.add_option("--music", options.music, "Music tracks, played in order")
      ->type_name("TRACK")
      ->expected(1, -1);
}

Json read_object(const std::string& path) {
  const Json document = cinevola::read_json_file(path);
  if (!document.is_object()) throw std::invalid_argument(path + " does not hold a JSON object");
  return document;
}

std::filesystem::path absolute(const std::string& path) {
  return std::filesystem::absolute(path).lexically_normal();
}

void plan(const PlanOptions& options) {
  Json questionnaire = options.questionnaire ? read_object(*options.questionnaire) : Json::object();
  if (options.story_template) questionnaire["template"] = *options.story_template;
  const Json templates = options.templates ? read_object(*options.templates) : Json();
  const Json config = cinevola::load_config(
      options.config ? std::optional<std::filesystem::path>(*options.config) : std::nullopt,
      options.profile);
  std::vector<std::filesystem::path> previous;
  for (const std::string& path : options.previous) previous.push_back(absolute(path));
  std::optional<std::vector<std::filesystem::path>> music;
  if (!options.music.empty()) {
    music.emplace();
    for (const std::string& track : options.music) music->push_back(absolute(track));
  }
  cinevola::create_movie_plan(absolute(options.input), absolute(options.output), questionnaire,
                              templates, config, previous, music);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app(
      "Cinevola plan tool: turns a memory map into a movie plan with the story template, "
      "the music's beat grid and the settings given.",
      "plan");
  PlanOptions options;
  add_options(app, options);
  return cinevola::run_tool(
      app, argc, argv,
      {cinevola::UsageLine::given("plan MAP PLAN [OPTIONS]"), "Decision maker error"}, [&] {
        plan(options);
        return 0;
      });
}
