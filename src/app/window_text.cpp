/*
 * Builds short display texts: a folder's name cut to a character limit, a path with the home
 * folder shown as "~" and its start cut off, and an elapsed time. Lengths are counted in UTF-8
 * characters by utf8_length, after the text has passed through valid_utf8.
 */
#include "app/window_text.hpp"

#include <algorithm>
#include <cmath>

#include "app/launcher_platform.hpp"
#include "base/text.hpp"

namespace cinevola {
namespace {

constexpr std::string_view ELLIPSIS = "…";

std::string two_digits(long long value) {
  return (value < 10 ? "0" : "") + std::to_string(value);
}

}  // namespace

std::string folder_label(const std::filesystem::path& folder, std::size_t limit) {
  std::filesystem::path normal = folder.lexically_normal();
  // A trailing separator leaves an empty filename, so "/a/b/" is read as "b".
  if (normal.filename().empty()) normal = normal.parent_path();
  const std::string name = valid_utf8(normal.filename().string());
  if (utf8_length(name) <= limit) return name;
  // With the default limit of 19, a longer name keeps 18 characters and adds "…", making 19.
  return std::string(utf8_head(name, limit - 1)) + std::string(ELLIPSIS);
}

std::string short_path(const std::filesystem::path& path, std::size_t limit) {
  std::string text = valid_utf8(path.string());
  const std::string home = home_folder().string();
  if (!home.empty() &&
      (text == home || (text.starts_with(home) &&
                        std::filesystem::path(text.substr(home.size(), 1)).has_root_directory()))) {
    text = "~" + text.substr(home.size());
  }
  if (utf8_length(text) <= limit) return text;
  return std::string(ELLIPSIS) + std::string(utf8_tail(text, limit - 1));
}

std::string elapsed_text(double seconds) {
  // Negative times count as 0. For example, 3723.9 s floors to 3723, which shows as "1:02:03".
  const auto whole = static_cast<long long>(std::floor(std::max(seconds, 0.0)));
  const long long hours = whole / 3600;
  const long long minutes = whole / 60 % 60;
  const long long rest = whole % 60;
  if (hours > 0) return std::to_string(hours) + ":" + two_digits(minutes) + ":" + two_digits(rest);
  return std::to_string(minutes) + ":" + two_digits(rest);
}

}  // namespace cinevola
