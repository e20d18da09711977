#include "planner/place_grouping.hpp"

#include <chrono>
#include <cstdio>

namespace cinevola {
namespace {

// Reads exactly `digits` decimal digits from the front of `text`.
std::optional<int> take_number(std::string_view& text, std::size_t digits) {
  if (text.size() < digits) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  text.remove_prefix(digits);
  return value;
}

bool take(std::string_view& text, char expected) {
  if (text.empty() || text.front() != expected) return false;
  text.remove_prefix(1);
  return true;
}

// The zone offset in seconds: "Z", "+HH:MM", "+HHMM" or "+HH"; none for anything else.
std::optional<int> take_offset(std::string_view& text) {
  if (take(text, 'Z') || take(text, 'z')) return 0;
  if (text.empty() || (text.front() != '+' && text.front() != '-')) return std::nullopt;
  const int sign = text.front() == '-' ? -1 : 1;
  text.remove_prefix(1);
  const std::optional<int> hours = take_number(text, 2);
  if (!hours) return std::nullopt;
  int minutes = 0;
  if (!text.empty()) {
    take(text, ':');
    const std::optional<int> taken = take_number(text, 2);
    if (!taken) return std::nullopt;
    minutes = *taken;
  }
  if (*hours > 23 || minutes > 59) return std::nullopt;
  return sign * (*hours * 3600 + minutes * 60);
}

}  // namespace

std::optional<CaptureTime> parse_time(std::string_view value) {
  using namespace std::chrono;
  std::string_view text = value;
  const std::optional<int> year = take_number(text, 4);
  if (!year || !take(text, '-')) return std::nullopt;
  const std::optional<int> month = take_number(text, 2);
  if (!month || !take(text, '-')) return std::nullopt;
  const std::optional<int> day = take_number(text, 2);
  if (!day) return std::nullopt;
  const year_month_day date{std::chrono::year(*year), std::chrono::month(*month),
                            std::chrono::day(*day)};
  if (!date.ok()) return std::nullopt;

  double seconds_of_day = 0.0;
  int offset = 0;
  if (!text.empty()) {
    if (!take(text, 'T') && !take(text, 't') && !take(text, ' ')) return std::nullopt;
    const std::optional<int> hour = take_number(text, 2);
    if (!hour || !take(text, ':')) return std::nullopt;
    const std::optional<int> minute = take_number(text, 2);
    if (!minute) return std::nullopt;
    int second = 0;
    if (take(text, ':')) {
      const std::optional<int> taken = take_number(text, 2);
      if (!taken) return std::nullopt;
      second = *taken;
    }
    if (*hour > 23 || *minute > 59 || second > 59) return std::nullopt;
    seconds_of_day = *hour * 3600.0 + *minute * 60.0 + second;
    if (take(text, '.') || take(text, ',')) {
      std::size_t digits = 0;
      double scale = 0.1;
      while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        seconds_of_day += (text[digits] - '0') * scale;
        scale /= 10.0;
        ++digits;
      }
      if (digits == 0) return std::nullopt;
      text.remove_prefix(digits);
    }
    if (!text.empty()) {
      const std::optional<int> taken = take_offset(text);
      if (!taken || !text.empty()) return std::nullopt;
      offset = *taken;
    }
  }
  const double day_seconds =
      static_cast<double>(sys_days(date).time_since_epoch().count()) * 86400.0;
  char date_text[11];
  std::snprintf(date_text, sizeof date_text, "%04d-%02d-%02d", *year, *month, *day);
  return CaptureTime{day_seconds + seconds_of_day - offset, date_text};
}

}  // namespace cinevola
