#pragma once

// The plan stage: reads the memory map and the earlier plans, adapts the configuration to the
// map, runs the planner stages in their fixed order on one context, validates the plan and
// writes it.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json_io.hpp"
#include "planner/context.hpp"
#include "settings/movie_plan.hpp"

namespace cinevola {

// Raised when the planner's behaviour changes on purpose.
inline constexpr long long PIPELINE_VERSION = 2;
inline constexpr long long PLAN_SCHEMA_VERSION = 5;
// A film within this share of the length asked has that length; one shorter than that lacked
// the usable footage, and the plan stage says so.
inline constexpr double LENGTH_TOLERANCE_SHARE = 0.02;

// Chapter names when neither the templates nor a style give any.
inline const std::vector<std::string> CHAPTERS = {"Journey",    "Arrival",    "Exploration",
                                                  "Highlights", "Reflection", "Farewell"};
// The style (chapter set) and the film's length in minutes when the questionnaire names none.
inline constexpr const char* DEFAULT_STYLE = "family";
inline constexpr long long DEFAULT_MOVIE_MINUTES = 2;
// Used when no questionnaire, or an empty one, is given.
const Json& default_questionnaire();
// The chapters-per-style map used when none is given.
const Json& default_templates();

struct TemplateSetup {
  std::string style;
  std::string template_name;  // empty without a story template
  double target_seconds = 0.0;
};

// Sets the chapter names, the story template, the beat grid, the slot definitions and the
// template's photo settings on the context.
TemplateSetup setup_template(PlanContext& ctx, const Json& templates);

// 16 hexadecimal digits naming the requested decision settings, the questionnaire and the
// music the plan is made with.
std::string recipe_hash(const Json& decision_config, const Json& questionnaire,
                        const std::optional<std::vector<std::filesystem::path>>& music_paths);

// The time ranges the earlier plans use, by source path.
UsedRanges used_ranges(const std::vector<std::filesystem::path>& plans);

// The labels of people_local.json beside the map; empty when there is none.
LocalLabels local_labels(const std::filesystem::path& memory_map_path);

// The plan; raises on failure. `config` null means the default configuration,
// `questionnaire` null or empty the default questionnaire, `templates` null the default styles.
// The film's length asked includes the `card_seconds` of the cards the render adds after the
// clips.
MoviePlan plan_movie(const Json& memory_map, const Json& questionnaire, const Json& templates,
                     const Json& config, const UsedRanges& used, const LocalLabels& labels_local,
                     const std::optional<std::vector<std::filesystem::path>>& music_paths,
                     const Json& recipe, double card_seconds);

// Reads the map, plans, writes the plan and prints its summary lines, with one more when the
// usable footage cannot fill the film's length; returns the plan's path.
std::filesystem::path create_movie_plan(
    const std::filesystem::path& memory_map_path, const std::filesystem::path& output_path,
    const Json& questionnaire = Json(), const Json& templates = Json(), const Json& config = Json(),
    const std::vector<std::filesystem::path>& previous_plans = {},
    const std::optional<std::vector<std::filesystem::path>>& music_paths = std::nullopt,
    const Json& recipe = Json(), double card_seconds = 0.0);

}  // namespace cinevola
