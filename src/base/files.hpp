#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace cinevola {

// The whole file as bytes. Failures raise std::filesystem::filesystem_error carrying the
// operating system's error number (ENOENT for a missing file).
std::string read_file(const std::filesystem::path& path);

// Writes the bytes under a partial name in the same folder, flushes them to the disk and moves
// the file into place in one step, so a crash never leaves a broken file under `path`.
void write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// A path as a user wrote it, with a leading "~" or "~user" expanded to the home folder, made
// absolute against the working folder and normalised.
std::filesystem::path user_path(const std::string& written);

}  // namespace cinevola
