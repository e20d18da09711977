/*
 * Takes USERPROFILE as it is, or an empty path when it is unset.
 */
#include <cstdlib>

#include "base/user_folders.hpp"

namespace cinevola {

std::filesystem::path home_folder() {
  const wchar_t* home = ::_wgetenv(L"USERPROFILE");
  return home != nullptr ? std::filesystem::path(home) : std::filesystem::path();
}

}  // namespace cinevola
