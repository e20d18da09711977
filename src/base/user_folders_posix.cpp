/*
 * Takes HOME when it is set and not empty, else the home folder in the password entry, else an
 * empty path.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "base/user_folders.hpp"

namespace cinevola {

std::filesystem::path home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return {};
}

}  // namespace cinevola
