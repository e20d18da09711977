#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace cinevola {

// Digests in lowercase hexadecimal.
std::string sha1_hex(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);
// Streams the file; read failures raise std::filesystem::filesystem_error.
std::string sha256_file_hex(const std::filesystem::path& path);

}  // namespace cinevola
