#pragma once

// The parameter manifest: the data files that define every setting of the engine (its default,
// kind, limits, dependencies, tier, cost and manual texts), and the checks, neutralising and
// path helpers that configurations and recipes are built with.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/failure.hpp"
#include "base/json_io.hpp"

namespace cinevola {

// The manifest's own files are faulty.
class ManifestError : public InvalidValue {
 public:
  using InvalidValue::InvalidValue;
};

// The closed set of entry fields; the last four are allowed but carry no behaviour.
// clang-format off
inline const std::vector<std::string> MANIFEST_FIELDS = {
    "path", "type", "default", "tier", "cost", "effect", "min", "max", "min_exclusive",
    "max_exclusive", "multiple_of", "enum", "must_contain", "non_empty", "value_min", "value_max",
    "sum_positive", "closed_keys", "depends_on", "active_when", "off_value", "implies",
    "conflicts_with", "safe", "unit", "raise", "lower", "synonyms", "time_effect", "risks",
    "keys_from", "dynamic_values", "applied_after_analysis", "affects_output"};
// clang-format on
inline const std::vector<std::string> MANIFEST_REQUIRED = {"path", "type", "default",
                                                           "tier", "cost", "effect"};
inline const std::vector<std::string> MANIFEST_TYPES = {
    "int", "float", "bool", "str", "list[str]", "map[str->number]", "map[str->list[str]]"};
inline const std::vector<std::string> MANIFEST_TIERS = {"basic", "medium", "advanced", "internal"};
inline const std::vector<std::string> MANIFEST_COSTS = {"remap", "rebuild", "replan", "rerender",
                                                        "none"};
inline const std::vector<std::string> MANIFEST_RULE_OPS = {"lt", "le", "sum_positive",
                                                           "keys_subset"};

// The first part of every parameter path.
inline const std::vector<std::string> CONFIG_SECTIONS = {"mapper", "render", "decision"};

struct ManifestTopic {
  std::string name;
  std::string description;
  std::vector<std::string> paths;  // in manual order
};

struct Manifest {
  std::vector<std::string> paths;                    // manifest order
  std::unordered_map<std::string, Json> parameters;  // path -> entry, which also carries "topic"
  std::vector<ManifestTopic> topics;                 // in manifest order
  std::vector<Json> rules;

  bool has(const std::string& path) const { return parameters.count(path) != 0; }
  // The entry of a parameter; std::out_of_range for a path that is none.
  const Json& entry(const std::string& path) const { return parameters.at(path); }
  const Json* find(const std::string& path) const;
};

// The `parameters` folder in the program's data folder.
std::filesystem::path default_parameters_folder();

// The manifest of a folder, loaded on first use and then kept for the life of the process (up to
// four folders; the one used longest ago is dropped first). Faulty files raise ManifestError, or
// JsonSyntaxError for a file that is not JSON; a failed load is not kept.
std::shared_ptr<const Manifest> load_manifest(
    const std::filesystem::path& folder = default_parameters_folder());
// The manifest in the program's data folder.
const Manifest& default_manifest();

// The problem with one value for one entry, or none when the value passes.
std::optional<std::string> value_problem(const Json& entry, const Json& value);

// Documentation problems of the entries, one line each.
std::vector<std::string> lint(const Manifest& manifest);

// The default configuration's sections, each parameter's default at its path in manifest order.
Json default_sections(const Manifest& manifest);

// Last path parts of the map parameters without "closed_keys": merging accepts any key inside a
// map of that name.
std::set<std::string> free_form_keys(const Manifest& manifest);

// Raises InvalidValue with the first problem: each parameter's value, then the rules.
void validate_config(const Manifest& manifest, const Json& config);

// Why the parameter at `path` has no effect in `config`; none when it can act.
std::optional<std::string> inactive_reason(const Manifest& manifest, const Json& config,
                                           const std::string& path);

// The value a parameter takes while it cannot act.
const Json& neutral_value(const Json& entry);

// Gives every parameter that cannot act its off value; returns the changed paths in manifest
// order.
std::vector<std::string> neutralise(const Manifest& manifest, Json& config);

// A nested partial configuration as an object from dotted path to value.
Json flatten_override(const Manifest& manifest, const Json& override_config);

// The parameter paths a nested partial configuration sets.
std::set<std::string> explicit_paths(const Manifest& manifest, const Json& override_config);

// Refuses explicitly set values that cannot act (InvalidValue), checking the paths in sorted
// order.
void reject_ineffective(const Manifest& manifest, const Json& config,
                        const std::set<std::string>& explicit_set);

}  // namespace cinevola
