/*
 * Linux versions of the platform calls, with the film revealed by opening its folder through
 * xdg-open.
 */
#include "app/launcher_platform.hpp"

namespace cinevola {

std::filesystem::path this_executable() {
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  // When the link cannot be read, the bare name is returned.
  return error ? std::filesystem::path("cinevola") : executable;
}

std::filesystem::path user_videos_folder() {
  return xdg_videos_folder();
}

DesktopCommand reveal_command(const std::filesystem::path& film) {
  return {"xdg-open", {film.parent_path().string()}, {}};
}

}  // namespace cinevola
