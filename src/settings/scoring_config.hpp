#pragma once

// The configuration: one nested object holding every setting of the engine, built from the
// manifest's defaults with partial configurations (profiles, config files) merged over it.

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json_io.hpp"
#include "settings/parameter_manifest.hpp"

namespace cinevola {

inline constexpr long long CONFIG_SCHEMA_VERSION = 1;

// Where configurations come from: a parameter manifest and a profiles folder, with what is
// derived from the manifest once.
struct ConfigSource {
  std::shared_ptr<const Manifest> manifest;
  std::filesystem::path profiles_folder;
  // {"schema_version": 1} followed by the manifest's default sections.
  Json default_config;
  // Names of the map settings that accept any key when merged.
  std::set<std::string> free_form_keys;

  // The manifest and profiles in the given folders.
  static ConfigSource from(const std::filesystem::path& parameters_folder,
                           const std::filesystem::path& profiles_folder);
  // The program's data folders; built on first use, so a faulty manifest fails the
  // run that needs it instead of the program's start.
  static const ConfigSource& program();
};

// The `profiles` folder in the program's data folder.
std::filesystem::path default_profiles_folder();

// A copy of `base` with the partial configuration laid over it; `path` is the dotted place of
// `base` in the whole configuration (empty at the top). Raises InvalidValue at the first key
// the base lacks or the first value of the wrong kind. A number takes the kind of the value it
// replaces: a fraction given for a whole-number setting keeps its whole part.
Json merge_config(const Json& base, const Json& override_config,
                  const std::set<std::string>& free_form_keys, const std::string& path = {});

// Raises InvalidValue when a partial configuration names a version other than 1; `name` is the
// file's name for the message.
void check_config_version(const Json& override_config, const std::string& name);

// The partial configuration in a file.
Json read_override(const std::filesystem::path& file);

// A profile as a partial configuration: a name with a file extension is a path, any other name
// a file of the profiles folder.
Json load_profile(const std::string& name, const ConfigSource& source = ConfigSource::program());

// A complete, checked configuration from the defaults, an optional profile and an optional
// config file. Values the config file sets that cannot act are refused; the profile's are
// neutralised.
Json load_config(const std::optional<std::filesystem::path>& config_file,
                 const std::optional<std::string>& profile,
                 const ConfigSource& source = ConfigSource::program());

}  // namespace cinevola
