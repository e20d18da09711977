#pragma once

// The window's texts that do not need the window: folder labels, short paths, elapsed times.

#include <filesystem>
#include <string>

namespace cinevola {

// The folder's name, or its first limit - 1 characters and "…" when it is longer.
std::string folder_label(const std::filesystem::path& folder, std::size_t limit = 19);
// The path with the home folder as "~"; when longer than the limit, "…" and its end.
std::string short_path(const std::filesystem::path& path, std::size_t limit = 37);
// "4:07", or "1:02:03" from one hour on; whole seconds.
std::string elapsed_text(double seconds);

}  // namespace cinevola
