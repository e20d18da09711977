#pragma once

// The engine's command line: its options, the paths derived from them, and the recipe layers
// that the settings options become.

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "base/json_io.hpp"
#include "cli/mapper_options.hpp"
#include "cli/plan_options.hpp"
#include "cli/render_options.hpp"

namespace cinevola {

struct EngineOptions {
  std::filesystem::path input;
  std::filesystem::path output;
  std::optional<std::vector<std::string>> music;
  PlanOptions plan;
  bool recipe = false;
  std::optional<double> minutes;
  std::optional<std::string> protagonist_photo;
  std::optional<std::string> protagonist;
  MapperOptions mapper;
  std::string stage = "all";
  std::optional<std::string> name;
  bool avoid_used = false;
  RenderOptions render;
};

// Either options to run with, or the exit status of a command line that ends the process
// (0 after --help, 2 when malformed).
struct ParsedCommandLine {
  std::optional<EngineOptions> options;
  int exit_status = 0;
};

// Parses the engine's arguments (without the program name). Help goes to `out`; the usage and
// the problem of a malformed command line go to `err`.
ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments, std::ostream& out,
                                     std::ostream& err);

struct EnginePaths {
  std::filesystem::path output_folder;  // absolute
  std::filesystem::path memory_map;
  std::filesystem::path movie_plan;
  std::filesystem::path film;
  std::filesystem::path recipe_history;
};

EnginePaths derive_paths(const EngineOptions& options);

// The recipe flags that were given (present and not zero or empty), without their leading
// hyphens, in the order of the recipe-flag list.
std::vector<std::string> given_recipe_flags(const EngineOptions& options);

// The layers the command line's settings options make. `questionnaire` is the --questionnaire
// file's object (empty without one); `wanted` holds the --config file's parameters as dotted
// paths (empty without one).
Json command_line_layers(const EngineOptions& options, Json questionnaire, Json wanted);

// {"schema_version": 1, "layers": LAYERS}
Json recipe_of(const Json& layers);

// Whether the program may choose a profile by itself: no --recipe, --profile or --config.
bool chooses_by_itself(const EngineOptions& options);

// Why the run's recipe is offered to the recipe store.
std::string proposal_reason(const EngineOptions& options);

// The line printed when the program chose a profile by itself, from the chooser's layer.
std::string chose_by_itself_line(const Json& auto_layer);

// The plans whose clips this run must not reuse: the --previous paths made absolute, then with
// --avoid-used every movie_plan*.json of the output folder except this run's own, by path.
std::vector<std::filesystem::path> earlier_plans(const EngineOptions& options,
                                                 const EnginePaths& paths);

}  // namespace cinevola
