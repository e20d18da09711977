#include "app/window_text.hpp"

#include <algorithm>
#include <cmath>

#include "app/launcher_platform.hpp"
#include "base/text.hpp"

namespace cinevola {
namespace {

constexpr std::string_view ELLIPSIS = "…";

// Continuation bytes (10xxxxxx) belong to the character before them.
std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

std::string_view utf8_head(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  while (end < text.size() && count > 0) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    --count;
  }
  return text.substr(0, end);
}

std::string two_digits(long long value) {
  return (value < 10 ? "0" : "") + std::to_string(value);
}

}  // namespace

std::string folder_label(const std::filesystem::path& folder, std::size_t limit) {
  std::filesystem::path normal = folder.lexically_normal();
  if (normal.filename().empty()) normal = normal.parent_path();
  const std::string name = valid_utf8(normal.filename().string());
  if (character_count(name) <= limit) return name;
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
  if (character_count(text) <= limit) return text;
  return std::string(ELLIPSIS) + std::string(utf8_tail(text, limit - 1));
}

std::string elapsed_text(double seconds) {
  const auto whole = static_cast<long long>(std::floor(std::max(seconds, 0.0)));
  const long long hours = whole / 3600;
  const long long minutes = whole / 60 % 60;
  const long long rest = whole % 60;
  if (hours > 0) return std::to_string(hours) + ":" + two_digits(minutes) + ":" + two_digits(rest);
  return std::to_string(minutes) + ":" + two_digits(rest);
}

}  // namespace cinevola
