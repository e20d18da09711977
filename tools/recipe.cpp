// The recipe tool: shows, patches, reverts and compares the recipe history of an output folder.

#include "settings/recipe.hpp"

#include <CLI/CLI.hpp>
#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/data_folder.hpp"
#include "base/files.hpp"
#include "base/json_io.hpp"
#include "base/output.hpp"
#include "base/text.hpp"
#include "cli/tool_main.hpp"

namespace {

using cinevola::Json;

constexpr const char* DESCRIPTION =
    "Cinevola recipe tool. A film's settings are a recipe: layers resolved in a fixed order "
    "over the defaults of the parameter manifest, a later layer winning over an earlier one.\n"
    "Layers, in their only allowed order: auto (the program's own choice of a profile; basic, "
    "medium and advanced parameters), basic (a profile, plain wishes and questionnaire answers; "
    "basic parameters), medium (a person's taste; basic and medium parameters), advanced (a "
    "config file or the command line; every tier, the only layer for internal speed and memory "
    "settings), patch (a correction after watching a draft; basic, medium and advanced "
    "parameters, at most 12 per patch).\n"
    "Each output folder keeps its recipe history in recipe.json. A new version is kept only when "
    "the settings change in effect; versions are never rewritten, and a revert adds an earlier "
    "recipe again as a new version.\n"
    "Commands: show (the current recipe), history (one line per version), patch LAYER (append "
    "the JSON object LAYER, named \"patch\" unless it names itself), revert ID (make version ID "
    "current again), diff A B (what changes in effect from version A to version B). See "
    "docs/parameters.md for the parameters and their tiers.";

// The name and help text of one subcommand.
struct Command {
  const char* name;
  const char* help;
};

// run treats any command other than show, history, patch and revert as diff, so each name here
// must match one of its branches.
constexpr std::array<Command, 5> COMMANDS = {{
    {"show", "Print the current recipe"},
    {"history", "Print one line per version"},
    {"patch", "Append the JSON object LAYER as a patch layer"},
    {"revert", "Make version ID current again"},
    {"diff", "Print what changes in effect from version A to version B"},
}};

// JSON as the tool prints it: one-space indentation, non-ASCII characters escaped.
constexpr cinevola::JsonStyle JSON_PRINTED{1, ",", ": ", true, false, true};

// The JSON text ends with a newline, which is dropped because print_line adds its own.
void print_json(const Json& value) {
  const std::string text = cinevola::to_json_text(value, JSON_PRINTED);
  // print_line ends the last line itself.
  cinevola::print_line(std::string_view(text).substr(0, text.size() - 1));
}

// The result of a store change printed as the new version's id and its list of changes.
Json store_result(const cinevola::StoreResult& result) {
  return {{"version", result.id()}, {"changes", result.changes}};
}

// Trims the text, then demands that from_chars reads all of what is left. " 7 " gives 7; "7a"
// stops before "a" and is rejected; "" and a number too large for long long are rejected too; "-3"
// passes as -3.
long long version_id(const std::string& text) {
  const std::string_view digits = cinevola::trim(text);
  long long id = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    throw cinevola::InvalidValue("a version id must be a whole number, got '" + text + "'");
  }
  return id;
}

// Demands exactly count arguments. "diff 1 2 3" fails with "diff takes only two version ids A and
// B, got 3 arguments"; too few names what is needed.
void expect_arguments(const std::string& command, const std::vector<std::string>& arguments,
                      std::size_t count, const char* shown) {
  if (arguments.size() < count) {
    throw cinevola::InvalidValue(command + " needs " + shown);
  }
  if (arguments.size() > count) {
    throw cinevola::InvalidValue(command + " takes only " + shown + ", got " +
                                 std::to_string(arguments.size()) + " arguments");
  }
}

void run(const std::string& command, const std::vector<std::string>& arguments,
         const std::filesystem::path& store_file) {
  // A change reads, changes and rewrites the history under the folder's lock, which a run of
  // the engine on the folder holds too; the history is replaced in one step, so reading needs
  // no lock.
  std::optional<cinevola::FolderLock> lock;
  // Only patch and revert write the history, so only they take the lock.
  if (command == "patch" || command == "revert") {
    // Made absolute first so a bare "recipe.json" gives the current folder, not an empty parent
    // path.
    const std::filesystem::path folder = std::filesystem::absolute(store_file).parent_path();
    std::filesystem::create_directories(folder);
    // The wait message goes to the error stream, leaving standard output to the JSON result alone.
    lock.emplace(folder, [&] {
      cinevola::print_error_line("Waiting for another run that uses " +
                                 cinevola::printable(folder.string()) + " to finish");
    });
  }
  // Built after the lock is taken, so a change reads the history while holding it.
  cinevola::RecipeStore store(store_file);
  if (command == "show") {
    expect_arguments(command, arguments, 0, "no arguments");
    print_json(store.current());
  } else if (command == "history") {
    expect_arguments(command, arguments, 0, "no arguments");
    for (const Json& version : store.versions()) {
      const Json& recipe = version.at("recipe");
      // A version whose recipe has no layers array counts as 0 layers.
      const std::size_t layers = recipe.contains("layers") ? recipe["layers"].size() : 0;
      cinevola::print_line(std::to_string(version.at("id").get<long long>()) + ": " +
                           version.at("reason").get<std::string>() + " (" + std::to_string(layers) +
                           " layers)");
    }
  } else if (command == "patch") {
    expect_arguments(command, arguments, 1, "one LAYER argument (a JSON object)");
    const Json given = cinevola::parse_json(arguments[0], "the patch layer");
    if (!given.is_object()) throw cinevola::InvalidValue("the patch layer must be a JSON object");
    // The layer starts named "patch" and the given keys are copied over it, so {"name": "fix",
    // "x": 1} becomes a layer named fix.
    Json layer = {{"name", "patch"}};
    for (const auto& item : given.items()) layer[item.key()] = item.value();
    print_json(store_result(store.add_layer(layer, "patch from the command line")));
  } else if (command == "revert") {
    expect_arguments(command, arguments, 1, "one version ID");
    print_json(store_result(store.revert(version_id(arguments[0]))));
  } else {
    expect_arguments(command, arguments, 2, "two version ids A and B");
    print_json(store.diff_versions(version_id(arguments[0]), version_id(arguments[1])));
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app(DESCRIPTION, "recipe");
  // Used when --store is not given.
  std::filesystem::path store_file = cinevola::default_output_folder() / "recipe.json";
  std::string command;
  std::vector<std::string> arguments;
  app.add_option("--store", store_file, "the project's recipe history")->type_name("FILE");
  // Exactly one subcommand must be given, so command is always set before run.
  app.require_subcommand(1);
  // Lets --store written after the subcommand still reach the main parser.
  app.fallthrough();
  for (const Command& each : COMMANDS) {
    CLI::App* subcommand = app.add_subcommand(each.name, each.help);
    // All subcommands share one arguments vector; since only one of them runs, it holds that
    // command's arguments alone.
    subcommand->add_option("arguments", arguments, "the command's arguments");
    // The name is captured by value, a pointer to a string literal that outlives main, and is
    // stored only when this subcommand is parsed.
    subcommand->callback([&command, name = each.name] { command = name; });
  }
  return cinevola::run_tool(app, argc, argv, {cinevola::UsageLine::from_options(), "Recipe error"},
                            [&] {
                              run(command, arguments, store_file);
                              return 0;
                            });
}
