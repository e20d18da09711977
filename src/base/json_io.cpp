/*
 * Writes nlohmann::json values with its own Writer, shaped by a JsonStyle (indent, separators, key
 * sorting, ASCII-only output, final newline), and reads them back behind a guard on nesting depth.
 * Syntax errors become JsonSyntaxError, reported as document_invalid, and numbers beyond a double
 * become InvalidValue, reported as settings_invalid. Files are read through read_file and written
 * through write_file_atomic, so an interrupted write leaves the previous document in place.
 * Settings files are also checked against a size limit before they are read.
 */
#include "base/json_io.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "base/failure.hpp"
#include "base/files.hpp"
#include "base/numbers.hpp"
#include "base/text.hpp"

namespace cinevola {
namespace {

void append_unicode_escape(std::string& out, unsigned code_unit) {
  fmt::format_to(std::back_inserter(out), "\\u{:04x}", code_unit);
}

void write_string(std::string& out, std::string_view text, bool ascii_only) {
  out += '"';
  std::size_t position = 0;
  while (position < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[position]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        // Bytes below 0x20 are always escaped because JSON strings may not hold them raw; DEL is
        // escaped only in ASCII-only mode.
        if (c < 0x20 || (ascii_only && c == 0x7F)) {
          append_unicode_escape(out, c);
        } else if (c < 0x80) {
          out += static_cast<char>(c);
        } else if (utf8_character_length(text, position) == 0) {
          // Bytes that are no character (a file name from an old archive, say) would make the
          // whole document unreadable.
          if (ascii_only) {
            append_unicode_escape(out, 0xFFFD);
          } else {
            out += "\xEF\xBF\xBD";
          }
        } else if (!ascii_only) {
          const std::size_t length = utf8_character_length(text, position);
          out.append(text.substr(position, length));
          position += length;
          continue;
        } else {
          const char32_t code_point = *decode_utf8_character(text, position);
          if (code_point >= 0x10000) {
            const unsigned offset = code_point - 0x10000;
            append_unicode_escape(out, 0xD800 + (offset >> 10));
            append_unicode_escape(out, 0xDC00 + (offset & 0x3FF));
          } else {
            append_unicode_escape(out, code_point);
          }
          continue;
        }
    }
    ++position;
  }
  out += '"';
}

class Writer {
 public:
  Writer(std::string& out, const JsonStyle& style) : out_(out), style_(style) {}

  // `depth` is the nesting level of `value` and sets the indentation of its items.
  void write(const Json& value, int depth) {
    switch (value.type()) {
      case Json::value_t::null:
        out_ += "null";
        break;
      case Json::value_t::boolean:
        out_ += value.get<bool>() ? "true" : "false";
        break;
      case Json::value_t::number_integer:
        out_ += std::to_string(value.get<std::int64_t>());
        break;
      case Json::value_t::number_unsigned:
        out_ += std::to_string(value.get<std::uint64_t>());
        break;
      case Json::value_t::number_float:
        write_float(value.get<double>());
        break;
      case Json::value_t::string:
        write_string(out_, value.get_ref<const std::string&>(), style_.ascii_only);
        break;
      case Json::value_t::array:
        write_array(value, depth);
        break;
      case Json::value_t::object:
        write_object(value, depth);
        break;
      default:
        // Binary and discarded values have no JSON text.
        throw std::domain_error("JSON value of a kind that cannot be written");
    }
  }

 private:
  // NaN and the infinities have no JSON form, so they stop the write rather than produce text that
  // cannot be read back.
  void write_float(double number) {
    if (!std::isfinite(number)) {
      throw std::domain_error("cannot write the non-finite number " + format_number(number) +
                              " as JSON");
    }
    out_ += format_number(number);
  }

  // A negative indent keeps everything on one line, while an indent of 0 still breaks lines but
  // adds no spaces. With indent 2 and key_separator ": ", {"a":[1]} is written over five lines:
  // "{", "  \"a\": [", "    1", "  ]", "}".
  void open_item(int depth, bool first) {
    if (!first) out_ += style_.item_separator;
    if (style_.indent >= 0) {
      out_ += '\n';
      out_.append(static_cast<std::size_t>(style_.indent * depth), ' ');
    }
  }

  // The closing bracket goes at the parent's depth, one level left of the items.
  void close_container(int depth, char closing) {
    if (style_.indent >= 0) {
      out_ += '\n';
      out_.append(static_cast<std::size_t>(style_.indent * depth), ' ');
    }
    out_ += closing;
  }

  // An empty container stays "[]" with no line break in any style.
  void write_array(const Json& array, int depth) {
    if (array.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    bool first = true;
    for (const Json& item : array) {
      open_item(depth + 1, first);
      first = false;
      write(item, depth + 1);
    }
    close_container(depth, ']');
  }

  void write_object(const Json& object, int depth) {
    if (object.empty()) {
      out_ += "{}";
      return;
    }
    // Iterators are gathered so the keys can be reordered without copying values; unsorted output
    // keeps the object's own iteration order.
    std::vector<Json::const_iterator> entries;
    entries.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it) entries.push_back(it);
    if (style_.sort_keys) {
      std::stable_sort(entries.begin(), entries.end(),
                       [](const auto& a, const auto& b) { return a.key() < b.key(); });
    }
    out_ += '{';
    bool first = true;
    for (const auto& entry : entries) {
      open_item(depth + 1, first);
      first = false;
      write_string(out_, entry.key(), style_.ascii_only);
      out_ += style_.key_separator;
      write(entry.value(), depth + 1);
    }
    close_container(depth, '}');
  }

  std::string& out_;
  const JsonStyle& style_;
};

// Deeper nesting than any document of ours, and shallow enough that no recursion over the tree
// runs out of stack.
constexpr int MAX_NESTING_DEPTH = 1000;

// The deepest nesting of arrays and objects in a text, counting outside strings only.
int nesting_depth(std::string_view text) {
  // A backslash inside a string skips the next character, so an escaped quote does not end the
  // string. Example: [["x"]] gives 2, and ["[["] gives 1 because brackets inside quotes are not
  // counted.
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

std::string to_json_text(const Json& value, const JsonStyle& style) {
  std::string out;
  Writer(out, style).write(value, 0);
  if (style.final_newline) out += '\n';
  return out;
}

Json parse_json(std::string_view text, std::string_view source) {
  // Runs before the library parser, so a deeply nested text is refused before anything recurses
  // over it.
  if (nesting_depth(text) > MAX_NESTING_DEPTH) {
    throw JsonSyntaxError(std::string(source) + " is not valid JSON (nested deeper than " +
                          std::to_string(MAX_NESTING_DEPTH) + " levels)");
  }
  try {
    return Json::parse(text);
  } catch (const nlohmann::json::parse_error& error) {
    throw JsonSyntaxError(std::string(source) + " is not valid JSON (" + error.what() + ")");
  } catch (const nlohmann::json::out_of_range&) {
    throw InvalidValue(std::string(source) +
                       " holds a number too large for a double (such as 1e400)");
  }
}

Json read_json_file(const std::filesystem::path& path) {
  return parse_json(read_file(path), path.string());
}

Json read_settings_file(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  // When the size cannot be read, the check is skipped and read_json_file raises the real error,
  // such as a missing file. The limit is shown in whole MB, using integer division.
  if (!error && size > SETTINGS_FILE_LIMIT) {
    throw InvalidValue(path.string() + " holds " + std::to_string(size) +
                       " bytes; a settings file may hold at most " +
                       std::to_string(SETTINGS_FILE_LIMIT / (1024 * 1024)) + " MB");
  }
  return read_json_file(path);
}

// The text is built before the file is touched, so a value that cannot be written throws and
// leaves the existing file as it was.
void write_json_file(const std::filesystem::path& path, const Json& value, const JsonStyle& style) {
  write_file_atomic(path, to_json_text(value, style));
}

}  // namespace cinevola
