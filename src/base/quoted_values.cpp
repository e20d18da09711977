/*
 * Renders JSON values as message text: numbers through number_text, booleans and null as True,
 * False and None, strings quoted with escapes, and anything else as one-line JSON. quoted_list
 * applies the string rule to each item.
 */
#include "base/quoted_values.hpp"

#include <fmt/format.h>

#include "base/numbers.hpp"
#include "base/text.hpp"

namespace cinevola {

std::string number_text(const Json& number) {
  if (number.is_number_integer()) return to_json_text(number, JSON_ONE_LINE);
  return format_number(number.get<double>());
}

std::string quoted_value(const Json& value) {
  if (value.is_number()) return number_text(value);
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  if (value.is_null()) return "None";
  if (!value.is_string()) return to_json_text(value, JSON_ONE_LINE);
  // Single quotes, or double ones around a text that holds a single quote.
  const std::string& text = value.get_ref<const std::string&>();
  // Double quotes are chosen only when the text holds a single quote and no double quote, so it's
  // becomes "it's". A text holding both keeps single quotes and escapes each single quote.
  const char quote =
      text.find('\'') != std::string::npos && text.find('"') == std::string::npos ? '"' : '\'';
  std::string quoted(1, quote);
  for (const char c : text) {
    switch (c) {
      case '\\':
        quoted += "\\\\";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\t':
        quoted += "\\t";
        break;
      default:
        if (c == quote) {
          quoted += '\\';
          quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
          quoted += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
        } else {
          quoted += c;
        }
    }
  }
  quoted += quote;
  return quoted;
}

std::string quoted_list(const std::vector<std::string>& items) {
  std::vector<std::string> quoted;
  for (const std::string& item : items) quoted.push_back(quoted_value(item));
  return "[" + join(quoted, ", ") + "]";
}

}  // namespace cinevola
