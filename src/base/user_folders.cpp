/*
 * Finds the user's cache and videos folders by the freedesktop conventions. Base folder variables
 * count only as absolute paths. The videos folder is read from user-dirs.dirs line by line:
 * videos_value parses each XDG_VIDEOS_DIR line and folder_of_value turns it into a path.
 */
#include "base/user_folders.hpp"

#include <cstdlib>
#include <string>

#include "base/files.hpp"

namespace cinevola {
namespace {

constexpr std::string_view VIDEOS_KEY = "XDG_VIDEOS_DIR";
constexpr std::string_view HOME_PREFIX = "$HOME/";

std::string_view skip_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// The quoted value of one `XDG_VIDEOS_DIR="..."` line, backslash escapes resolved; none for any
// other line. An unclosed quote ends with the line, as the desktop's own reader takes it.
std::optional<std::string> videos_value(std::string_view line) {
  line = skip_blanks(line);
  if (!line.starts_with(VIDEOS_KEY)) return std::nullopt;
  // Blanks may stand around the equals sign; a longer key such as XDG_VIDEOS_DIRS fails the check
  // for = that follows.
  line = skip_blanks(line.substr(VIDEOS_KEY.size()));
  if (!line.starts_with('=')) return std::nullopt;
  line = skip_blanks(line.substr(1));
  if (!line.starts_with('"')) return std::nullopt;
  std::string value;
  for (std::size_t at = 1; at < line.size() && line[at] != '"'; ++at) {
    // A backslash takes the next byte as it is, so \" inside the value is a quote and not the end;
    // a backslash that ends the line is kept.
    if (line[at] == '\\' && at + 1 < line.size()) ++at;
    value += line[at];
  }
  return value;
}

std::optional<std::filesystem::path> folder_of_value(const std::string& value,
                                                     const std::filesystem::path& home) {
  std::filesystem::path folder;
  if (value.starts_with('/')) {
    folder = value;
  } else if (value.starts_with(HOME_PREFIX)) {
    folder = home / value.substr(HOME_PREFIX.size());
  } else {
    // Only an absolute value or one starting with $HOME/ names a folder; a bare $HOME or a
    // relative value names none.
    return std::nullopt;
  }
  folder = folder.lexically_normal();
  // Normalizing keeps a trailing slash as an empty last name, and parent_path drops it:
  // /media/films/ gives /media/films, and $HOME/ gives the home folder.
  return folder.has_filename() ? folder : folder.parent_path();
}

}  // namespace

std::filesystem::path xdg_base_folder(const char* value, const std::filesystem::path& fallback) {
  if (value == nullptr) return fallback;
  const std::filesystem::path folder(value);
  return folder.is_absolute() ? folder : fallback;
}

std::filesystem::path user_cache_folder() {
  return xdg_base_folder(std::getenv("XDG_CACHE_HOME"), home_folder() / ".cache");
}

std::optional<std::filesystem::path> videos_folder_in_user_dirs(std::string_view text,
                                                                const std::filesystem::path& home) {
  std::optional<std::filesystem::path> folder;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (const std::optional<std::string> value = videos_value(line)) {
      // A line that names no usable folder leaves an earlier winner in place.
      if (auto named = folder_of_value(*value, home)) folder = std::move(named);
    }
  }
  return folder;
}

std::filesystem::path xdg_videos_folder() {
  const std::filesystem::path home = home_folder();
  const std::filesystem::path config =
      xdg_base_folder(std::getenv("XDG_CONFIG_HOME"), home / ".config");
  std::string text;
  try {
    text = read_file(config / "user-dirs.dirs");
  } catch (const std::filesystem::filesystem_error&) {
    return home / "Videos";
  }
  return videos_folder_in_user_dirs(text, home).value_or(home / "Videos");
}

}  // namespace cinevola
