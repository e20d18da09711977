/*
 * Turns a clip's capture time, GPS position and colour summary into a place signal and groups
 * signals that look like the same place. parse_time reads ISO-8601-style timestamps into UTC
 * seconds plus the date as written. same_place compares two signals by distance, time gap and
 * colour cosine. order_by_place joins every matching pair into components with a union-find, so
 * places connect transitively, and returns the indices group by group, with groups ordered by
 * their earliest member and members by sort key.
 */
#include "planner/place_grouping.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>
#include <tuple>

namespace cinevola {
namespace {

// Reads exactly `digits` decimal digits from the front of `text`.
std::optional<int> take_number(std::string_view& text, std::size_t digits) {
  // Fails without consuming anything when fewer than `digits` characters remain or one of them is
  // not a digit; only a success advances the view.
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
  // "Z" or "z" means UTC.
  if (take(text, 'Z') || take(text, 'z')) return 0;
  if (text.empty() || (text.front() != '+' && text.front() != '-')) return std::nullopt;
  const int sign = text.front() == '-' ? -1 : 1;
  text.remove_prefix(1);
  const std::optional<int> hours = take_number(text, 2);
  if (!hours) return std::nullopt;
  int minutes = 0;
  // After the hours, whatever remains must be an optional colon and two minute digits, so "+05:30"
  // and "+0530" give 19800, and "-05:30" gives -19800.
  if (!text.empty()) {
    take(text, ':');
    const std::optional<int> taken = take_number(text, 2);
    if (!taken) return std::nullopt;
    minutes = *taken;
  }
  if (*hours > 23 || minutes > 59) return std::nullopt;
  return sign * (*hours * 3600 + minutes * 60);
}

constexpr double EARTH_DIAMETER_METRES = 12742000.0;
constexpr double DEGREES_TO_RADIANS = 3.14159265358979323846 / 180.0;

// The components of a set of positions, joined pair by pair.
class UnionFind {
 public:
  // Every position starts as its own root.
  explicit UnionFind(std::size_t size) : parent_(size) {
    std::iota(parent_.begin(), parent_.end(), std::size_t{0});
  }
  std::size_t root(std::size_t item) {
    while (parent_[item] != item) {
      // Path halving: each step points a node at its grandparent, which shortens later lookups.
      parent_[item] = parent_[parent_[item]];
      item = parent_[item];
    }
    return item;
  }
  void join(std::size_t a, std::size_t b) {
    a = root(a);
    b = root(b);
    // The smaller index becomes the root, so each component's root is its lowest position.
    if (a != b) parent_[std::max(a, b)] = std::min(a, b);
  }

 private:
  std::vector<std::size_t> parent_;
};

}  // namespace

std::optional<CaptureTime> parse_time(std::string_view value) {
  using namespace std::chrono;
  std::string_view text = value;
  // Requires "YYYY-MM-DD" at the front; year_month_day then rejects impossible values such as
  // month 13 or day 31 of a 30-day month.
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
  // A date on its own means midnight UTC.
  if (!text.empty()) {
    // The date and time are separated by "T", "t" or a space, and the seconds are optional.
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
    // A fraction takes any number of digits after "." or ",": ".25" adds 0.2 + 0.05, and a
    // separator with no digits rejects the value.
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
      // Anything after the time must be a complete offset, so trailing text rejects the value; a
      // time with no offset is read as UTC.
      const std::optional<int> taken = take_offset(text);
      if (!taken || !text.empty()) return std::nullopt;
      offset = *taken;
    }
  }
  const double day_seconds =
      static_cast<double>(sys_days(date).time_since_epoch().count()) * 86400.0;
  // The offset is subtracted to reach UTC: "10:30:15.5+02:00" gives 37815.5 - 7200 = 30615.5
  // seconds into the day, while the date text keeps the local date as written.
  return CaptureTime{day_seconds + seconds_of_day - offset,
                     fmt::format("{:04d}-{:02d}-{:02d}", *year, *month, *day)};
}

PlaceSignal place_signal(const MapAsset& asset, double start_seconds, std::vector<double> color) {
  PlaceSignal signal;
  const std::string capture_time = asset.capture_time.value_or(std::string());
  signal.time = parse_time(capture_time);
  // Times from file modification dates are kept but marked unreliable, so same_place never uses
  // them in its time test.
  signal.time_reliable =
      asset.capture_time_source.value_or(std::string()) != "filesystem_mtime_fallback";
  // A location needs both a latitude and a longitude.
  if (asset.location.has_value() && asset.location->latitude && asset.location->longitude) {
    signal.location = Location{*asset.location->latitude, *asset.location->longitude};
  }
  signal.color = std::move(color);
  // Capture times sort as text, so the order follows the written timestamps, and a missing time is
  // an empty string that sorts first.
  signal.sort_key = {capture_time, asset.relative_path, start_seconds};
  return signal;
}

double cosine(const std::vector<double>& a, const std::vector<double>& b) {
  const std::size_t shared = std::min(a.size(), b.size());
  double dot = 0.0;
  for (std::size_t i = 0; i < shared; ++i) dot += a[i] * b[i];
  const auto length = [](const std::vector<double>& values) {
    double sum = 0.0;
    for (double value : values) sum += value * value;
    return std::sqrt(sum);
  };
  const double lengths = length(a) * length(b);
  // A zero-length vector gives a similarity of 0 instead of a division by zero.
  return lengths == 0.0 ? 0.0 : dot / lengths;
}

double metres_apart(const Location& a, const Location& b) {
  const double phi1 = a.latitude * DEGREES_TO_RADIANS;
  const double phi2 = b.latitude * DEGREES_TO_RADIANS;
  const double delta_lambda = (b.longitude - a.longitude) * DEGREES_TO_RADIANS;
  const double half_phi = std::sin((phi2 - phi1) / 2.0);
  const double half_lambda = std::sin(delta_lambda / 2.0);
  const double h =
      half_phi * half_phi + std::cos(phi1) * std::cos(phi2) * half_lambda * half_lambda;
  // Haversine distance, with the diameter standing for 2R; h is capped at 1 because rounding can
  // push it just past asin's domain.
  return EARTH_DIAMETER_METRES * std::asin(std::sqrt(std::min(1.0, h)));
}

bool same_place(const PlaceSignal& a, const PlaceSignal& b, const GroupingSettings& settings) {
  // When both signals have GPS, distance alone decides, and time and colour are not consulted.
  if (a.location && b.location) {
    return metres_apart(*a.location, *b.location) <= settings.gps_radius_meters;
  }
  const bool close_in_time =
      a.time_reliable && b.time_reliable && a.time && b.time &&
      std::abs(a.time->seconds - b.time->seconds) <= settings.max_time_gap_minutes * 60.0;
  // Without a colour on either side, only a reliable time gap within max_time_gap_minutes can join
  // the two.
  if (a.color.empty() || b.color.empty()) return close_in_time;
  const double similarity = cosine(a.color, b.color);
  // Colour alone suffices at high_visual_similarity; a lower similarity also needs the times to be
  // close.
  return similarity >= settings.high_visual_similarity ||
         (close_in_time && similarity >= settings.min_visual_similarity);
}

std::vector<std::size_t> order_by_place(const std::vector<PlaceSignal>& signals,
                                        const GroupingSettings& settings) {
  const std::size_t count = signals.size();
  UnionFind places(count);
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t j = i + 1; j < count; ++j) {
      // Pairs already in one component are skipped, which saves same_place calls; every other pair
      // is tried, so the cost grows with the square of the count.
      if (places.root(i) != places.root(j) && same_place(signals[i], signals[j], settings)) {
        places.join(i, j);
      }
    }
  }
  const auto earlier = [&](std::size_t a, std::size_t b) {
    // Sort key first, then the index as the final tie-break, so the order is deterministic.
    return std::tie(signals[a].sort_key, a) < std::tie(signals[b].sort_key, b);
  };
  std::vector<std::vector<std::size_t>> groups;
  // The value count marks a root that has no group yet.
  std::vector<std::size_t> group_of_root(count, count);
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t& group = group_of_root[places.root(i)];
    if (group == count) {
      group = groups.size();
      groups.emplace_back();
    }
    groups[group].push_back(i);
  }
  for (std::vector<std::size_t>& group : groups) std::sort(group.begin(), group.end(), earlier);
  // Groups are placed by their earliest member, which after the sort above sits at front().
  std::sort(groups.begin(), groups.end(),
            [&](const auto& a, const auto& b) { return earlier(a.front(), b.front()); });
  std::vector<std::size_t> order;
  order.reserve(count);
  for (const std::vector<std::size_t>& group : groups)
    order.insert(order.end(), group.begin(), group.end());
  return order;
}

}  // namespace cinevola
