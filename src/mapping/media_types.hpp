#pragma once

// Which files are read as videos and as photos, and the common kinds the program knows it
// cannot read yet, so that those are counted and reported instead of skipped in silence.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace cinevola {

using ExtensionSet = std::set<std::string, std::less<>>;

inline const ExtensionSet VIDEO_EXTENSIONS = {
    ".3gp", ".avi",  ".flv", ".m2ts", ".m4v",  ".mkv", ".mov",
    ".mp4", ".mpeg", ".mpg", ".mts",  ".webm", ".wmv",
};

// Bounded by what the image decoder reads.
inline const ExtensionSet PHOTO_EXTENSIONS = {
    ".bmp", ".jpeg", ".jpg", ".png", ".tif", ".tiff", ".webp",
};

inline const ExtensionSet MEDIA_EXTENSIONS = [] {
  ExtensionSet all = VIDEO_EXTENSIONS;
  all.insert(PHOTO_EXTENSIONS.begin(), PHOTO_EXTENSIONS.end());
  return all;
}();

// Known but unread extensions and the kind name used in messages.
inline const std::map<std::string, std::string, std::less<>> UNSUPPORTED = {
    {".heic", "HEIC photos"}, {".heif", "HEIF photos"}, {".dng", "RAW photos"},
    {".cr2", "RAW photos"},   {".cr3", "RAW photos"},   {".nef", "RAW photos"},
    {".arw", "RAW photos"},   {".raf", "RAW photos"},   {".orf", "RAW photos"},
    {".rw2", "RAW photos"},
};

// Files skipped per unsupported extension, in extension order.
using SkippedCounts = std::map<std::string, unsigned long long>;

// The file name's last suffix with its dot, lower-cased ("IMG_1.JPG" gives ".jpg"; a name
// without a suffix gives the empty text).
std::string file_extension(const std::filesystem::path& path);

bool is_video_file(const std::filesystem::path& path);
bool is_photo_file(const std::filesystem::path& path);
// The kind name when the file is of a known but unsupported kind.
std::optional<std::string> unsupported_kind(const std::filesystem::path& path);

// ".cr2=3 .heic=120": the pairs in extension order, separated by single spaces.
std::string format_unsupported(const SkippedCounts& counts);

// The reverse of format_unsupported; pieces that are not EXTENSION=DIGITS with one of the
// unsupported extensions are ignored, and a later piece for an extension replaces an earlier.
SkippedCounts parse_unsupported(std::string_view text);

// "120 HEIC photos and 3 RAW photos were skipped (not supported yet).", or the empty text when
// nothing was skipped. An extension outside UNSUPPORTED raises InvalidValue.
std::string describe_unsupported(const SkippedCounts& counts);

}  // namespace cinevola
