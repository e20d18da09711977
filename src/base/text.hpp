#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cinevola {

// The text without ASCII white space at either end.
std::string_view trim(std::string_view text);

// The parts with `separator` between each two.
std::string join(const std::vector<std::string>& parts, std::string_view separator);

// The text with A-Z made a-z; other bytes, UTF-8 included, are kept.
std::string ascii_lower_case(std::string_view text);

// ---- UTF-8 ----

// The length of the well-formed UTF-8 character at `position` (no overlong forms, surrogates
// or code points beyond U+10FFFF), or 0 when the bytes there are not one.
std::size_t utf8_character_length(std::string_view text, std::size_t position);

// The well-formed character at `position`, moving `position` past it; nullopt when the bytes
// there are not one, moving `position` on by one byte.
std::optional<char32_t> decode_utf8_character(std::string_view text, std::size_t& position);

bool is_valid_utf8(std::string_view text);

// What becomes of each byte that does not belong to a well-formed character.
enum class InvalidBytes {
  REPLACED,  // by U+FFFD, one for each byte
  DROPPED,
};

std::string valid_utf8(std::string_view text, InvalidBytes invalid = InvalidBytes::REPLACED);

// Characters are counted by their first bytes, so these expect valid UTF-8 and never cut a
// character in two.
std::size_t utf8_length(std::string_view text);
// The first `count` characters.
std::string_view utf8_head(std::string_view text, std::size_t count);
// The last `count` characters.
std::string_view utf8_tail(std::string_view text, std::size_t count);

// ---- Lines for people ----

// At most the last `count` characters of a program's output (say FFmpeg's) as one line for a
// message: invalid bytes replaced, cut at the start of a word, line breaks made spaces.
std::string last_words(std::string_view output, std::size_t count);

// The text as one printable line: control characters are written as \n, \t or \xHH, so that a
// name cannot start a line of its own.
std::string printable(std::string_view text);

// ---- Times ----

enum class SubSeconds {
  ALWAYS,        // "2026-12-16T04:30:00.000000+00:00"
  WHEN_NOT_ZERO  // "2026-12-16T04:30:00+00:00"
};

// An instant as ISO 8601 in UTC, to the microsecond.
std::string utc_iso_text(std::chrono::sys_time<std::chrono::microseconds> instant,
                         SubSeconds sub_seconds);

}  // namespace cinevola
