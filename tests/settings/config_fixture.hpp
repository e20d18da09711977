#pragma once

// The configuration sources shipped in data/ (read from the sources, not the program folder),
// and profile folders written for one test.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/files.hpp"
#include "base/json_io.hpp"
#include "settings/scoring_config.hpp"
#include "temp_folder.hpp"

namespace cinevola {

inline const std::filesystem::path SHIPPED_DATA =
    std::filesystem::path(CINEVOLA_SOURCE_DIR) / "data";

inline const ConfigSource& shipped_source() {
  static const ConfigSource source =
      ConfigSource::from(SHIPPED_DATA / "parameters", SHIPPED_DATA / "profiles");
  return source;
}

// The shipped manifest with a profiles folder of the test's own.
class ProfileFolder {
 public:
  explicit ProfileFolder(const std::vector<std::pair<std::string, Json>>& profiles = {}) {
    for (const auto& [name, profile] : profiles) add(name, profile);
  }
  void add(const std::string& file_name, const Json& profile) const {
    write_file_atomic(path() / file_name, profile.is_string()
                                              ? profile.get<std::string>()
                                              : to_json_text(profile, JSON_DOCUMENT));
  }
  const std::filesystem::path& path() const { return folder_.path(); }
  ConfigSource source() const {
    return ConfigSource::from(SHIPPED_DATA / "parameters", folder_.path());
  }

 private:
  TempFolder folder_;
};

}  // namespace cinevola
