#pragma once

// Which clips were taken at the same place, and the order that keeps each place together.
// Capture times are read here for the whole planner.

#include <optional>
#include <string>
#include <string_view>

namespace cinevola {

struct CaptureTime {
  double seconds = 0.0;  // since 1970-01-01T00:00:00Z
  std::string date;      // year-month-day in the time's own zone offset
};

// An ISO 8601 date-time ("2024-05-01T10:00:00", optional fraction, "Z" or an offset such as
// "+02:00"; a space may stand for the "T"; a date alone is its midnight). Without an offset the
// time is UTC. Anything else is none.
std::optional<CaptureTime> parse_time(std::string_view value);

}  // namespace cinevola
