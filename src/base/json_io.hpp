#pragma once

// JSON documents as ordered trees (documents keep their field order), written in the exact
// forms the program's files use. nlohmann's own number output differs from ours for some
// doubles, so writing is done here.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace cinevola {

using Json = nlohmann::ordered_json;

struct JsonStyle {
  int indent = -1;  // spaces per level; negative writes everything on one line
  std::string_view item_separator = ", ";
  std::string_view key_separator = ": ";
  bool ascii_only = false;  // every character beyond ASCII as a \u escape
  bool sort_keys = false;
  bool final_newline = false;
};

// The memory map, the plan and the local labels: two-space indentation, non-ASCII kept.
inline constexpr JsonStyle JSON_DOCUMENT{2, ",", ": ", false, false, true};
// The recipe history: one-space indentation, non-ASCII kept.
inline constexpr JsonStyle JSON_HISTORY{1, ",", ": ", false, false, true};
// One line with ", " and ": " (the analysis cache, job lines between processes).
inline constexpr JsonStyle JSON_ONE_LINE{-1, ", ", ": ", false, false, false};
// Canonical text for hashing: sorted keys, no spaces, \u escapes.
inline constexpr JsonStyle JSON_CANONICAL{-1, ",", ":", true, true, false};
// Two-space indentation with non-ASCII escaped (the app's run statistics).
inline constexpr JsonStyle JSON_ASCII_DOCUMENT{2, ",", ": ", true, false, true};

// Raises std::domain_error for a non-finite number, which JSON cannot hold.
std::string to_json_text(const Json& value, const JsonStyle& style);

// Parses a JSON text; a syntax error raises JsonSyntaxError naming `source` and the position.
Json parse_json(std::string_view text, std::string_view source = "JSON text");

// Reads and parses a file. A file that cannot be read raises std::filesystem::filesystem_error
// with the operating system's error; a syntax error raises JsonSyntaxError.
Json read_json_file(const std::filesystem::path& path);

// Settings files are small; parsing a huge one would take many times its size in memory.
inline constexpr std::uintmax_t SETTINGS_FILE_LIMIT = 4 * 1024 * 1024;
// As read_json_file, for a settings file: one larger than SETTINGS_FILE_LIMIT raises
// InvalidValue before it is read.
Json read_settings_file(const std::filesystem::path& path);

// Writes the document under a partial name and moves it into place in one step.
void write_json_file(const std::filesystem::path& path, const Json& value, const JsonStyle& style);

}  // namespace cinevola
