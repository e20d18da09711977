#pragma once

// The analysis models are not shipped with the program: the store keeps verified copies in a
// `models` folder (models_folder()) and downloads a missing or damaged one on first use.
// A file that cannot be obtained raises EngineFailure with model_unavailable.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/data_folder.hpp"

namespace cinevola {

// One model file: where it comes from and the SHA-256 (lowercase hexadecimal) and size of the
// exact file.
struct ModelFile {
  std::string name;
  std::string file_name;
  std::string url;
  std::string sha256;
  std::uint64_t bytes;
};

// The seven models the analysers use.
const std::vector<ModelFile>& model_table();

// The environment variable that names a mirror: the URL of a folder holding the model files
// under their file names, fetched instead of the table's locations.
inline constexpr const char* MODEL_MIRROR_VARIABLE = "CINEVOLA_MODEL_MIRROR";
// The mirror the environment names, if any.
std::optional<std::string> model_mirror_from_environment();

// Connecting, and any stretch of a download without data, may take this long.
inline constexpr std::chrono::seconds MODEL_DOWNLOAD_TIMEOUT{60};

class ModelStore {
 public:
  // A mirror must be an https URL, or plain http to this computer; any other raises
  // model_unavailable. The digests are checked whichever source serves the files.
  ModelStore(std::filesystem::path folder, std::vector<ModelFile> table,
             std::optional<std::string> mirror = std::nullopt,
             std::chrono::seconds timeout = MODEL_DOWNLOAD_TIMEOUT);

  // The path of a verified copy of the named model, downloaded first when it is missing or
  // does not match its digest. An unknown name is a programming error (std::logic_error).
  std::filesystem::path model_path(std::string_view name) const;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  const ModelFile& model(std::string_view name) const;
  std::string source(const ModelFile& model) const;
  void download(const ModelFile& model, const std::filesystem::path& target) const;

  std::filesystem::path folder_;
  std::vector<ModelFile> table_;
  std::optional<std::string> mirror_;
  std::chrono::seconds timeout_;
};

// Where the models are kept: `models` beside the executables in a build tree whose folder can be
// written, else USER_CACHE/cinevola/models, always so for an installed copy.
std::filesystem::path models_folder_for(ProgramLayout layout,
                                        const std::filesystem::path& program_folder,
                                        bool program_folder_writable,
                                        const std::filesystem::path& user_cache);
// models_folder_for the running program and the user's cache folder (XDG_CACHE_HOME, by
// default ~/.cache).
std::filesystem::path models_folder();

// model_path of the store in models_folder(), with the environment's mirror.
std::filesystem::path model_path(std::string_view name);

}  // namespace cinevola
