#pragma once

// Which clips were taken at the same place, and the order that keeps each place together.
// Capture times are read here for the whole planner.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "planner/decision_settings.hpp"
#include "planner/scoring.hpp"
#include "settings/memory_map.hpp"

namespace cinevola {

struct CaptureTime {
  double seconds = 0.0;  // since 1970-01-01T00:00:00Z
  std::string date;      // year-month-day in the time's own zone offset
};

// An ISO 8601 date-time ("2024-05-01T10:00:00", optional fraction, "Z" or an offset such as
// "+02:00"; a space may stand for the "T"; a date alone is its midnight). Without an offset the
// time is UTC. Anything else is none.
std::optional<CaptureTime> parse_time(std::string_view value);

struct Location {
  double latitude = 0.0;  // degrees
  double longitude = 0.0;
};

// What tells where and when one clip was taken.
struct PlaceSignal {
  std::optional<CaptureTime> time;
  bool time_reliable = true;  // false for a file modification time
  std::optional<Location> location;
  std::vector<double> color;  // the representative frame's colour signature; empty when none
  SceneTimeKey sort_key;
};

// The place signal of a clip or scene starting at `start_seconds` in `asset`, with its colour
// signature.
PlaceSignal place_signal(const MapAsset& asset, double start_seconds, std::vector<double> color);

// Colour similarity: the cosine over the shorter of the two lists; 0 when either is all zero.
double cosine(const std::vector<double>& a, const std::vector<double>& b);

// Great-circle distance in metres.
double metres_apart(const Location& a, const Location& b);

bool same_place(const PlaceSignal& a, const PlaceSignal& b, const GroupingSettings& settings);

// The positions of the signals with each place together, places ordered by their earliest clip
// and clips within a place chronologically (ties by position).
std::vector<std::size_t> order_by_place(const std::vector<PlaceSignal>& signals,
                                        const GroupingSettings& settings);

}  // namespace cinevola
