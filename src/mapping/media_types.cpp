/*
 * Sorts files into videos, photos and known-but-unsupported kinds by their lower-cased last
 * suffix, checked against the tables in media_types.hpp. It also handles the per-extension counts
 * of skipped files, which format_unsupported and parse_unsupported write to text and read back.
 * describe_unsupported groups those counts by kind name to build the sentence shown to the user.
 */
#include "mapping/media_types.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include "base/failure.hpp"
#include "base/text.hpp"

namespace cinevola {

std::string file_extension(const std::filesystem::path& path) {
  return ascii_lower_case(path.extension().string());
}

bool is_video_file(const std::filesystem::path& path) {
  return VIDEO_EXTENSIONS.contains(file_extension(path));
}

bool is_photo_file(const std::filesystem::path& path) {
  return PHOTO_EXTENSIONS.contains(file_extension(path));
}

std::optional<std::string> unsupported_kind(const std::filesystem::path& path) {
  const auto found = UNSUPPORTED.find(file_extension(path));
  if (found == UNSUPPORTED.end()) return std::nullopt;
  return found->second;
}

std::string format_unsupported(const SkippedCounts& counts) {
  std::string text;
  for (const auto& [extension, count] : counts) {
    if (!text.empty()) text += ' ';
    text += extension + "=" + std::to_string(count);
  }
  return text;
}

SkippedCounts parse_unsupported(std::string_view text) {
  const auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  SkippedCounts counts;
  std::size_t position = 0;
  // Pieces are split at runs of whitespace, so leading, trailing and repeated spaces or newlines
  // produce no empty pieces.
  while (position < text.size()) {
    while (position < text.size() && is_space(text[position])) ++position;
    std::size_t end = position;
    while (end < text.size() && !is_space(text[end])) ++end;
    const std::string_view piece = text.substr(position, end - position);
    position = end;

    const std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view extension = piece.substr(0, equals);
    const std::string_view digits = piece.substr(equals + 1);
    // The extension must match an UNSUPPORTED key exactly: ".HEIC=2" or "heic=2" is dropped.
    if (!UNSUPPORTED.contains(extension)) continue;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit)) continue;
    unsigned long long count = 0;
    // A count too large for any real folder is as meaningless as junk.
    if (std::from_chars(digits.data(), digits.data() + digits.size(), count).ec != std::errc{}) {
      continue;
    }
    // Assigning, rather than adding, is what makes ".cr2=3 .cr2=5" give 5.
    counts[std::string(extension)] = count;
  }
  return counts;
}

std::string describe_unsupported(const SkippedCounts& counts) {
  // Extensions of one kind are summed: ".cr2=3 .nef=2" becomes 5 under "RAW photos".
  std::map<std::string, unsigned long long> per_kind;  // alphabetical by kind name
  for (const auto& [extension, count] : counts) {
    const auto kind = UNSUPPORTED.find(extension);
    if (kind == UNSUPPORTED.end()) {
      throw InvalidValue("'" + extension + "' is not an unsupported media extension");
    }
    per_kind[kind->second] += count;
  }
  // A kind with nothing skipped has nothing to report.
  std::erase_if(per_kind, [](const auto& entry) { return entry.second == 0; });
  if (per_kind.empty()) return "";

  std::vector<std::string> parts;
  unsigned long long total = 0;
  for (const auto& [kind, count] : per_kind) {
    std::string name = kind;
    // A single file drops the trailing 's' of the kind name, so 1 under "HEIC photos" reads "1
    // HEIC photo".
    if (count == 1 && name.ends_with('s')) name.pop_back();
    parts.push_back(std::to_string(count) + " " + name);
    total += count;
  }
  std::string text = parts.front();
  for (std::size_t index = 1; index < parts.size(); ++index) {
    // The last part is joined with " and " and the earlier ones with ", ", as in "1 HEIF photo,
    // 120 HEIC photos and 3 RAW photos".
    text += (index + 1 == parts.size() ? " and " : ", ") + parts[index];
  }
  // The verb follows the total across all kinds: one file gives "was", two or more give "were".
  return text + (total == 1 ? " was" : " were") + " skipped (not supported yet).";
}

}  // namespace cinevola
