#pragma once

// The plan stage's options, shared by the engine's command line and the plan tool: the files
// and names that describe the film, the earlier plans, and what they make of the recipe.

#include <optional>
#include <string>
#include <vector>

#include "base/json_io.hpp"

namespace CLI {
class App;
}

namespace cinevola {

struct PlanOptions {
  std::optional<std::string> questionnaire;
  std::optional<std::string> templates;
  std::optional<std::string> config;
  std::optional<std::string> profile;
  std::optional<std::string> template_name;
  std::vector<std::string> previous;
};

// Adds --music: one or more tracks, played in order. The plan lays its clips on their beats and
// the render mixes them, so both take the same option.
void add_music_option(CLI::App& app, std::optional<std::vector<std::string>>& music);

// Adds --questionnaire, --templates, --config, --profile, --template and --previous.
void add_plan_options(CLI::App& app, PlanOptions& options);

// Whether --profile or --config names the film's settings; without either the program may
// choose a profile by itself.
bool names_settings(const PlanOptions& options);

// The files the options name hold JSON objects; a file holding `null` counts as an empty one,
// any other value is refused (document_invalid).

// The --questionnaire file's object, empty without the option.
Json questionnaire_file(const PlanOptions& options);

// The --config file's parameters as dotted paths, empty without the option. Keys the manifest
// does not know stay under their dotted path, for resolving to refuse.
Json config_file_parameters(const PlanOptions& options);

// The --templates file's object, null without the option.
Json templates_file(const PlanOptions& options);

// The recipe layers of the plan's options: a basic layer with --profile and the questionnaire
// (with --template as its "template" answer) when either is there, then an advanced layer with
// the wanted parameters when there are any. May be empty.
Json plan_layers(const PlanOptions& options, Json questionnaire, Json wanted);

}  // namespace cinevola
