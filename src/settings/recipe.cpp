/*
 * Turns a recipe, a JSON list of named layers, into one checked configuration, and keeps an
 * add-only history of recipes in a file. resolve first refuses unknown fields and out-of-order
 * layers. It then lays each layer's profile and parameters over the defaults in turn, recording
 * what each layer changed, and checks the finished configuration last. diff compares two
 * resolutions parameter by parameter, then answer by answer. RecipeStore reads the history once;
 * each propose resolves the new recipe, diffs it against the current one, and writes a new version
 * only when something changed in effect.
 */
#include "settings/recipe.hpp"

#include <algorithm>
#include <set>

#include "base/json_paths.hpp"
#include "base/text.hpp"
#include "settings/contracts.hpp"

namespace cinevola {
namespace {

// Indexed by the RecipeCode value, so the entries must stay in the enum's order.
constexpr std::array<std::string_view, 8> CODE_VALUES = {
    "unknown_parameter", "wrong_tier",    "layer_order",     "too_many_changes",
    "ineffective",       "invalid_value", "unknown_version", "unknown_field",
};

// Example: WRONG_TIER with path "decision.template" gives "[wrong_tier] decision.template: ...";
// an empty path is shown as "recipe".
std::string error_text(RecipeCode code, const std::string& path, const std::string& message) {
  return "[" + std::string(recipe_code_value(code)) + "] " + (path.empty() ? "recipe" : path) +
         ": " + message;
}

// A name missing from RECIPE_LAYERS gets the position one past the last layer.
std::size_t layer_position(const std::string& name) {
  const auto found =
      std::find(contracts::RECIPE_LAYERS.begin(), contracts::RECIPE_LAYERS.end(), name);
  return static_cast<std::size_t>(found - contracts::RECIPE_LAYERS.begin());
}

// A layer name that SETTABLE_TIERS lacks may set nothing.
bool may_set(const std::string& layer, const std::string& tier) {
  for (const auto& [name, tiers] : SETTABLE_TIERS) {
    if (name == layer) return std::find(tiers.begin(), tiers.end(), tier) != tiers.end();
  }
  return false;
}

// Only a lowercase first vowel counts: "advanced" gives "an advanced", "basic" gives "a basic".
std::string with_article(const std::string& word) {
  const bool vowel =
      !word.empty() && std::string_view("aeiou").find(word.front()) != std::string_view::npos;
  return (vowel ? "an " : "a ") + word;
}

// Equal as settings: maps compare by their entries whatever their order.
bool same_in_effect(const Json& a, const Json& b) {
  // Objects match when they have the same key count and every key of a has an equal value in b.
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    for (const auto& item : a.items()) {
      const auto other = b.find(item.key());
      if (other == b.end() || !same_in_effect(item.value(), *other)) return false;
    }
    return true;
  }
  // Arrays compare element by element in order, recursing, so the order of list items does matter.
  if (a.is_array() && b.is_array()) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same_in_effect);
  }
  return a == b;
}

// The recipe's error for a bad setting: the setting's path, then what is wrong with it.
RecipeError setting_error(RecipeCode code, const InvalidValue& error) {
  const std::optional<SettingFault>& fault = error.setting_fault();
  // An error without a setting fault keeps its whole text and gets the empty path, which
  // error_text shows as "recipe".
  if (!fault) return RecipeError(code, "", error.what());
  return RecipeError(code, fault->path, fault->detail);
}

const Json& value_or_null(const Json& object, const std::string& key) {
  // A single static null, so the reference returned for a missing key stays valid after the call.
  static const Json NONE;
  const auto found = object.find(key);
  return found == object.end() ? NONE : *found;
}

Json change(const std::string& path, const Json& from, const Json& to) {
  return {{"path", path}, {"from", from}, {"to", to}};
}

[[noreturn]] void damaged_history(const std::filesystem::path& file, const std::string& problem) {
  throw EngineFailure(FailureCode::DOCUMENT_INVALID,
                      "the recipe history " + file.filename().string() + " is damaged: " + problem);
}

// A stored version must have an integer id, a string reason and an object recipe; any other fields
// are not looked at.
bool is_stored_version(const Json& version) {
  return version.is_object() && version.contains("id") && version["id"].is_number_integer() &&
         version.contains("reason") && version["reason"].is_string() &&
         version.contains("recipe") && version["recipe"].is_object();
}

}  // namespace

std::string_view recipe_code_value(RecipeCode code) {
  // Relies on CODE_VALUES following the enum's order.
  return CODE_VALUES[static_cast<std::size_t>(code)];
}

RecipeError::RecipeError(RecipeCode code, std::string path, std::string message)
    : InvalidValue(error_text(code, path, message)),
      code_(code),
      path_(std::move(path)),
      message_(std::move(message)) {}

namespace {

// Longest film, in minutes, a recipe may ask for.
constexpr long long MAX_MOVIE_MINUTES = 600;
// Longest story template name: a file name.
constexpr std::size_t MAX_TEMPLATE_NAME = 255;

// Template names name files in the templates folder; a path could reach any file.
void check_template_name(const Json& name, const std::string& path) {
  // A template that is not a string is left to the type checks; only the text of a name is checked
  // here.
  if (!name.is_string()) return;
  const std::string& text = name.get_ref<const std::string&>();
  // Bytes below 0x20 and DEL count as control characters.
  const bool control = std::any_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
  // The length is counted in bytes. "." and ".." and any slash or backslash are refused, so the
  // name can only pick a file directly in the templates folder.
  if (text.size() > MAX_TEMPLATE_NAME || control || text == "." || text == ".." ||
      text.find_first_of("/\\") != std::string::npos) {
    throw RecipeError(RecipeCode::INVALID_VALUE, path,
                      "must be the name of a story template (at most " +
                          std::to_string(MAX_TEMPLATE_NAME) +
                          " characters, no folder separators), not a path");
  }
}

void check_answers(const Resolved& resolved) {
  const Json& minutes = value_or_null(resolved.questionnaire, "movie_length_minutes");
  // Only a number is bounded here: 0 and 600.5 are refused, 600 is accepted.
  if (minutes.is_number() && !(minutes.get<double>() > 0.0 &&
                               minutes.get<double>() <= static_cast<double>(MAX_MOVIE_MINUTES))) {
    throw RecipeError(
        RecipeCode::INVALID_VALUE, "questionnaire.movie_length_minutes",
        "must be above 0 and at most " + std::to_string(MAX_MOVIE_MINUTES) + " minutes");
  }
  check_template_name(value_or_null(resolved.questionnaire, "template"), "questionnaire.template");
  check_template_name(get_path(resolved.config, "decision.template"), "decision.template");
}

}  // namespace

Json empty_recipe() {
  return {{"schema_version", 1}, {"layers", Json::array()}};
}

namespace {

// The recipe's layers; anything the recipe contract does not know is refused.
Json known_layers(const Json& recipe) {
  const contracts::Sanitized sanitized = contracts::RECIPE.sanitize(recipe);
  // Only the first flag is reported, with its path, so a recipe with several unknown fields is
  // corrected one at a time.
  if (!sanitized.flags.empty()) {
    const contracts::Flag& flag = sanitized.flags.front();
    throw RecipeError(RecipeCode::UNKNOWN_FIELD, flag.path,
                      "is not part of a recipe (" + std::string(contracts::code_value(flag.code)) +
                          "); a recipe is a request, so what the program does not know is "
                          "refused instead of ignored");
  }
  // Layers come from the sanitized document rather than the raw recipe.
  return sanitized.document.at("layers");
}

void check_layer_order(const Json& layers) {
  // Equal positions pass, so a layer name may repeat next to itself: auto, basic, basic, patch is
  // accepted, while basic then auto is refused.
  std::size_t previous_position = 0;
  for (const Json& layer : layers) {
    const std::size_t position = layer_position(layer.at("name").get<std::string>());
    if (position < previous_position) {
      throw RecipeError(RecipeCode::LAYER_ORDER, "layers",
                        "layers must come in the order auto, basic, medium, advanced, patch "
                        "(later layers override earlier ones)");
    }
    previous_position = position;
  }
}

// Runs a merge, reporting a bad value as the layer's.
template <typename Merge>
void merge_in_layer(const std::string& where, const Merge& merge) {
  try {
    merge();
  } catch (const InvalidValue& error) {
    throw RecipeError(RecipeCode::INVALID_VALUE, where, error.what());
  }
}

// A patch is refused for its size before any of its parameters is looked at.
void check_patch_size(const std::string& name, const std::string& where, const Json& set) {
  // Only the patch layer is bounded: 12 paths pass and 13 are refused, before any path is looked
  // up.
  if (name == "patch" && set.size() > MAX_PATCH_PATHS) {
    throw RecipeError(RecipeCode::TOO_MANY_CHANGES, where + ".set",
                      "a patch may change at most " + std::to_string(MAX_PATCH_PATHS) +
                          " parameters, this one changes " + std::to_string(set.size()) +
                          "; split it");
  }
}

// Lays the layer's parameters over the configuration; returns the paths it sets.
std::set<std::string> apply_parameters(const std::string& name, const std::string& where,
                                       const Json& set, const ConfigSource& source, Json& config) {
  std::set<std::string> paths;
  for (const auto& item : set.items()) {
    const std::string& path = item.key();
    // The checks run in order: the path must be in the manifest, then the layer must be allowed
    // its tier, then the value must merge.
    const Json* entry = source.manifest->find(path);
    if (!entry) {
      throw RecipeError(RecipeCode::UNKNOWN_PARAMETER, path,
                        "is not a parameter (see docs/parameters.md)");
    }
    const std::string tier = entry->at("tier").get<std::string>();
    if (!may_set(name, tier)) {
      throw RecipeError(
          RecipeCode::WRONG_TIER, path,
          "is " + with_article(tier) + " parameter, which the " + name + " layer may not set");
    }
    // Each path becomes a nested partial object (for example "a.b" becomes {"a": {"b": value}}),
    // so merge_config checks its keys and its kind like any partial configuration.
    merge_in_layer(where, [&] {
      Json partial = Json::object();
      set_path(partial, path, item.value());
      config = merge_config(config, partial, source.free_form_keys);
    });
    paths.insert(path);
  }
  return paths;
}

// The layer's entry in the resolution's summary: its name, note and every path it changed,
// in effect or by setting it, then the questionnaire keys it answered.
Json layer_summary(const Json& layer, std::set<std::string> paths, const Json& before,
                   const Json& after, const Manifest& manifest) {
  // Adds every manifest path whose value differs in effect, which catches what the layer's profile
  // changed; a path the layer set to its existing value still stays listed.
  for (const std::string& path : manifest.paths) {
    if (!same_in_effect(get_path(before, path), get_path(after, path))) paths.insert(path);
  }
  // Both sets are sorted, so the summary lists the parameter paths alphabetically, then the sorted
  // questionnaire keys.
  Json summary_paths = paths;
  std::set<std::string> answered;
  const Json answers = layer.value("questionnaire", Json::object());
  for (const auto& answer : answers.items()) answered.insert(answer.key());
  for (const std::string& key : answered) summary_paths.push_back("questionnaire." + key);
  const Json& note = value_or_null(layer, "note");
  return {{"name", layer.at("name")},
          {"note", note.is_string() ? note : Json("")},
          {"paths", std::move(summary_paths)}};
}

// Lays one layer (the `number`th) over the resolution so far; the paths it sets explicitly are
// added to `explicit_set`.
void apply_layer(const Json& layer, std::size_t number, const ConfigSource& source,
                 Resolved& resolved, std::set<std::string>& explicit_set) {
  const std::string where = "layers[" + std::to_string(number) + "]";
  const std::string name = layer.at("name").get<std::string>();
  // Copied before the profile is merged, so the summary sees both the profile's changes and those
  // of the set parameters.
  const Json before = resolved.config;
  const Json set = layer.value("set", Json::object());
  check_patch_size(name, where, set);

  // The profile goes in first and the layer's own set parameters override it; an empty profile
  // name loads nothing.
  const Json& profile = value_or_null(layer, "profile");
  if (profile.is_string() && !profile.get_ref<const std::string&>().empty()) {
    merge_in_layer(where, [&] {
      resolved.config = merge_config(
          resolved.config, load_profile(profile.get<std::string>(), source), source.free_form_keys);
    });
  }
  const std::set<std::string> paths = apply_parameters(name, where, set, source, resolved.config);
  // The auto layer's paths are kept out of explicit_set, so reject_ineffective receives only the
  // settings that the other layers asked for.
  if (name != "auto") explicit_set.insert(paths.begin(), paths.end());

  const Json answers = layer.value("questionnaire", Json::object());
  // A later layer's answer replaces an earlier one under the same key as a whole value, without
  // merging.
  for (const auto& answer : answers.items()) resolved.questionnaire[answer.key()] = answer.value();
  resolved.layers.push_back(layer_summary(layer, paths, before, resolved.config, *source.manifest));
}

// The checks of the whole configuration once every layer is laid, as recipe errors.
void check_resolved_config(const Manifest& manifest, Resolved& resolved,
                           const std::set<std::string>& explicit_set) {
  try {
    // Checked on the merged configuration before neutralise changes it, then validated after;
    // load_config uses the same order.
    reject_ineffective(manifest, resolved.config, explicit_set);
  } catch (const InvalidValue& error) {
    throw setting_error(RecipeCode::INEFFECTIVE, error);
  }
  neutralise(manifest, resolved.config);
  try {
    validate_config(manifest, resolved.config);
  } catch (const InvalidValue& error) {
    throw setting_error(RecipeCode::INVALID_VALUE, error);
  }
  check_answers(resolved);
}

}  // namespace

Resolved resolve(const Json& recipe, const ConfigSource& source) {
  const Json layers = known_layers(recipe);
  check_layer_order(layers);

  Resolved resolved;
  resolved.config = source.default_config;
  resolved.questionnaire = Json::object();
  std::set<std::string> explicit_set;
  std::size_t number = 0;
  // Pre-incremented, so the first layer is reported as "layers[1]".
  for (const Json& layer : layers) apply_layer(layer, ++number, source, resolved, explicit_set);
  check_resolved_config(*source.manifest, resolved, explicit_set);
  return resolved;
}

Json diff(const Resolved& old_recipe, const Resolved& new_recipe, const ConfigSource& source) {
  Json changes = Json::array();
  for (const std::string& path : source.manifest->paths) {
    const Json& from = get_path(old_recipe.config, path);
    const Json& to = get_path(new_recipe.config, path);
    if (!same_in_effect(from, to)) changes.push_back(change(path, from, to));
  }
  // The union of both sides' keys, sorted; a key that one side lacks is compared as null.
  std::set<std::string> keys;
  for (const auto& answer : old_recipe.questionnaire.items()) keys.insert(answer.key());
  for (const auto& answer : new_recipe.questionnaire.items()) keys.insert(answer.key());
  for (const std::string& key : keys) {
    const Json& from = value_or_null(old_recipe.questionnaire, key);
    const Json& to = value_or_null(new_recipe.questionnaire, key);
    if (!same_in_effect(from, to)) changes.push_back(change("questionnaire." + key, from, to));
  }
  return changes;
}

RecipeStore::RecipeStore(std::filesystem::path file, ConfigSource source)
    : file_(std::move(file)), source_(std::move(source)) {
  std::error_code missing;
  // exists with an error code returns false on failure, so an unreadable location is treated like
  // a missing file and gives an empty history.
  if (!std::filesystem::exists(file_, missing)) return;
  const Json history = read_json_file(file_);
  if (!history.is_object()) damaged_history(file_, "it must be a JSON object");
  const auto version = history.find("schema_version");
  // Compared as a double, so 1 and 1.0 both pass; any other value, or no version at all, is
  // refused.
  if (version == history.end() || !version->is_number() ||
      version->get<double>() != static_cast<double>(STORE_VERSION)) {
    throw RecipeError(
        RecipeCode::UNKNOWN_VERSION, "schema_version",
        "the recipe history " + file_.filename().string() + " has an unsupported version");
  }
  const auto versions = history.find("versions");
  if (versions == history.end() || !versions->is_array() ||
      !std::all_of(versions->begin(), versions->end(), is_stored_version)) {
    damaged_history(file_, "\"versions\" must be a list of {\"id\", \"reason\", \"recipe\"}");
  }
  versions_.assign(versions->begin(), versions->end());
}

Json RecipeStore::current() const {
  return versions_.empty() ? empty_recipe() : versions_.back().at("recipe");
}

StoreResult RecipeStore::propose(const Json& recipe, const std::string& reason) {
  // Resolved before anything else, so a refused proposal throws before the history or the file is
  // touched.
  const Resolved proposed = resolve(recipe, source_);
  Json changes;
  // An empty history always keeps the proposal, even when it changes nothing against the defaults.
  bool changed = versions_.empty();
  try {
    changes = diff(resolve(current(), source_), proposed, source_);
  } catch (const InvalidValue&) {
    // A stored recipe that no longer resolves (a parameter or profile has gone) must not lock
    // the history: the proposal is kept, and described against the defaults.
    changes = diff(resolve(empty_recipe(), source_), proposed, source_);
    changed = true;
  }
  // When nothing changed in effect, the last version is returned with no write and no new id.
  if (changes.empty() && !changed) return {versions_.back(), std::move(changes)};

  std::vector<Json> versions = versions_;
  // Ids run 1, 2, 3... because versions are only appended; the reason is cut to
  // MAX_REASON_CHARACTERS characters.
  versions.push_back({{"id", static_cast<long long>(versions_.size()) + 1},
                      {"reason", std::string(utf8_head(reason, MAX_REASON_CHARACTERS))},
                      {"recipe", recipe}});
  // Saved before versions_ is replaced, so a failing write leaves the in-memory history as it was.
  save(versions);
  versions_ = std::move(versions);
  return {versions_.back(), std::move(changes)};
}

StoreResult RecipeStore::add_layer(const Json& layer, const std::string& reason) {
  Json recipe = current();
  // A recipe without a usable layers array starts a fresh one. The new layer goes last, so it must
  // be allowed after the current last layer: adding basic after patch fails with layer_order.
  if (!recipe.contains("layers") || !recipe["layers"].is_array()) recipe["layers"] = Json::array();
  recipe["layers"].push_back(layer);
  return propose(recipe, reason);
}

StoreResult RecipeStore::revert(long long id) {
  // A revert that resolves to the same configuration as the current recipe adds no version, as
  // with any unchanged proposal.
  const Json recipe = version(id, true).at("recipe");
  return propose(recipe, "revert to version " + std::to_string(id));
}

Json RecipeStore::diff_versions(long long from, long long to) const {
  const Json& older = version(from, false);
  const Json& newer = version(to, false);
  // Both recipes are resolved again on each call, so this throws if either no longer resolves
  // against the current source.
  return diff(resolve(older.at("recipe"), source_), resolve(newer.at("recipe"), source_), source_);
}

const Json& RecipeStore::version(long long id, bool with_range) const {
  for (const Json& stored : versions_) {
    // A linear search comparing each stored id with the number.
    if (stored.at("id") == id) return stored;
  }
  std::string message = "there is no such version";
  // Example with three versions: "[unknown_version] version 7: there is no such version (versions
  // 1 to 3)".
  if (with_range) message += " (versions 1 to " + std::to_string(versions_.size()) + ")";
  throw RecipeError(RecipeCode::UNKNOWN_VERSION, "version " + std::to_string(id), message);
}

void RecipeStore::save(const std::vector<Json>& versions) const {
  // Creates the missing parent folders first, so a new output folder can receive its first
  // history.
  if (file_.has_parent_path()) std::filesystem::create_directories(file_.parent_path());
  Json history = {{"schema_version", STORE_VERSION}, {"versions", Json::array()}};
  for (const Json& version : versions) history["versions"].push_back(version);
  write_json_file(file_, history, JSON_HISTORY);
}

}  // namespace cinevola
