/*
 * Builds the engine's command line from the shared stage option sets plus its own options and
 * validators, and parses an argument vector into EngineOptions, with default input and output
 * folders. From those options it then derives the output paths, the recipe layers, the list of
 * earlier plans and the text about the program's own profile choice. parse_command_line comes
 * first; every other function reads the EngineOptions it returns.
 */
#include "engine/command_line.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <ostream>

#include "base/data_folder.hpp"

namespace cinevola {
namespace {

constexpr const char* DESCRIPTION =
    "Cinevola engine: maps a folder of footage into memory_map.json, plans a film cut on the beat "
    "of the music into movie_plan.json, and renders it into an MP4, all in the output folder.\n"
    "The film's settings are kept as a recipe of layers in OUTPUT/recipe.json. The settings "
    "options (--profile, --config, --questionnaire, --template, --minutes, --protagonist, "
    "--protagonist-photo, --no-beauty, --no-faces) become layers over the defaults, and a run "
    "that changes the effective settings is kept as a new version of the recipe. --recipe runs "
    "the stored recipe instead (change it with the recipe tool). Without --profile, --config or "
    "--recipe the program chooses a profile by itself from the library.";

// These are the only values --stage accepts; any other is refused while parsing.
const std::vector<std::string> STAGE_CHOICES = {"all", "memory-map", "decision", "render"};

// "--minutes nan" parses as a number but is none.
const CLI::Validator FINITE_NUMBER(
    [](std::string& text) {
      // A value is refused when it does not read as a double, or when it reads as infinity or NaN;
      // for example, "inf" is refused as well as "nan".
      double value = 0;
      if (!CLI::detail::lexical_cast(text, value) || !std::isfinite(value)) {
        return std::string("Value " + text + " is not a finite number");
      }
      // An empty string tells CLI11 that the value passed.
      return std::string();
    },
    "");

// The film's name becomes part of file names in the output folder, so it is a name, not a path.
const CLI::Validator FILM_NAME(
    [](std::string& text) {
      // The limit counts bytes, so a name in a multibyte encoding reaches it with fewer
      // characters.
      constexpr std::size_t MAX_NAME = 200;
      // Only bytes below 0x20 and DEL count as control characters; the cast to unsigned char keeps
      // bytes from 0x80 up out of that range.
      const bool control = std::any_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
      });
      // The leading-dot rule refuses ".", ".." and hidden names, and the separator rule refuses
      // any name that reaches into a folder; for example, "../x" fails both tests.
      if (text.empty() || text.size() > MAX_NAME || control || text.starts_with('.') ||
          text.find_first_of("/\\") != std::string::npos) {
        return std::string("The name must be a plain file name of 1 to ") +
               std::to_string(MAX_NAME) + " characters, without folder separators or a leading dot";
      }
      return std::string();
    },
    "");

void add_options(CLI::App& app, EngineOptions& options) {
  app.add_option("--input", options.input, "Folder of source photos and videos")->type_name("PATH");
  app.add_option("--output", options.output, "Output folder for JSON and MP4")->type_name("PATH");
  add_music_option(app, options.music);
  add_plan_options(app, options.plan);
  app.add_flag("--recipe", options.recipe,
               "Use the current recipe stored in OUTPUT/recipe.json (see recipe) instead of the "
               "command line's settings");
  // An absent --minutes stays unset, and a given 0 is later treated as not given by
  // given_recipe_flags and command_line_layers.
  app.add_option("--minutes", options.minutes, "Target movie length in minutes")
      ->type_name("MINUTES")
      ->check(FINITE_NUMBER);
  app.add_option("--protagonist-photo", options.protagonist_photo,
                 "Photo of the person the story should favour (stays local)")
      ->type_name("PATH");
  app.add_option("--protagonist", options.protagonist,
                 "Person id (p1) or label (from --reference) the story should favour")
      ->type_name("PERSON");
  // The shared mapper option set takes its --workers help text from its caller, so the engine's
  // wording is given here.
  add_mapper_options(app, options.mapper,
                     "Parallel analysis processes for the memory map (0 = auto)");
  app.add_option("--stage", options.stage, "Run a single stage for debugging")
      ->type_name("STAGE")
      ->check(CLI::IsMember(STAGE_CHOICES));
  app.add_option("--name", options.name,
                 "Movie name; writes movie_plan_NAME.json and NAME.mp4 so several movies share "
                 "one memory map")
      ->type_name("NAME")
      ->check(FILM_NAME);
  app.add_flag("--avoid-used", options.avoid_used,
               "Do not reuse clips from the other movie_plan*.json files in the output folder");
  add_render_options(app, options.render);
}

// This is the same test as plan_options' file-local given(): a present but empty string counts as
// absent.
bool given(const std::optional<std::string>& text) {
  return text && !text->empty();
}

}  // namespace

ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments, std::ostream& out,
                                     std::ostream& err) {
  EngineOptions options;
  // The defaults are set before parsing, so an absent --input or --output keeps them and a given
  // one overwrites them.
  options.input = data_folder() / "testdata" / "Photos+Videos";
  options.output = default_output_folder();

  CLI::App app(DESCRIPTION, "cinevola --pipeline");
  // The formatter is kept in a local pointer so the usage printed on a parse error uses the same
  // 36-column layout as help.
  auto formatter = std::make_shared<CLI::Formatter>();
  formatter->column_width(36);
  app.formatter(formatter);
  add_options(app, options);

  // CLI11 takes a vector of arguments last one first.
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    out << app.help() << std::flush;
    // No options and status 0 tell the caller to stop after help without running anything.
    return {std::nullopt, 0};
  } catch (const CLI::ParseError& error) {
    err << formatter->make_usage(&app, app.get_name()) << "Error: " << error.what()
        << "\nRun with --help for more information.\n"
        << std::flush;
    return {std::nullopt, 2};
  }
  return {std::move(options), 0};
}

EnginePaths derive_paths(const EngineOptions& options) {
  EnginePaths paths;
  // Making the path absolute and normal means "out" and "./out/../out" give the same folder, and
  // earlier_plans compares plan paths built on it.
  paths.output_folder = std::filesystem::absolute(options.output).lexically_normal();
  paths.memory_map = paths.output_folder / "memory_map.json";
  // For example, --name trip gives movie_plan_trip.json and trip.mp4, and with --draft
  // trip_draft.mp4; without a name the files are movie_plan.json and vacation_movie.mp4. The plan
  // name never takes "_draft", so a draft and a full render read the same plan.
  paths.movie_plan = paths.output_folder /
                     (options.name ? "movie_plan_" + *options.name + ".json" : "movie_plan.json");
  std::string film_stem = options.name ? *options.name : "vacation_movie";
  if (options.render.draft) film_stem += "_draft";
  paths.film = paths.output_folder / (film_stem + ".mp4");
  paths.recipe_history = paths.output_folder / "recipe.json";
  return paths;
}

std::vector<std::string> given_recipe_flags(const EngineOptions& options) {
  std::vector<std::string> flags;
  // note appends a flag only when it is given, so the order of the calls below fixes the order of
  // the list.
  const auto note = [&](bool is_given, const char* flag) {
    if (is_given) flags.emplace_back(flag);
  };
  note(given(options.plan.profile), "profile");
  note(given(options.plan.config), "config");
  note(given(options.plan.questionnaire), "questionnaire");
  note(given(options.plan.template_name), "template");
  // --minutes 0 counts as not given, just as an empty string does for the text options.
  note(options.minutes && *options.minutes != 0.0, "minutes");
  note(given(options.protagonist), "protagonist");
  note(given(options.protagonist_photo), "protagonist-photo");
  note(options.mapper.no_beauty, "no-beauty");
  note(options.mapper.no_faces, "no-faces");
  return flags;
}

Json command_line_layers(const EngineOptions& options, Json questionnaire, Json wanted) {
  // Null inputs become empty objects so keys can be set in them below.
  if (questionnaire.is_null()) questionnaire = Json::object();
  if (options.minutes && *options.minutes != 0.0) {
    questionnaire["movie_length_minutes"] = *options.minutes;
  }
  // The photo's answer is the reference label "protagonist". An explicit --protagonist is written
  // afterwards and wins when both are given.
  if (options.protagonist_photo) questionnaire["protagonist"] = "protagonist";
  if (options.protagonist) questionnaire["protagonist"] = *options.protagonist;

  if (wanted.is_null()) wanted = Json::object();
  const Json settings = mapper_settings(options.mapper);
  // Mapper switches are written over the --config parameters, so --no-faces sets
  // mapper.faces.enabled to false even when the config file set it to true.
  for (const auto& [path, value] : settings.items()) wanted[path] = value;
  return plan_layers(options.plan, std::move(questionnaire), std::move(wanted));
}

Json recipe_of(const Json& layers) {
  return {{"schema_version", 1}, {"layers", layers}};
}

bool chooses_by_itself(const EngineOptions& options) {
  // --recipe forbids choosing even without --profile or --config, and only a non-empty --profile
  // or --config counts as naming settings.
  return !options.recipe && !names_settings(options.plan);
}

std::string proposal_reason(const EngineOptions& options) {
  return names_settings(options.plan) ? "command line"
                                      : "command line, with the program's own choice";
}

std::string chose_by_itself_line(const Json& auto_layer) {
  // For example, a layer with profile "fun", set {"decision.template":"x"} and note "auto: calm
  // footage" gives "Chose by itself: profile fun, template x (calm footage)". A missing profile
  // leaves the name empty, and a non-string template is left out.
  std::string line = "Chose by itself: profile " + auto_layer.value("profile", "");
  const Json set = auto_layer.value("set", Json::object());
  if (const auto chosen = set.find("decision.template");
      chosen != set.end() && chosen->is_string()) {
    line += ", template " + chosen->get<std::string>();
  }
  const std::string note = auto_layer.value("note", "");
  const std::size_t reason = note.find(": ");
  // Only the text after the first ": " is kept; a note without one is shown whole, and a missing
  // note gives "()".
  line += " (" + (reason == std::string::npos ? note : note.substr(reason + 2)) + ")";
  return line;
}

std::vector<std::filesystem::path> earlier_plans(const EngineOptions& options,
                                                 const EnginePaths& paths) {
  std::vector<std::filesystem::path> plans;
  // --previous paths keep the order given and are not checked for existence here.
  for (const std::string& previous : options.plan.previous) {
    plans.push_back(std::filesystem::absolute(previous).lexically_normal());
  }
  if (!options.avoid_used) return plans;
  std::vector<std::filesystem::path> used;
  for (const auto& entry : std::filesystem::directory_iterator(paths.output_folder)) {
    const std::string name = entry.path().filename().string();
    // The length test keeps the "movie_plan" prefix and ".json" suffix from overlapping, so the
    // shortest match is movie_plan.json itself; movie_plan_trip.json also matches.
    const bool is_plan = name.size() >= std::string_view("movie_plan.json").size() &&
                         name.starts_with("movie_plan") && name.ends_with(".json");
    // This run's own plan is left out by comparing against paths.movie_plan, which was built on
    // the same normalised folder as the listed entries.
    if (is_plan && entry.path() != paths.movie_plan) used.push_back(entry.path());
  }
  // Directory listing order is unspecified, so the found plans are sorted for a stable order after
  // the --previous ones. A plan named by --previous and also found in the folder appears twice.
  std::sort(used.begin(), used.end());
  plans.insert(plans.end(), used.begin(), used.end());
  return plans;
}

}  // namespace cinevola
