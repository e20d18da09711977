/*
 * Number text comes from std::to_chars. format_number rebuilds its shortest scientific output in
 * fixed or exponent form, and round_to reads format_fixed's text back, so rounding follows the
 * exact binary value.
 */
#include "base/numbers.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string_view>

namespace cinevola {
namespace {

constexpr int SMALLEST_FIXED_EXPONENT = -4;
constexpr int LARGEST_FIXED_EXPONENT = 15;

}  // namespace

std::string format_number(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";

  // The shortest round-trip digits come from the scientific form "-d.ddde+XX".
  std::array<char, 64> buffer{};
  // Scientific form without a precision gives the shortest digits that read back as the same
  // double; 123.45 gives "1.2345e+02", so the digits are "12345" and the exponent is 2.
  auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::scientific);
  std::string_view scientific(buffer.data(), end - buffer.data());
  const bool negative = scientific.front() == '-';
  if (negative) scientific.remove_prefix(1);
  const std::size_t e_position = scientific.find('e');
  const std::string_view mantissa = scientific.substr(0, e_position);
  int exponent = 0;
  std::string_view exponent_text = scientific.substr(e_position + 1);
  // from_chars rejects a leading plus but accepts a minus.
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }

  std::string result = negative ? "-" : "";
  if (exponent < SMALLEST_FIXED_EXPONENT || exponent > LARGEST_FIXED_EXPONENT) {
    result += digits.front();
    if (digits.size() > 1) {
      result += '.';
      result.append(digits, 1);
    }
    result += exponent < 0 ? "e-" : "e+";
    const int magnitude = std::abs(exponent);
    // Exponents have at least two digits, so 1e-06 ends in "e-06".
    if (magnitude < 10) result += '0';
    result += std::to_string(magnitude);
  } else if (exponent >= 0) {
    const std::size_t integer_digits = static_cast<std::size_t>(exponent) + 1;
    // Whole values are padded with zeros and given ".0": 100.0 is "1e+02", one digit against three
    // integer digits, so it becomes "100.0".
    if (digits.size() <= integer_digits) {
      result += digits;
      result.append(integer_digits - digits.size(), '0');
      result += ".0";
    } else {
      result.append(digits, 0, integer_digits);
      result += '.';
      result.append(digits, integer_digits);
    }
  } else {
    // 0.00012 is "1.2e-04": exponent -4 puts three zeros after "0." before the digits "12".
    result += "0.";
    result.append(static_cast<std::size_t>(-exponent - 1), '0');
    result += digits;
  }
  return result;
}

std::string format_fixed(double value, int decimals) {
  if (!std::isfinite(value)) return format_number(value);
  // Large enough for any finite double in fixed notation (309 integer digits) and the decimals.
  std::string buffer(400 + static_cast<std::size_t>(decimals), '\0');
  auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::fixed, decimals);
  if (error != std::errc()) throw std::length_error("cannot format number");
  buffer.resize(static_cast<std::size_t>(end - buffer.data()));
  return buffer;
}

double round_to(double value, int decimals) {
  // 2.675 is stored just below 2.675, so with 2 decimals it becomes 2.67, not 2.68.
  if (!std::isfinite(value)) return value;
  const std::string text = format_fixed(value, decimals);
  double rounded = 0.0;
  std::from_chars(text.data(), text.data() + text.size(), rounded);
  return rounded;
}

// nearbyint follows the current rounding mode, which rounds to nearest with ties to even unless it
// has been changed.
double round_half_even(double value) {
  return std::nearbyint(value);
}

long long round_to_whole(double value) {
  return std::llrint(value);
}

}  // namespace cinevola
