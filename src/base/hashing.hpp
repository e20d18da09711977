#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace cinevola {

// Digests in lowercase hexadecimal.
std::string sha1_hex(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);
// Files are read in blocks of this size.
inline constexpr std::size_t FILE_BLOCK_BYTES = 1048576;
// Streams the file; read failures raise std::filesystem::filesystem_error.
std::string sha256_file_hex(const std::filesystem::path& path);

}  // namespace cinevola
