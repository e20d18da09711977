/*
 * Finds the program's data folder and main executable from the folder of the running executable. A
 * folder that holds a parameters directory is taken as a build tree. Otherwise an install prefix
 * is found by stripping the tools or executables subfolder, and it is used when its data folder
 * holds parameters. Failing both, the build-tree answer stands. The executable's folder and the
 * result are each computed once and kept in function statics.
 */
#include "base/data_folder.hpp"

#include <optional>
#include <system_error>

namespace cinevola {
namespace {

// The install rules' folders below the prefix, given by the build.
const std::filesystem::path INSTALLED_EXECUTABLES = CINEVOLA_INSTALL_BIN_DIR;
const std::filesystem::path INSTALLED_TOOLS = CINEVOLA_INSTALL_TOOLS_DIR;
const std::filesystem::path INSTALLED_DATA = CINEVOLA_INSTALL_DATA_DIR;
constexpr const char* MAIN_EXECUTABLE = "cinevola";

// The folder above `relative` when `folder` ends with it: /usr/lib/cinevola less lib/cinevola.
std::optional<std::filesystem::path> folder_above(const std::filesystem::path& folder,
                                                  const std::filesystem::path& relative) {
  std::filesystem::path above = folder;
  // Parts are compared from the last one backwards, climbing one parent for each match.
  for (auto part = relative.end(); part != relative.begin();) {
    --part;
    if (above.filename() != *part) return std::nullopt;
    above = above.parent_path();
  }
  return above;
}

std::filesystem::path installed_prefix(const std::filesystem::path& executable_folder) {
  if (auto prefix = folder_above(executable_folder, INSTALLED_TOOLS)) return *prefix;
  // When neither install subfolder matches, the plain parent folder is tried as the prefix.
  return folder_above(executable_folder, INSTALLED_EXECUTABLES)
      .value_or(executable_folder.parent_path());
}

bool has_parameters(const std::filesystem::path& data_folder) {
  std::error_code error;
  return std::filesystem::is_directory(data_folder / "parameters", error);
}

}  // namespace

ProgramFolders program_folders(const std::filesystem::path& executable_folder) {
  std::filesystem::path folder = executable_folder.lexically_normal();
  // A trailing separator gives an empty filename, so the parent is taken.
  if (!folder.has_filename()) folder = folder.parent_path();
  const ProgramFolders beside = {ProgramLayout::BUILD_TREE, folder, folder / MAIN_EXECUTABLE};
  // Data beside the executable wins, even when installed data also exists.
  if (has_parameters(folder)) return beside;
  const std::filesystem::path prefix = installed_prefix(folder);
  if (!has_parameters(prefix / INSTALLED_DATA)) return beside;
  return {ProgramLayout::INSTALLED, prefix / INSTALLED_DATA,
          prefix / INSTALLED_EXECUTABLES / MAIN_EXECUTABLE};
}

const std::filesystem::path& program_folder() {
  static const std::filesystem::path folder = [] {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // When /proc/self/exe cannot be read, the working folder at first call is used instead.
    if (error) return std::filesystem::current_path();
    return executable.parent_path();
  }();
  return folder;
}

const ProgramFolders& this_program() {
  static const ProgramFolders folders = program_folders(program_folder());
  return folders;
}

const std::filesystem::path& data_folder() {
  return this_program().data;
}

std::filesystem::path default_output_folder() {
  if (this_program().layout == ProgramLayout::BUILD_TREE) return program_folder() / "output";
  return std::filesystem::current_path() / "output";
}

}  // namespace cinevola
