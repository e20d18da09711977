#pragma once

// The user's own folders: home, cache and the desktop's videos folder, as the freedesktop base
// directory and user-dirs conventions name them. The program writes only there (and into
// folders the user names) once it is installed in a read-only system folder.

#include <filesystem>
#include <optional>
#include <string_view>

namespace cinevola {

// The user's home folder: HOME (USERPROFILE on Windows), else the account's home folder.
std::filesystem::path home_folder();

// An XDG base folder variable's value when it is an absolute path, else `fallback`: the
// convention ignores unset, empty and relative values.
std::filesystem::path xdg_base_folder(const char* value, const std::filesystem::path& fallback);

// XDG_CACHE_HOME, by default HOME/.cache.
std::filesystem::path user_cache_folder();

// The folder that XDG_VIDEOS_DIR names in the text of a user-dirs.dirs file: a line
// XDG_VIDEOS_DIR="$HOME/Vidéos" or XDG_VIDEOS_DIR="/absolute/path", the last such line winning.
// None when no valid line names it.
std::optional<std::filesystem::path> videos_folder_in_user_dirs(std::string_view text,
                                                                const std::filesystem::path& home);

// The desktop's videos folder from XDG_CONFIG_HOME/user-dirs.dirs (HOME/.config by default), or
// HOME/Videos when the file is missing or names none.
std::filesystem::path xdg_videos_folder();

}  // namespace cinevola
