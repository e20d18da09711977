#pragma once

// Small parameter manifests written into temporary folders, and the manifest shipped in data/.

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/files.hpp"
#include "base/json_io.hpp"
#include "settings/parameter_manifest.hpp"
#include "temp_folder.hpp"

namespace cinevola {

inline const std::filesystem::path SHIPPED_PARAMETERS =
    std::filesystem::path(CINEVOLA_SOURCE_DIR) / "data" / "parameters";

// An entry with every required field; `extra` adds or replaces fields.
inline Json parameter(const std::string& path, const std::string& type, Json default_value,
                      Json extra = Json::object()) {
  Json entry = {
      {"path", path},       {"type", type},     {"default", std::move(default_value)},
      {"tier", "advanced"}, {"cost", "replan"}, {"effect", "Does something useful here."}};
  for (const auto& item : extra.items()) entry[item.key()] = item.value();
  return entry;
}

inline Json topic(const std::string& name, std::vector<Json> entries,
                  const std::string& description = "About these settings.") {
  return {{"topic", name}, {"description", description}, {"parameters", std::move(entries)}};
}

// A parameters folder holding the given files (name -> document; a text is written as it is).
class ManifestFolder {
 public:
  explicit ManifestFolder(const std::vector<std::pair<std::string, Json>>& files) {
    for (const auto& [name, document] : files) {
      write_file_atomic(path() / name, document.is_string()
                                           ? document.get<std::string>()
                                           : to_json_text(document, JSON_DOCUMENT));
    }
  }
  const std::filesystem::path& path() const { return folder_.path(); }
  std::shared_ptr<const Manifest> load() const { return load_manifest(path()); }

 private:
  TempFolder folder_;
};

}  // namespace cinevola
