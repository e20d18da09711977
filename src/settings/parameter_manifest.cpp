/*
 * Loads a manifest of settings parameters from a folder of topic files plus an optional rules
 * file, checks each entry's own shape and then every cross-reference, and caches up to four loaded
 * folders. Validation then uses the manifest against a whole configuration: each parameter's value
 * must match its entry, and each rule must hold across parameters. Other functions explain why a
 * parameter cannot act (a switch that is off, or an active_when condition that fails), reset such
 * parameters to their off_value, flatten override files into dotted paths, and refuse explicit
 * overrides that would have no effect.
 */
#include "settings/parameter_manifest.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <stdexcept>

#include "base/data_folder.hpp"
#include "base/json_paths.hpp"
#include "base/numbers.hpp"
#include "base/quoted_values.hpp"
#include "base/text.hpp"

namespace cinevola {
namespace {

// The cache keeps at most four folders; loading a fifth one drops the least recently used.
constexpr std::size_t CACHED_FOLDERS = 4;
// This file is skipped when topic files are gathered and is read on its own by load_rules.
constexpr const char* RULES_FILE = "rules.json";

// JSON for reasons: one line, ", " and ": " between items, every non-ASCII character escaped.
constexpr JsonStyle JSON_REASON{-1, ", ", ": ", true, false, false};

bool contains(const std::vector<std::string>& items, const std::string& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

// An empty array counts, because all_of holds on no items.
bool is_text_list(const Json& value) {
  return value.is_array() &&
         std::all_of(value.begin(), value.end(), [](const Json& item) { return item.is_string(); });
}

// NaN and infinities are refused even though JSON numbers can hold them after parsing.
bool is_finite_number(const Json& value) {
  return value.is_number() && std::isfinite(value.get<double>());
}

// A closed set as the messages write it: ('a', 'b').
std::string quoted_tuple(const std::vector<std::string>& items) {
  std::vector<std::string> quoted;
  for (const std::string& item : items) quoted.push_back(quoted_value(item));
  return "(" + join(quoted, ", ") + ")";
}

// A value as a plain part of a sentence: texts as they are, anything else as written in JSON.
std::string plain_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number()) return number_text(value);
  return to_json_text(value, JSON_ONE_LINE);
}

// null and every other type not listed count as false; 0, 0.0, "", [] and {} are false, and any
// other value of these types is true.
bool truthy(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return value.get<double>() != 0.0;
    case Json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !value.empty();
    default:
      return false;
  }
}

// An absent field is false. A present one goes through truthy, so a non-empty text or list also
// counts as set; lint relies on this for raise, lower and synonyms.
bool flag(const Json& entry, const char* field) {
  const auto found = entry.find(field);
  return found != entry.end() && truthy(*found);
}

const Json* field(const Json& entry, const char* name) {
  const auto found = entry.find(name);
  return found == entry.end() ? nullptr : &*found;
}

// "int" accepts only JSON integers, so 3.0 fails, while "float" accepts any finite number,
// integers included. An unknown type name matches nothing.
bool has_type(const std::string& type, const Json& value) {
  if (type == "int") return value.is_number_integer();  // booleans are not numbers here
  if (type == "float") return is_finite_number(value);
  if (type == "bool") return value.is_boolean();
  if (type == "str") return value.is_string();
  if (type == "list[str]") return is_text_list(value);
  if (type == "map[str->number]") {
    return value.is_object() && std::all_of(value.begin(), value.end(), is_finite_number);
  }
  if (type == "map[str->list[str]]") {
    return value.is_object() && std::all_of(value.begin(), value.end(), is_text_list);
  }
  return false;
}

bool is_whole_multiple(const Json& value, const Json& step) {
  if (value.is_number_integer() && step.is_number_integer()) {
    const std::int64_t divisor = step.get<std::int64_t>();
    return divisor == 0 || value.get<std::int64_t>() % divisor == 0;
  }
  const double divisor = step.get<double>();
  if (divisor == 0.0) return true;
  // Decimal steps are not exact in binary: 0.3 is a multiple of 0.1 within a rounding error.
  const double quotient = value.get<double>() / divisor;
  return std::fabs(quotient - round_half_even(quotient)) <
         1e-9 * std::max(1.0, std::fabs(quotient));
}

// What is wrong with a number, without its path ("must be at most 51").
std::optional<std::string> number_fault(const Json& entry, const Json& value) {
  // min is tested before max and max before multiple_of, so only the first fault is reported.
  // Example: with min 0 and min_exclusive true, the value 0 gives "must be greater than 0".
  const double number = value.get<double>();
  if (const Json* min = field(entry, "min")) {
    if (flag(entry, "min_exclusive")) {
      if (number <= min->get<double>()) return "must be greater than " + number_text(*min);
    } else if (number < min->get<double>()) {
      return "must be at least " + number_text(*min);
    }
  }
  if (const Json* max = field(entry, "max")) {
    if (flag(entry, "max_exclusive")) {
      if (number >= max->get<double>()) return "must be below " + number_text(*max);
    } else if (number > max->get<double>()) {
      return "must be at most " + number_text(*max);
    }
  }
  if (const Json* step = field(entry, "multiple_of")) {
    if (!is_whole_multiple(value, *step)) return "must be a multiple of " + number_text(*step);
  }
  return std::nullopt;
}

// For a text, item must be a substring; for a list, an equal element; for an object, a key. Any
// other value holds nothing.
bool holds_item(const Json& value, const Json& item) {
  if (value.is_string()) {
    return item.is_string() && value.get_ref<const std::string&>().find(
                                   item.get_ref<const std::string&>()) != std::string::npos;
  }
  if (value.is_array()) return std::find(value.begin(), value.end(), item) != value.end();
  if (value.is_object()) return item.is_string() && value.contains(item.get<std::string>());
  return false;
}

// Stops at the first value out of range, in iteration order, and then skips the sum test. Example:
// with value_min 0 and no value_max, {a: 0.2, b: -0.1} gives "values must be at least 0". An empty
// map sums to 0, so it fails sum_positive.
std::optional<std::string> map_fault(const Json& entry, const Json& value) {
  const Json* low = field(entry, "value_min");
  const Json* high = field(entry, "value_max");
  double sum = 0.0;
  for (const Json& item : value) {
    const double number = item.get<double>();
    sum += number;
    const bool too_low = low && number < low->get<double>();
    const bool too_high = high && number > high->get<double>();
    if (!too_low && !too_high) continue;
    if (low && high) {
      return "values must be between " + number_text(*low) + " and " + number_text(*high);
    }
    return too_low ? "values must be at least " + number_text(*low)
                   : "values must be at most " + number_text(*high);
  }
  if (flag(entry, "sum_positive") && !(sum > 0.0)) return "must have a positive sum";
  return std::nullopt;
}

std::string reason_json(const Json& value) {
  return to_json_text(value, JSON_REASON);
}

// ---- Entry checks ----

// The kinds of the optional fields that the checks and manuals rely on.
std::optional<std::string> field_shape_problem(const Json& entry) {
  // check_entry runs this before comparing min with max and before checking values, so the
  // get<double> and get<bool> calls there meet the expected kinds.
  for (const char* name : {"min", "max", "value_min", "value_max"}) {
    if (const Json* value = field(entry, name); value && !is_finite_number(*value)) {
      return std::string(name) + " must be a number";
    }
  }
  // A step must be above 0, so for entries that pass this check the zero-divisor branches of
  // is_whole_multiple are never reached.
  if (const Json* step = field(entry, "multiple_of");
      step && !(is_finite_number(*step) && step->get<double>() > 0.0)) {
    return "multiple_of must be a number above 0";
  }
  for (const char* name :
       {"min_exclusive", "max_exclusive", "non_empty", "sum_positive", "closed_keys"}) {
    if (const Json* value = field(entry, name); value && !value->is_boolean()) {
      return std::string(name) + " must be true or false";
    }
  }
  for (const char* name : {"depends_on", "implies", "conflicts_with", "synonyms"}) {
    if (const Json* value = field(entry, name); value && !is_text_list(*value)) {
      return std::string(name) + " must be a list of texts";
    }
  }
  for (const char* name : {"effect", "unit", "raise", "lower", "time_effect", "risks"}) {
    if (const Json* value = field(entry, name); value && !value->is_string()) {
      return std::string(name) + " must be a text";
    }
  }
  if (const Json* values = field(entry, "enum"); values && !values->is_array()) {
    return "enum must be a list";
  }
  // A list means the parameter named by the key must hold one of the listed values. A text is a
  // marker meaning that parameter must be truthy; inactive_reason_of reads both forms this way.
  if (const Json* conditions = field(entry, "active_when")) {
    if (!conditions->is_object()) return "active_when must be an object";
    for (const Json& condition : *conditions) {
      if (!condition.is_array() && !condition.is_string()) {
        return "active_when must map each path to a list of values or a marker text";
      }
    }
  }
  return std::nullopt;
}

// A path needs at least two parts, a known section first, and no empty part anywhere.
bool is_parameter_path(const Json& path) {
  if (!path.is_string()) return false;
  const std::vector<std::string> parts = split_path(path.get<std::string>());
  return parts.size() >= 2 && contains(CONFIG_SECTIONS, parts.front()) &&
         std::none_of(parts.begin(), parts.end(), [](const std::string& p) { return p.empty(); });
}

// Each fail throws, so only the first problem is reported, and later steps can rely on what
// earlier ones proved: the object shape, the required fields present, and the field kinds checked
// before min, max and safe are compared.
void check_entry(const Json& entry, const std::string& where) {
  const auto fail = [&](const std::string& problem) {
    throw ManifestError(where + ": " + problem);
  };
  if (!entry.is_object()) fail("an entry must be an object");

  std::vector<std::string> unknown;
  for (const auto& item : entry.items()) {
    if (!contains(MANIFEST_FIELDS, item.key())) unknown.push_back(item.key());
  }
  // Sorting gives the same message whatever order the object's keys come in.
  std::sort(unknown.begin(), unknown.end());
  if (!unknown.empty()) fail("unknown field(s) " + quoted_list(unknown));

  std::vector<std::string> missing;
  for (const std::string& name : MANIFEST_REQUIRED) {
    if (!entry.contains(name)) missing.push_back(name);
  }
  if (!missing.empty()) fail("missing field(s) " + quoted_list(missing));

  // at() cannot throw here because the missing-field check above already passed.
  const auto in_set = [&](const char* name, const std::vector<std::string>& set) {
    const Json& value = entry.at(name);
    return value.is_string() && contains(set, value.get<std::string>());
  };
  if (!in_set("type", MANIFEST_TYPES) || !in_set("tier", MANIFEST_TIERS) ||
      !in_set("cost", MANIFEST_COSTS)) {
    fail("type, tier and cost must come from the closed sets " + quoted_tuple(MANIFEST_TYPES) +
         " " + quoted_tuple(MANIFEST_TIERS) + " " + quoted_tuple(MANIFEST_COSTS));
  }
  if (!is_parameter_path(entry.at("path"))) {
    fail("path must be a dotted path inside mapper, render or decision");
  }
  if (auto problem = field_shape_problem(entry)) fail(*problem);

  const Json* min = field(entry, "min");
  const Json* max = field(entry, "max");
  if (min && max && min->get<double>() > max->get<double>()) fail("min is above max");

  // safe must be two finite numbers with low <= high; it is not compared with min or max.
  if (const Json* safe = field(entry, "safe")) {
    const bool pair = safe->is_array() && safe->size() == 2 && is_finite_number((*safe)[0]) &&
                      is_finite_number((*safe)[1]) &&
                      (*safe)[0].get<double>() <= (*safe)[1].get<double>();
    if (!pair) fail("safe must be [low, high]");
  }

  // The default and the off_value go through the same value_fault that validate_config later
  // applies to real configurations.
  if (auto problem = value_problem(entry, entry.at("default"))) {
    fail("the default breaks its own rule (" + *problem + ")");
  }
  if (const Json* off = field(entry, "off_value")) {
    const Json* depends = field(entry, "depends_on");
    if (!depends || depends->empty()) {
      fail("an off_value needs depends_on (the switch that turns it off)");
    }
    if (auto problem = value_problem(entry, *off)) {
      fail("the off_value breaks its own rule (" + *problem + ")");
    }
  }
}

// ---- Loading ----

void load_topic_file(Manifest& manifest, const std::filesystem::path& file) {
  // Files naming the same topic share one topic record; each such file resets the topic's
  // description and path list before adding its own parameters.
  const std::string name = file.filename().string();
  const Json document = read_json_file(file);
  if (!document.is_object() || !document.contains("topic") || !document["topic"].is_string() ||
      !document.contains("parameters") || !document["parameters"].is_array() ||
      (document.contains("description") && !document["description"].is_string())) {
    throw ManifestError(name +
                        ": a topic file is an object with a \"topic\" text, an optional "
                        "\"description\" text and a \"parameters\" list");
  }
  const std::string topic_name = document["topic"].get<std::string>();
  auto topic = std::find_if(manifest.topics.begin(), manifest.topics.end(),
                            [&](const ManifestTopic& t) { return t.name == topic_name; });
  // A new topic is appended, so topics follow the sorted file order.
  if (topic == manifest.topics.end()) {
    manifest.topics.push_back({topic_name, "", {}});
    topic = std::prev(manifest.topics.end());
  }
  topic->description = document.value("description", "");
  topic->paths.clear();

  for (const Json& entry : document["parameters"]) {
    const bool has_path = entry.is_object() && entry.contains("path");
    // When the path is missing or not an entry, "?" still gives the error message a location.
    const std::string shown_path = has_path ? plain_text(entry["path"]) : "?";
    check_entry(entry, name + ":" + shown_path);
    const std::string path = entry["path"].get<std::string>();
    // Duplicate paths are refused across all files, not only within one.
    if (manifest.has(path)) throw ManifestError(name + ": duplicate parameter " + path);
    Json stored = entry;
    // The topic is added to a copy after check_entry has run, so this extra field never trips the
    // unknown-field check.
    stored["topic"] = topic_name;
    manifest.parameters.emplace(path, std::move(stored));
    // manifest.paths keeps load order, which default_sections, validate_config, lint and
    // neutralise all follow.
    manifest.paths.push_back(path);
    topic->paths.push_back(path);
  }
}

// Only the outer shape of each rule is checked here. Ops and operands are checked in
// check_rule_references once every parameter is loaded.
void load_rules(Manifest& manifest, const std::filesystem::path& file) {
  const Json document = read_json_file(file);
  if (!document.is_object() || !document.contains("rules") || !document["rules"].is_array()) {
    throw ManifestError(std::string(RULES_FILE) + ": needs an object with a \"rules\" list");
  }
  for (const Json& rule : document["rules"]) {
    if (!rule.is_object() || !rule.contains("id") || !rule.contains("op") ||
        !rule.contains("message") || !rule["message"].is_string()) {
      throw ManifestError(std::string(RULES_FILE) +
                          ": every rule is an object with an \"id\", an \"op\" and a "
                          "\"message\" text");
    }
    manifest.rules.push_back(rule);
  }
}

bool names_parameter(const Manifest& manifest, const Json& value) {
  return value.is_string() && manifest.has(value.get<std::string>());
}

// The parameters an entry names exist, and the entry lies inside no other parameter.
void check_entry_references(const Manifest& manifest, const std::string& path) {
  // Every parameter named in depends_on, conflicts_with, implies and active_when must exist.
  const Json& entry = manifest.entry(path);
  for (const char* name : {"depends_on", "conflicts_with", "implies"}) {
    if (const Json* others = field(entry, name)) {
      for (const Json& other : *others) {
        if (!names_parameter(manifest, other)) {
          throw ManifestError(path + ": " + name + " names unknown parameter " + plain_text(other));
        }
      }
    }
  }
  if (const Json* conditions = field(entry, "active_when")) {
    for (const auto& condition : conditions->items()) {
      if (!manifest.has(condition.key())) {
        throw ManifestError(path + ": active_when names unknown parameter " + condition.key());
      }
    }
  }
  // A parameter inside another one's value could not be given a default.
  const std::vector<std::string> parts = split_path(path);
  std::string prefix = parts.front();
  // Checks every prefix between the section and the full path. Example: "render.audio.gain.music"
  // checks "render.audio" and "render.audio.gain", but neither "render" nor itself.
  for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
    prefix += "." + parts[i];
    if (manifest.has(prefix)) {
      throw ManifestError(path + ": lies inside the value of parameter " + prefix);
    }
  }
}

// A dependency that leads back to itself would make "why can it not act" endless.
void check_dependencies_end(const Manifest& manifest) {
  // Depth-first walk with three states. Meeting a path still marked 1 means a cycle. Example: a
  // depends on b and b on a: following a marks a as 1, following b marks b as 1, and b's edge back
  // to a throws "b: depends_on leads back to a".
  std::map<std::string, int> state;  // 1 while being followed, 2 when done
  std::function<void(const std::string&)> follow = [&](const std::string& path) {
    state[path] = 1;
    if (const Json* depends = field(manifest.entry(path), "depends_on")) {
      for (const Json& other : *depends) {
        const std::string next = other.get<std::string>();
        // operator[] inserts 0 for a path not seen yet, which reads as unvisited.
        if (state[next] == 1) throw ManifestError(path + ": depends_on leads back to " + next);
        if (state[next] == 0) follow(next);
      }
    }
    state[path] = 2;
  };
  for (const std::string& path : manifest.paths) {
    if (state[path] == 0) follow(path);
  }
}

// The rule's op is known, it has the operands of its op, and they name parameters.
void check_rule_references(const Manifest& manifest, const Json& rule) {
  const std::string id = plain_text(rule["id"]);
  if (!rule["op"].is_string() || !contains(MANIFEST_RULE_OPS, rule["op"].get<std::string>())) {
    throw ManifestError("rule " + id + ": unknown op");
  }
  // Any of these operands that is present must name a parameter, even when the op does not use it.
  for (const char* key : {"a", "b", "map", "of"}) {
    if (rule.contains(key) && !names_parameter(manifest, rule[key])) {
      throw ManifestError("rule " + id + ": " + key + " names unknown parameter " +
                          plain_text(rule[key]));
    }
  }
  // Validation reads every one of these paths, so an unknown one is refused here too.
  if (rule.contains("paths")) {
    if (!rule["paths"].is_array()) throw ManifestError("rule " + id + ": paths must be a list");
    for (const Json& path : rule["paths"]) {
      if (!names_parameter(manifest, path)) {
        throw ManifestError("rule " + id + ": paths names unknown parameter " + plain_text(path));
      }
    }
  }
  const std::string op = rule["op"].get<std::string>();
  // sum_positive needs paths, keys_subset needs map and of, and any other op needs a and b.
  const std::vector<const char*> operands = op == "sum_positive" ? std::vector<const char*>{"paths"}
                                            : op == "keys_subset"
                                                ? std::vector<const char*>{"map", "of"}
                                                : std::vector<const char*>{"a", "b"};
  for (const char* key : operands) {
    if (!rule.contains(key)) throw ManifestError("rule " + id + ": needs " + key);
  }
}

void check_references(const Manifest& manifest) {
  // Entry references are checked first, so that every depends_on name the cycle walk follows has
  // an entry for manifest.entry to return.
  for (const std::string& path : manifest.paths) check_entry_references(manifest, path);
  check_dependencies_end(manifest);
  for (const Json& rule : manifest.rules) check_rule_references(manifest, rule);
}

Manifest read_manifest(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  // directory_iterator gives no fixed order and does not descend into subfolders; sorting by file
  // name makes topic order and duplicate messages the same on every run.
  for (const auto& item : std::filesystem::directory_iterator(folder)) {
    const std::filesystem::path& file = item.path();
    if (file.extension() == ".json" && file.filename() != RULES_FILE) files.push_back(file);
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    return a.filename().string() < b.filename().string();
  });

  Manifest manifest;
  for (const auto& file : files) load_topic_file(manifest, file);
  if (std::filesystem::exists(folder / RULES_FILE)) load_rules(manifest, folder / RULES_FILE);
  check_references(manifest);
  return manifest;
}

// ---- Configuration checks ----

std::vector<std::string> keys_or_items(const Json& value) {
  std::vector<std::string> names;
  if (value.is_object()) {
    for (const auto& item : value.items()) names.push_back(item.key());
  } else if (value.is_array()) {
    for (const Json& item : value) names.push_back(plain_text(item));
  }
  return names;
}

const Json& value_at(const Json& config, const std::string& path) {
  const Json* value = find_path(config, path);
  // The fault carries the path itself, so validate_config reports a missing parameter as "<path>
  // is missing".
  if (!value) throw InvalidValue(SettingFault{path, "is missing"});
  return *value;
}

void check_rule(const Json& rule, const Json& config) {
  const std::string op = rule["op"].get<std::string>();
  const std::string message = rule["message"].get<std::string>();
  // The rule fails when either side is not a number, and the fault is attached to a.
  if (op == "lt" || op == "le") {
    const Json& a = value_at(config, rule["a"].get<std::string>());
    const Json& b = value_at(config, rule["b"].get<std::string>());
    const bool holds =
        a.is_number() && b.is_number() &&
        (op == "lt" ? a.get<double>() < b.get<double>() : a.get<double>() <= b.get<double>());
    if (!holds) throw InvalidValue(message, SettingFault{rule["a"].get<std::string>(), message});
  } else if (op == "sum_positive") {
    double sum = 0.0;
    bool holds = true;
    for (const Json& path : rule["paths"]) {
      const Json& value = value_at(config, path.get<std::string>());
      if (!value.is_number() || value.get<double>() < 0.0) holds = false;
      if (value.is_number()) sum += value.get<double>();
    }
    if (!holds || !(sum > 0.0)) {
      const std::string first = rule["paths"].empty() ? "" : rule["paths"][0].get<std::string>();
      throw InvalidValue(message, SettingFault{first, message});
    }
  } else if (op == "keys_subset") {
    const std::vector<std::string> allowed =
        keys_or_items(value_at(config, rule["of"].get<std::string>()));
    std::vector<std::string> extra;
    for (const std::string& key : keys_or_items(value_at(config, rule["map"].get<std::string>()))) {
      if (!contains(allowed, key)) extra.push_back(key);
    }
    std::sort(extra.begin(), extra.end());
    if (!extra.empty()) {
      const std::string text = message + ": " + quoted_list(extra);
      throw InvalidValue(text, SettingFault{rule["map"].get<std::string>(), text});
    }
  }
}

std::optional<std::string> inactive_reason_of(const Manifest& manifest, const Json& config,
                                              const Json& entry) {
  static const Json MISSING;
  const auto value_of = [&](const std::string& path) -> const Json& {
    const Json* value = find_path(config, path);
    // A missing value reads as null, which is never an off switch and is falsy for a marker
    // condition.
    return value ? *value : MISSING;
  };
  // A bool switch holding false makes the entry inactive. Otherwise the switch's own dependencies
  // are followed: if c depends on b, b on a, b is true and a is false, c gets "a is off".
  // check_dependencies_end ensures this recursion ends.
  if (const Json* depends = field(entry, "depends_on")) {
    for (const Json& dependency : *depends) {
      const std::string path = dependency.get<std::string>();
      const Json& switch_entry = manifest.entry(path);
      const Json& value = value_of(path);
      if (switch_entry["type"] == "bool" && value.is_boolean() && !value.get<bool>()) {
        return path + " is off";
      }
      if (auto reason = inactive_reason_of(manifest, config, switch_entry)) return reason;
    }
  }
  if (const Json* conditions = field(entry, "active_when")) {
    for (const auto& condition : conditions->items()) {
      const Json& value = value_of(condition.key());
      const Json& wanted = condition.value();
      if (wanted.is_array()) {
        if (std::find(wanted.begin(), wanted.end(), value) != wanted.end()) continue;
        std::vector<std::string> allowed;
        for (const Json& item : wanted) allowed.push_back(reason_json(item));
        // Example reason: mode is "draft", not "full" or "preview".
        return condition.key() + " is " + reason_json(value) + ", not " + join(allowed, " or ");
      }
      if (!truthy(value)) return condition.key() + " is " + reason_json(value);
    }
  }
  return std::nullopt;
}

void walk_override(const Manifest& manifest, const Json& object, const std::string& prefix,
                   const std::function<void(const std::string&, const Json&, bool)>& visit) {
  // Descent stops at any path that is a parameter, so a map-valued parameter is visited whole. A
  // non-parameter object is descended, and any other non-parameter value is visited with false.
  for (const auto& item : object.items()) {
    const std::string path = prefix.empty() ? item.key() : prefix + "." + item.key();
    if (manifest.has(path)) {
      visit(path, item.value(), true);
    } else if (item.value().is_object()) {
      walk_override(manifest, item.value(), path, visit);
    } else {
      visit(path, item.value(), false);
    }
  }
}

// The mutex guards the list, and splice moves an entry to the front without copying it.
struct ManifestCache {
  std::mutex mutex;
  // Most recently used first.
  std::list<std::pair<std::filesystem::path, std::shared_ptr<const Manifest>>> entries;
};

// A function-local static is built once on first use, and that first use is thread-safe in C++.
ManifestCache& manifest_cache() {
  static ManifestCache cache;
  return cache;
}

}  // namespace

// ---- Public interface ----

const Json* Manifest::find(const std::string& path) const {
  const auto found = parameters.find(path);
  return found == parameters.end() ? nullptr : &found->second;
}

std::filesystem::path default_parameters_folder() {
  return data_folder() / "parameters";
}

std::shared_ptr<const Manifest> load_manifest(const std::filesystem::path& folder) {
  // Making the path absolute and normalised lets "params" and "./params" share one entry.
  std::filesystem::path key = std::filesystem::absolute(folder).lexically_normal();
  if (!key.has_filename()) key = key.parent_path();  // "folder/" and "folder" are one folder
  ManifestCache& cache = manifest_cache();
  // The lock is held during read_manifest, so concurrent first loads wait instead of reading the
  // folder twice. A read that throws leaves nothing cached.
  std::lock_guard lock(cache.mutex);
  for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it) {
    if (it->first == key) {
      cache.entries.splice(cache.entries.begin(), cache.entries, it);
      return it->second;
    }
  }
  auto manifest = std::make_shared<const Manifest>(read_manifest(key));
  cache.entries.emplace_front(key, manifest);
  // Callers keep their shared_ptr, so a dropped manifest lives on for as long as someone holds it.
  if (cache.entries.size() > CACHED_FOLDERS) cache.entries.pop_back();
  return manifest;
}

const Manifest& default_manifest() {
  // Kept here as well, so a reference handed out stays valid whatever the cache drops.
  static const std::shared_ptr<const Manifest> manifest =
      load_manifest(default_parameters_folder());
  return *manifest;
}

namespace {

// What is wrong with the value, without its path ("must be at most 51").
std::optional<std::string> value_fault(const Json& entry, const Json& value) {
  const std::string type = entry.at("type").get<std::string>();
  // The type is tested first, so each later check can assume the value has that type.
  if (!has_type(type, value)) return "must be of type " + type;

  if (type == "int" || type == "float") {
    if (auto fault = number_fault(entry, value)) return fault;
  }
  if (const Json* values = field(entry, "enum")) {
    if (std::find(values->begin(), values->end(), value) == values->end()) {
      std::vector<Json> allowed(values->begin(), values->end());
      // Sorting the allowed values keeps the message stable whatever order the list is written in.
      std::sort(allowed.begin(), allowed.end());
      std::vector<std::string> shown;
      for (const Json& item : allowed) shown.push_back(quoted_value(item));
      return "must be one of [" + join(shown, ", ") + "]";
    }
  }
  if (const Json* item = field(entry, "must_contain")) {
    if (!holds_item(value, *item)) return "must contain " + plain_text(*item);
  }
  if (type == "list[str]") {
    const bool blank_item = std::any_of(value.begin(), value.end(), [](const Json& item) {
      return trim(item.get_ref<const std::string&>()).empty();
    });
    const bool non_empty = flag(entry, "non_empty");
    // An item that trim leaves empty always fails; an empty list fails only under non_empty.
    if ((non_empty && value.empty()) || blank_item) {
      return non_empty ? "must be a non-empty list of non-empty strings"
                       : "must be a list of non-empty strings";
    }
  }
  if (type == "map[str->number]") {
    if (auto fault = map_fault(entry, value)) return fault;
  }
  if (value.is_object() && flag(entry, "closed_keys")) {
    // With closed_keys, keys must appear in the default object; a default that is not an object
    // makes every key unknown.
    const Json& known = entry.at("default");
    std::vector<std::string> unknown;
    for (const auto& item : value.items()) {
      if (!known.is_object() || !known.contains(item.key())) unknown.push_back(item.key());
    }
    std::sort(unknown.begin(), unknown.end());
    if (!unknown.empty()) return "has unknown keys: " + quoted_list(unknown);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> value_problem(const Json& entry, const Json& value) {
  const std::optional<std::string> fault = value_fault(entry, value);
  if (!fault) return std::nullopt;
  // Adds the entry's path in front of the fault, giving for example "<path> must be at most 51".
  return entry.at("path").get<std::string>() + " " + *fault;
}

std::vector<std::string> lint(const Manifest& manifest) {
  std::vector<std::string> problems;
  for (const std::string& path : manifest.paths) {
    const Json& entry = manifest.entry(path);
    const std::string& effect = entry.at("effect").get_ref<const std::string&>();
    std::size_t words = 0;
    bool in_word = false;
    // Counts runs of non-space characters, so "Sets the clip gain" is four words and passes, while
    // "Sets gain" is flagged.
    for (const char c : effect) {
      const bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
      if (!space && !in_word) ++words;
      in_word = !space;
    }
    if (words < 4) problems.push_back(path + ": effect is too short to explain anything");

    const std::string tier = entry.at("tier").get<std::string>();
    // Only basic and medium controls need raise, lower and synonyms; a bool switch needs only
    // synonyms. Because flag uses truthiness, an empty text or list counts as missing.
    if (tier != "basic" && tier != "medium") continue;
    const bool is_switch = entry.at("type") == "bool";
    for (const char* name : {"raise", "lower", "synonyms"}) {
      if (is_switch && std::string_view(name) != "synonyms") continue;
      if (!flag(entry, name))
        problems.push_back(path + ": a " + tier + " control needs '" + name + "'");
    }
  }
  return problems;
}

Json default_sections(const Manifest& manifest) {
  Json sections = Json::object();
  for (const std::string& path : manifest.paths) {
    // Each default is set at its dotted path in load order; check_entry_references ensures no path
    // lies inside another parameter's value, so no default overwrites another.
    set_path(sections, path, manifest.entry(path).at("default"));
  }
  return sections;
}

std::set<std::string> free_form_keys(const Manifest& manifest) {
  std::set<std::string> keys;
  for (const std::string& path : manifest.paths) {
    const Json& entry = manifest.entry(path);
    const std::string type = entry.at("type").get<std::string>();
    // Both map types start with "map[". The key kept is the path's last part: "decision.weights"
    // gives "weights".
    if (type.rfind("map[", 0) == 0 && !flag(entry, "closed_keys")) {
      keys.insert(split_path(path).back());
    }
  }
  return keys;
}

void validate_config(const Manifest& manifest, const Json& config) {
  for (const std::string& path : manifest.paths) {
    // Every parameter must be present. The first fault, in manifest order, is thrown, and rules
    // run only after every parameter has passed.
    if (auto fault = value_fault(manifest.entry(path), value_at(config, path))) {
      throw InvalidValue(SettingFault{path, *fault});
    }
  }
  for (const Json& rule : manifest.rules) check_rule(rule, config);
}

std::optional<std::string> inactive_reason(const Manifest& manifest, const Json& config,
                                           const std::string& path) {
  return inactive_reason_of(manifest, config, manifest.entry(path));
}

// Gives the off_value when there is one, and the default otherwise.
const Json& neutral_value(const Json& entry) {
  const auto off = entry.find("off_value");
  return off != entry.end() ? *off : entry.at("default");
}

std::vector<std::string> neutralise(const Manifest& manifest, Json& config) {
  std::vector<std::string> changed;
  for (const std::string& path : manifest.paths) {
    const Json& entry = manifest.entry(path);
    const Json* off = field(entry, "off_value");
    // Only parameters that have an off_value and are currently inactive are changed. config is
    // edited during the loop, so later entries see the values set for earlier ones.
    if (!off || !inactive_reason_of(manifest, config, entry)) continue;
    const Json* current = find_path(config, path);
    if (current && *current == *off) continue;
    set_path(config, path, *off);
    changed.push_back(path);
  }
  return changed;
}

Json flatten_override(const Manifest& manifest, const Json& override_config) {
  Json flat = Json::object();
  if (!override_config.is_object()) return flat;
  // Works on a copy, so schema_version is removed without touching the caller's object; a
  // non-object override gives an empty result.
  Json body = override_config;
  body.erase("schema_version");
  walk_override(manifest, body, "",
                [&](const std::string& path, const Json& value, bool) { flat[path] = value; });
  return flat;
}

std::set<std::string> explicit_paths(const Manifest& manifest, const Json& override_config) {
  std::set<std::string> paths;
  if (!override_config.is_object()) return paths;
  // schema_version is visited with false because a one-part path is never a parameter, so it is
  // not collected.
  walk_override(manifest, override_config, "",
                [&](const std::string& path, const Json&, bool is_parameter) {
                  if (is_parameter) paths.insert(path);
                });
  return paths;
}

void reject_ineffective(const Manifest& manifest, const Json& config,
                        const std::set<std::string>& explicit_set) {
  for (const std::string& path : explicit_set) {
    const Json& entry = manifest.entry(path);
    const auto reason = inactive_reason_of(manifest, config, entry);
    if (!reason) continue;
    const Json* value = find_path(config, path);
    // An explicit value on an inactive parameter is accepted only when it equals the neutral
    // value. Example: with a switch off and off_value 0, an override of 0 passes, while 0.4
    // throws.
    if (value && *value == neutral_value(entry)) continue;
    throw InvalidValue(SettingFault{
        path,
        "has no effect because " + *reason + "; remove it from the config or change that setting"});
  }
}

}  // namespace cinevola
