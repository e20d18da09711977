/*
 * Byte-level text helpers: trimming, joining, ASCII lower-casing, strict UTF-8 checks and repair,
 * character-counted cuts, one-line renderings for messages and UTC timestamps.
 * utf8_character_length is the one validator, and the decoding, checking and repairing functions
 * step through text with it. last_words and printable repair their input with valid_utf8 first.
 */
#include "base/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <iterator>

namespace cinevola {
namespace {

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

bool is_continuation_byte(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace

std::string_view trim(std::string_view text) {
  // The cast keeps bytes from 0x80 up out of the negative range that isspace does not accept.
  const auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined += separator;
    joined += parts[i];
  }
  return joined;
}

std::string ascii_lower_case(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

// Requires position < text.size(). Returns 1 for ASCII and 0 for a stray continuation byte, for
// C0, C1 and F5 to FF, for a cut-off sequence, and for a second byte outside the narrowed range.
std::size_t utf8_character_length(std::string_view text, std::size_t position) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(position);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char lowest = 0x80;
  unsigned char highest = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // A lead of E0 needs a second byte of at least A0, which excludes overlong forms, and ED at
    // most 9F, which excludes surrogates. F0 from 90 and F4 up to 8F keep four-byte forms between
    // U+10000 and U+10FFFF.
    if (lead == 0xE0) lowest = 0xA0;
    if (lead == 0xED) highest = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) lowest = 0x90;
    if (lead == 0xF4) highest = 0x8F;
  } else {
    return 0;
  }
  if (position + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(position + i);
    if (next < (i == 1 ? lowest : 0x80) || next > (i == 1 ? highest : 0xBF)) return 0;
  }
  return length;
}

std::optional<char32_t> decode_utf8_character(std::string_view text, std::size_t& position) {
  const std::size_t length = utf8_character_length(text, position);
  if (length == 0) {
    ++position;
    return std::nullopt;
  }
  const auto lead = static_cast<unsigned char>(text[position]);
  // Indexed by length, the mask keeps the payload bits of the lead byte. For C3 A9, 0x03 is
  // shifted by six and joined with 0x29, giving U+00E9.
  static constexpr unsigned char LEAD_BITS[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t code_point = lead & LEAD_BITS[length];
  for (std::size_t i = 1; i < length; ++i) {
    code_point = (code_point << 6) | (static_cast<unsigned char>(text[position + i]) & 0x3F);
  }
  position += length;
  return code_point;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t position = 0; position < text.size();) {
    const std::size_t length = utf8_character_length(text, position);
    if (length == 0) return false;
    position += length;
  }
  return true;
}

std::string valid_utf8(std::string_view text, InvalidBytes invalid) {
  std::string valid;
  valid.reserve(text.size());
  for (std::size_t position = 0; position < text.size();) {
    const std::size_t length = utf8_character_length(text, position);
    if (length == 0) {
      // Each invalid byte is handled alone, so three bad bytes give three U+FFFD.
      if (invalid == InvalidBytes::REPLACED) valid += REPLACEMENT_CHARACTER;
      ++position;
    } else {
      valid.append(text.substr(position, length));
      position += length;
    }
  }
  return valid;
}

std::size_t utf8_length(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return !is_continuation_byte(c); }));
}

std::string_view utf8_head(std::string_view text, std::size_t count) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Stops at the first byte of the character after the wanted ones. For aéb and count 2 it stops
    // at b, byte 3, giving aé; a count of 0 gives an empty view.
    if (!is_continuation_byte(text[i]) && characters++ == count) return text.substr(0, i);
  }
  return text;
}

std::string_view utf8_tail(std::string_view text, std::size_t count) {
  std::size_t start = text.size();
  while (start > 0 && count > 0) {
    --start;
    // start ends on the lead byte of the count-th character from the end, or at 0 when the text is
    // shorter.
    if (!is_continuation_byte(text[start])) --count;
  }
  return text.substr(start);
}

std::string last_words(std::string_view output, std::size_t count) {
  const std::string text = valid_utf8(output);
  std::size_t start = text.size() - utf8_tail(text, count).size();
  // A cut inside a word moves past the next space or newline. For "error: bad input" with count 8
  // the cut falls at "ad" and moves to "input". When no boundary follows, the partial word is
  // kept.
  if (start > 0 && text[start - 1] != '\n' && text[start - 1] != ' ') {
    const std::size_t boundary = text.find_first_of(" \n", start);
    if (boundary != std::string::npos) start = boundary + 1;
  }
  std::string line(trim(std::string_view(text).substr(start)));
  for (char& c : line) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return line;
}

std::string printable(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  // Invalid bytes are already U+FFFD here, so each byte from 0x80 up belongs to a well-formed
  // character; only C0 controls and DEL are escaped.
  for (const char c : valid_utf8(text)) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if (c == '\t') {
      line += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      fmt::format_to(std::back_inserter(line), "\\x{:02x}", byte);
    } else {
      line += c;
    }
  }
  return line;
}

std::string utc_iso_text(std::chrono::sys_time<std::chrono::microseconds> instant,
                         SubSeconds sub_seconds) {
  using namespace std::chrono;
  // floor, unlike truncation, keeps the time of day non-negative for instants before 1970.
  const auto day = floor<days>(instant);
  const year_month_day date{day};
  const hh_mm_ss clock{instant - day};
  std::string text =
      fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), clock.hours().count(),
                  clock.minutes().count(), clock.seconds().count());
  if (sub_seconds == SubSeconds::ALWAYS || clock.subseconds().count() != 0) {
    // Sub-seconds count in microseconds, hence six digits: 1.5 s after the epoch gives
    // 1970-01-01T00:00:01.500000+00:00.
    text += fmt::format(".{:06d}", clock.subseconds().count());
  }
  return text + "+00:00";
}

}  // namespace cinevola
