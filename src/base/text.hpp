#pragma once

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace cinevola {

// The text without ASCII white space at either end.
inline std::string_view trim(std::string_view text) {
  const auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// The parts with `separator` between each two.
inline std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined += separator;
    joined += parts[i];
  }
  return joined;
}

// The last `count` characters of a UTF-8 text, never cutting a character in two.
inline std::string_view utf8_tail(std::string_view text, std::size_t count) {
  std::size_t start = text.size();
  while (start > 0 && count > 0) {
    --start;
    // Continuation bytes (10xxxxxx) belong to the character that starts before them.
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) --count;
  }
  return text.substr(start);
}

// The length of the well-formed UTF-8 character at `position` (no overlong forms, surrogates
// or code points beyond U+10FFFF), or 0 when the bytes there are not one.
inline std::size_t utf8_character_length(std::string_view text, std::size_t position) {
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

inline bool is_valid_utf8(std::string_view text) {
  for (std::size_t position = 0; position < text.size();) {
    const std::size_t length = utf8_character_length(text, position);
    if (length == 0) return false;
    position += length;
  }
  return true;
}

// The text with each byte that does not begin a well-formed character replaced by U+FFFD.
inline std::string valid_utf8(std::string_view text) {
  std::string valid;
  valid.reserve(text.size());
  for (std::size_t position = 0; position < text.size();) {
    const std::size_t length = utf8_character_length(text, position);
    if (length == 0) {
      valid += "\xEF\xBF\xBD";
      ++position;
    } else {
      valid.append(text.substr(position, length));
      position += length;
    }
  }
  return valid;
}

// At most the last `count` characters of a program's output (say FFmpeg's) as one line for a
// message: invalid bytes replaced, cut at the start of a word, line breaks made spaces.
inline std::string last_words(std::string_view output, std::size_t count) {
  const std::string text = valid_utf8(output);
  std::size_t start = text.size() - utf8_tail(text, count).size();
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

// The text as one printable line: control characters are written as \n, \t or \xHH, so that a
// name cannot start a line of its own.
inline std::string printable(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string line;
  line.reserve(text.size());
  for (const char c : valid_utf8(text)) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if (c == '\t') {
      line += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      line += "\\x";
      line += HEX[byte >> 4];
      line += HEX[byte & 0xF];
    } else {
      line += c;
    }
  }
  return line;
}

}  // namespace cinevola
