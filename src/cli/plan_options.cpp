/*
 * Registers the plan stage's options and turns them into recipe inputs. The named files are read
 * as JSON objects through read_object_file, and the --config file is version-checked and flattened
 * against the program's manifest into dotted paths. plan_layers assembles the questionnaire and
 * the wanted parameters into basic and advanced layers. The readers only make sense after parsing
 * has filled PlanOptions, and each gives an empty or null value when its option is absent.
 */
#include "cli/plan_options.hpp"

#include <CLI/CLI.hpp>
#include <filesystem>

#include "base/failure.hpp"
#include "settings/parameter_manifest.hpp"
#include "settings/scoring_config.hpp"

namespace cinevola {
namespace {

// The path is made absolute before reading, but the error names the option and the path as
// written. A null document becomes an empty object, while an array, string or number raises
// DOCUMENT_INVALID.
Json read_object_file(const std::string& written_path, const char* option) {
  Json document = read_settings_file(std::filesystem::absolute(written_path));
  if (document.is_null()) return Json::object();
  if (!document.is_object()) {
    throw EngineFailure(
        FailureCode::DOCUMENT_INVALID,
        std::string(option) + " file " + written_path + " must contain a JSON object");
  }
  return document;
}

// An option given as an empty string counts as absent, so --profile "" names no settings.
bool given(const std::optional<std::string>& text) {
  return text && !text->empty();
}

}  // namespace

// expected(1, expected_max_vector_size) lets one --music take one or more paths after it.
void add_music_option(CLI::App& app, std::optional<std::vector<std::string>>& music) {
  app.add_option("--music", music,
                 "Optional background music track(s), played in order with crossfades")
      ->type_name("PATH")
      ->expected(1, CLI::detail::expected_max_vector_size);
}

void add_plan_options(CLI::App& app, PlanOptions& options) {
  app.add_option("--questionnaire", options.questionnaire, "Optional questionnaire JSON")
      ->type_name("PATH");
  app.add_option("--templates", options.templates, "Optional templates JSON")->type_name("PATH");
  app.add_option("--config", options.config, "Optional scoring_config JSON (see: scoring_config)")
      ->type_name("PATH");
  app.add_option("--profile", options.profile,
                 "Named preset from profiles/ (e.g. fun, peaceful) or a profile JSON path; without "
                 "it (and without --config or --recipe) the program chooses from the library")
      ->type_name("NAME");
  app.add_option("--template", options.template_name,
                 "Story template from templates/ (default: the profile's template)")
      ->type_name("NAME");
  // TakeAll with expected(1) keeps every repetition of --previous, one path each, in the order
  // given.
  app.add_option("--previous", options.previous,
                 "Earlier movie plan whose clips must not be reused (repeatable)")
      ->type_name("PLAN")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

bool names_settings(const PlanOptions& options) {
  return given(options.profile) || given(options.config);
}

Json questionnaire_file(const PlanOptions& options) {
  return options.questionnaire ? read_object_file(*options.questionnaire, "--questionnaire")
                               : Json::object();
}

Json config_file_parameters(const PlanOptions& options) {
  if (!options.config) return Json::object();
  const Json config_file = read_object_file(*options.config, "--config");
  // The version is checked on the raw file before flattening, and the file is reported by its bare
  // name.
  check_config_version(config_file, std::filesystem::path(*options.config).filename().string());
  return flatten_override(*ConfigSource::program().manifest, config_file);
}

Json templates_file(const PlanOptions& options) {
  // Unlike the other readers, an absent --templates gives JSON null rather than an empty object.
  return options.templates ? read_object_file(*options.templates, "--templates") : Json();
}

Json plan_layers(const PlanOptions& options, Json questionnaire, Json wanted) {
  // --template overwrites any "template" answer from the questionnaire file.
  if (options.template_name) questionnaire["template"] = *options.template_name;
  Json layers = Json::array();
  // This tests whether --profile is present, not given(), so even an empty --profile makes a basic
  // layer. For example, --profile fun with no questionnaire gives {"name":"basic","note":"command
  // line","profile":"fun"}.
  if (options.profile || !questionnaire.empty()) {
    Json basic = {{"name", "basic"}, {"note", "command line"}};
    if (options.profile) basic["profile"] = *options.profile;
    if (!questionnaire.empty()) basic["questionnaire"] = std::move(questionnaire);
    layers.push_back(std::move(basic));
  }
  // The advanced layer always comes after the basic one in the array, and it is left out when no
  // parameter is wanted.
  if (!wanted.empty()) {
    layers.push_back({{"name", "advanced"},
                      {"note", "config file and command-line switches"},
                      {"set", std::move(wanted)}});
  }
  return layers;
}

}  // namespace cinevola
