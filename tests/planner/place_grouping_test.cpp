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
