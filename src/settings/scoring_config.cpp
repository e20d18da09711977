/*
 * Builds the engine's configuration from a parameter manifest. ConfigSource derives the defaults
 * and the free-form map names once. merge_config lays partial configurations over a base,
 * accepting only keys the base has and values of the kinds it holds. Profiles and override files
 * are read as such partial configurations. load_config merges the defaults, the profile and then
 * the config file, and runs the ineffective, neutralise and validate checks last, in that order.
 */
#include "settings/scoring_config.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/data_folder.hpp"
#include "base/failure.hpp"
#include "base/json_paths.hpp"
#include "base/numbers.hpp"

namespace cinevola {
namespace {

// Kinds as the messages name them.
std::string kind_name(const Json& value) {
  // Used only for the messages in merge_config.
  switch (value.type()) {
    case Json::value_t::string:
      return "str";
    case Json::value_t::array:
      return "list";
    case Json::value_t::object:
      return "dict";
    case Json::value_t::null:
      return "NoneType";
    default:
      return value.type_name();
  }
}

// The whole part of a number, truncated toward zero; values beyond the range of a whole
// number are held at its ends, where the manifest's limits still refuse them.
Json whole_part(const Json& number) {
  // Examples: 640.0 gives 640, -3.7 gives -3, and 1e20 is held at the largest 64-bit integer.
  if (number.is_number_integer()) return number;
  const double truncated = std::trunc(number.get<double>());
  constexpr double LIMIT = 9223372036854775808.0;  // 2^63
  // 2^63 itself does not fit in an int64 and would overflow the cast, hence >=; -2^63 does fit,
  // hence < on the low side.
  if (truncated >= LIMIT) return std::numeric_limits<std::int64_t>::max();
  if (truncated < -LIMIT) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(truncated);
}

bool is_version_one(const Json& version) {
  // 1 and 1.0 both pass; a string "1" does not.
  return version.is_number() && version.get<double>() == 1.0;
}

}  // namespace

std::filesystem::path default_profiles_folder() {
  return data_folder() / "profiles";
}

ConfigSource ConfigSource::from(const std::filesystem::path& parameters_folder,
                                const std::filesystem::path& profiles_folder) {
  ConfigSource source;
  source.manifest = load_manifest(parameters_folder);
  source.profiles_folder = profiles_folder;
  // schema_version is set first, and the manifest's default sections are added after it.
  source.default_config = {{"schema_version", CONFIG_SCHEMA_VERSION}};
  const Json sections = default_sections(*source.manifest);
  for (const auto& section : sections.items()) {
    source.default_config[section.key()] = section.value();
  }
  source.free_form_keys = cinevola::free_form_keys(*source.manifest);
  return source;
}

const ConfigSource& ConfigSource::program() {
  // A function-local static: built once on first call; if building throws, the next call tries
  // again.
  static const ConfigSource source = from(default_parameters_folder(), default_profiles_folder());
  return source;
}

Json merge_config(const Json& base, const Json& override_config,
                  const std::set<std::string>& free_form_keys, const std::string& path) {
  // The message shows "(top)" when the error is at the root of the configuration.
  if (!override_config.is_object()) {
    throw InvalidValue("Config key " + (path.empty() ? std::string("(top)") : path) +
                       " must be an object");
  }
  Json merged = base;
  for (const auto& item : override_config.items()) {
    const std::string& key = item.key();
    const std::string where = path.empty() ? key : path + "." + key;
    const auto found = merged.find(key);
    // Merging never adds keys; only a free-form map, below, accepts new ones.
    if (found == merged.end()) throw InvalidValue("Unknown config key: " + where);
    Json& current = *found;
    const Json& value = item.value();

    if (current.is_object()) {
      if (!value.is_object()) throw InvalidValue("Config key " + where + " must be an object");
      // Free-form maps are matched by the key's own name at any depth. Their entries are set one
      // level deep, each replacing the old entry whole.
      if (free_form_keys.count(key) != 0) {
        for (const auto& entry : value.items()) current[entry.key()] = entry.value();
      } else {
        current = merge_config(current, value, free_form_keys, where);
      }
    } else if (current.is_boolean()) {
      if (!value.is_boolean()) throw InvalidValue("Config key " + where + " must be true or false");
      current = value;
    } else if (current.is_number()) {
      if (!value.is_number()) throw InvalidValue("Config key " + where + " must be a number");
      // Cutting 640.5 to 640 would run with a value nobody asked for.
      if (!current.is_number_float() && value.is_number_float() &&
          value.get<double>() != std::trunc(value.get<double>())) {
        throw InvalidValue("Config key " + where + " must be a whole number, got " +
                           format_number(value.get<double>()));
      }
      // A float setting takes the new value as a double (2 becomes 2.0); an integer setting keeps
      // an integer.
      current = current.is_number_float() ? Json(value.get<double>()) : whole_part(value);
    } else {
      // Strings, arrays and null must match exactly in kind and are replaced whole, so arrays are
      // never merged by element.
      if (value.type() != current.type()) {
        throw InvalidValue("Config key " + where + " must be of type " + kind_name(current));
      }
      current = value;
    }
  }
  return merged;
}

void check_config_version(const Json& override_config, const std::string& name) {
  const auto version = override_config.find("schema_version");
  // A missing schema_version is accepted.
  if (version != override_config.end() && !is_version_one(*version)) {
    throw InvalidValue("Unsupported config schema_version in " + name + "; expected 1");
  }
}

Json read_override(const std::filesystem::path& file) {
  Json document = read_settings_file(file);
  const std::string name = file.filename().string();
  if (!document.is_object()) throw InvalidValue(name + " must contain a JSON object");
  check_config_version(document, name);
  return document;
}

Json load_profile(const std::string& name, const ConfigSource& source) {
  const std::filesystem::path written(name);
  // "night.json" or "../x.json" are paths as written; "night" is read from
  // profiles_folder/night.json.
  const std::filesystem::path file =
      written.has_extension() ? written : source.profiles_folder / (name + ".json");
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) {
    std::vector<std::string> available;
    // With the error code set, a missing profiles folder gives an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(source.profiles_folder, error)) {
      if (entry.path().extension() == ".json") available.push_back(entry.path().stem().string());
    }
    std::sort(available.begin(), available.end());
    std::string listed;
    for (const std::string& profile : available) listed += (listed.empty() ? "" : ", ") + profile;
    throw InvalidValue("Unknown profile '" + name + "' (available: " + listed + ")");
  }
  return read_override(file);
}

Json load_config(const std::optional<std::filesystem::path>& config_file,
                 const std::optional<std::string>& profile, const ConfigSource& source) {
  Json config = source.default_config;
  std::set<std::string> explicit_set;
  // An empty profile name loads nothing.
  if (profile && !profile->empty()) {
    config = merge_config(config, load_profile(*profile, source), source.free_form_keys);
  }
  if (config_file) {
    const Json override_config = read_override(*config_file);
    config = merge_config(config, override_config, source.free_form_keys);
    // Only the config file's own paths count as explicit, so values set by the profile are not
    // refused by reject_ineffective.
    explicit_set = explicit_paths(*source.manifest, override_config);
  }
  reject_ineffective(*source.manifest, config, explicit_set);
  neutralise(*source.manifest, config);
  validate_config(*source.manifest, config);
  return config;
}

}  // namespace cinevola
