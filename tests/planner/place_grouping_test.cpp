/*
 * Tests the place-grouping helpers: ISO time parsing, colour-signature cosine, haversine distance,
 * the pairwise same-place rule, and the ordering that joins pairs into places. A shared GROUPING
 * setting (300 m, 45 minutes, colour thresholds 0.85 and 0.97) drives the rule tests. signal()
 * builds the per-clip inputs they compare.
 */
#include "planner/place_grouping.hpp"

#include <gtest/gtest.h>

namespace cinevola {
namespace {

TEST(ParseTime, ReadsIsoDateTimesWithTheirZone) {
  struct Row {
    std::string text;
    std::optional<double> seconds;
    std::string date;
  };
  const double may_first = 1714521600.0;  // 2024-05-01T00:00:00Z
  // A time without a zone reads as UTC. Offsets are subtracted: 01:00 at +02:30 is 1.5 h before
  // midnight UTC (-5400), and 22:00 at -05 is 27 h after it, yet date keeps the calendar day as
  // written. Impossible dates or hours, colon-separated dates and trailing text give no time.
  for (const Row& row : std::vector<Row>{
           {"2024-05-01T10:00:00", may_first + 36000, "2024-05-01"},
           {"2024-05-01T10:00:00Z", may_first + 36000, "2024-05-01"},
           {"2024-05-01 10:00:00.250000Z", may_first + 36000.25, "2024-05-01"},
           {"2024-05-01T10:00:00+02:00", may_first + 28800, "2024-05-01"},
           {"2024-05-01T01:00:00+0230", may_first - 5400, "2024-05-01"},
           {"2024-05-01T22:00:00-05", may_first + 97200, "2024-05-01"},
           {"2024-05-01T10:00", may_first + 36000, "2024-05-01"},
           {"2024-05-01", may_first, "2024-05-01"},
           {"", std::nullopt, ""},
           {"2024:05:01 10:00:00", std::nullopt, ""},
           {"2024-02-30T10:00:00", std::nullopt, ""},
           {"2024-05-01T25:00:00", std::nullopt, ""},
           {"2024-05-01T10:00:00 local", std::nullopt, ""},
       }) {
    const std::optional<CaptureTime> time = parse_time(row.text);
    ASSERT_EQ(time.has_value(), row.seconds.has_value()) << row.text;
    if (!time) continue;
    EXPECT_DOUBLE_EQ(time->seconds, *row.seconds) << row.text;
    EXPECT_EQ(time->date, row.date) << row.text;
  }
}

}  // namespace
}  // namespace cinevola

namespace cinevola {
namespace {

const GroupingSettings GROUPING{.enabled = true,
                                .gps_radius_meters = 300.0,
                                .max_time_gap_minutes = 45.0,
                                .min_visual_similarity = 0.85,
                                .high_visual_similarity = 0.97};

TEST(Cosine, SimilarityOfColourSignatures) {
  EXPECT_DOUBLE_EQ(cosine({1, 2, 3}, {2, 4, 6}), 1.0);
  EXPECT_DOUBLE_EQ(cosine({1, 0}, {0, 5}), 0.0);
  // A zero vector gives 0 rather than dividing by a zero length.
  EXPECT_DOUBLE_EQ(cosine({0, 0}, {1, 1}), 0.0);
  // Products over the shorter list, lengths over each whole list.
  EXPECT_DOUBLE_EQ(cosine({1, 1}, {1}), 1.0 / std::sqrt(2.0));
}

TEST(MetresApart, HaversineOnTheEarth) {
  // One degree of latitude is 6371000 × π / 180 metres, the arc on a sphere of the mean Earth
  // radius.
  EXPECT_NEAR(metres_apart({48.0, 11.0}, {49.0, 11.0}), 111194.93, 0.01);
  EXPECT_EQ(metres_apart({48.0, 11.0}, {48.0, 11.0}), 0.0);
}

// Builds one clip's grouping inputs. Hours become seconds with no date, an empty colour means
// none, and sort_time fills only the first sort-key field.
PlaceSignal signal(std::optional<double> hours, std::vector<double> color = {},
                   std::optional<Location> location = std::nullopt, bool reliable = true,
                   std::string sort_time = "") {
  PlaceSignal place;
  if (hours) place.time = CaptureTime{*hours * 3600.0, ""};
  place.time_reliable = reliable;
  place.location = location;
  place.color = std::move(color);
  place.sort_key = {sort_time, "", 0.0};
  return place;
}

TEST(SamePlace, PositionsThenTimeAndColour) {
  const std::vector<double> red = {10, 0, 0};
  const std::vector<double> reddish = {10, 4, 0};  // cosine 0.928
  const Location here{48.0, 11.0};
  const Location near_here{48.002, 11.0};  // 222 m
  const Location far{48.09, 11.0};         // 10 km
  struct Row {
    std::string name;
    PlaceSignal a;
    PlaceSignal b;
    bool same;
  };
  // Distances of 222 m and 10 km fall on either side of the 300 m radius. Gaps of 0.5 h and 0.76 h
  // (45.6 min) fall on either side of 45 minutes. Red against itself has cosine 1, above 0.97, and
  // red against reddish has 0.928, between 0.85 and 0.97.
  for (const Row& row : std::vector<Row>{
           {"positions near", signal(0, red, here), signal(50, {1, 0, 9}, near_here), true},
           {"positions far decide alone", signal(0, red, here), signal(0, red, far), false},
           {"one position: times decide", signal(0, {}, here), signal(0.5, {}), true},
           {"times too far apart", signal(0), signal(0.76), false},
           {"modification times are never close", signal(0, {}, {}, false), signal(0), false},
           {"no times", signal(std::nullopt), signal(std::nullopt), false},
           {"very alike colours alone", signal(0, red), signal(99, red), true},
           {"alike colours close in time", signal(0, red), signal(0.5, reddish), true},
           {"alike colours far in time", signal(0, red), signal(5, reddish), false},
       }) {
    EXPECT_EQ(same_place(row.a, row.b, GROUPING), row.same) << row.name;
    // Each pair is also checked in reverse, so the rule must be symmetric.
    EXPECT_EQ(same_place(row.b, row.a, GROUPING), row.same) << row.name;
  }
}

// Hours 0, 0.7 and 1.4 are 42 minutes apart in turn but 84 minutes end to end, so only chaining
// joins all three. Within that place the sort keys "1", "2", "3" give indices 2, 0, 1.
TEST(OrderByPlace, PlacesAreTransitiveAndRankedByTheirEarliestClip) {
  // A-B and B-C are one place by time, A-C are not: one place.
  EXPECT_EQ(order_by_place({signal(0, {}, {}, true, "2"), signal(0.7, {}, {}, true, "3"),
                            signal(1.4, {}, {}, true, "1")},
                           GROUPING),
            (std::vector<std::size_t>{2, 0, 1}));

  // A place with clips of days 1 and 5 comes before a place of day 3, its clips together.
  const Location x{48.0, 11.0};
  // Two degrees north of x, far beyond the radius, so y is its own place. It ranks after x, whose
  // earliest key day1 precedes day3.
  const Location y{50.0, 11.0};
  EXPECT_EQ(order_by_place({signal(std::nullopt, {}, y, true, "day3"),
                            signal(std::nullopt, {}, x, true, "day5"),
                            signal(std::nullopt, {}, x, true, "day1")},
                           GROUPING),
            (std::vector<std::size_t>{2, 1, 0}));

  // Nothing to go by: the sort keys, ties by position.
  EXPECT_EQ(order_by_place(
                {signal(std::nullopt, {}, {}, true, "b"), signal(std::nullopt, {}, {}, true, "a"),
                 signal(std::nullopt, {}, {}, true, "b")},
                GROUPING),
            (std::vector<std::size_t>{1, 0, 2}));
}

}  // namespace
}  // namespace cinevola
