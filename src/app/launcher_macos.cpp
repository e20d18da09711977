/*
 * macOS versions of the platform calls: the executable path from dyld, Movies below home, and a
 * Finder reveal through open -R.
 */
#include <mach-o/dyld.h>

#include <cstdint>
#include <vector>

#include "app/launcher_platform.hpp"

namespace cinevola {

std::filesystem::path this_executable() {
  std::uint32_t size = 0;
  // The first call, with no buffer, only writes the needed length into size.
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size + 1, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return "cinevola";
  return std::filesystem::weakly_canonical(buffer.data());
}

std::filesystem::path user_videos_folder() {
  return home_folder() / "Movies";
}

// The Finder opens the film's folder with the film selected.
DesktopCommand reveal_command(const std::filesystem::path& film) {
  return {"open", {"-R", film.string()}, {}};
}

}  // namespace cinevola
