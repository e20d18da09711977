#include "base/data_folder.hpp"

#include <system_error>

namespace cinevola {

const std::filesystem::path& program_folder() {
  static const std::filesystem::path folder = [] {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::filesystem::current_path();
    return executable.parent_path();
  }();
  return folder;
}

}  // namespace cinevola
