/*
 * Checks format_number, which writes the shortest text that reads back as the same double, in the
 * form Python's repr uses, and checks the rounding helpers, which round half to even on the exact
 * binary value. A seeded random sweep compares the bits of each value with what std::from_chars
 * reads back from its text. format_fixed is checked for padding, huge values and a kept negative
 * sign.
 */
#include "base/numbers.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <random>

namespace cinevola {
namespace {

TEST(FormatNumber, ShortestRoundTripInThePythonReprForm) {
  // 1e15 prints in full but 1e16 switches to exponent form, and 0.0001 stays positional while
  // 1.5e-05 does not. 9007199254740993.0 is no double: the literal becomes 2^53, so the text shows
  // ...992.0.
  const std::vector<std::pair<double, const char*>> cases = {
      {0.1, "0.1"},
      {2.0, "2.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-1.5, "-1.5"},
      {1e-06, "1e-06"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {1.5e-05, "1.5e-05"},
      {1e+16, "1e+16"},
      {1.2345e+16, "1.2345e+16"},
      {1e15, "1000000000000000.0"},
      {123456789012345.6, "123456789012345.6"},
      {9007199254740993.0, "9007199254740992.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3.0, "0.3333333333333333"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {12.3, "12.3"},
      {95.0, "95.0"},
      {100.0, "100.0"},
      {1e100, "1e+100"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(format_number(value), expected);
  EXPECT_EQ(format_number(std::numeric_limits<double>::quiet_NaN()), "nan");
  EXPECT_EQ(format_number(-std::numeric_limits<double>::infinity()), "-inf");
}

TEST(FormatNumber, ReadsBackAsTheSameDouble) {
  std::mt19937_64 generator(7);
  std::uniform_int_distribution<std::uint64_t> bits;
  for (int i = 0; i < 20000; ++i) {
    // Random 64-bit patterns reinterpreted as doubles cover subnormals, huge exponents and both
    // signs; NaN and infinity are skipped.
    double value = std::bit_cast<double>(bits(generator));
    if (!std::isfinite(value)) continue;
    const std::string text = format_number(value);
    double back = 0;
    std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(value)) << text;
    // Each text holds a point or an exponent, so it reads as a float and never as an integer.
    ASSERT_TRUE(text.find_first_of(".e") != std::string::npos) << text;
  }
}

TEST(Rounding, HalfToEvenOnTheExactBinaryValue) {
  EXPECT_EQ(round_half_even(0.5), 0.0);
  EXPECT_EQ(round_half_even(1.5), 2.0);
  EXPECT_EQ(round_half_even(2.5), 2.0);
  EXPECT_EQ(round_half_even(-2.5), -2.0);
  // This is the double just above 2.5, so there is no tie and it rounds up to 3.
  EXPECT_EQ(round_half_even(2.5000000000000004), 3.0);
  EXPECT_EQ(round_to_whole(3.5), 4);
  EXPECT_EQ(round_to_whole(12480.0), 12480);

  // 12.25 is exact in binary, so it is a true tie and goes to the even digit.
  EXPECT_EQ(round_to(12.25, 1), 12.2);
  // 2.675 is stored as 2.67499999..., so it rounds down although it looks like a tie.
  EXPECT_EQ(round_to(2.675, 2), 2.67);
  EXPECT_EQ(round_to(0.125, 2), 0.12);
  // 0.375 is exact in binary, a true tie, and goes to the even digit 8.
  EXPECT_EQ(round_to(0.375, 2), 0.38);
  EXPECT_EQ(round_to(95.04, 1), 95.0);
  // -1.005 is stored slightly closer to zero than written, so it rounds to -1.0.
  EXPECT_EQ(round_to(-1.005, 2), -1.0);
  EXPECT_EQ(format_fixed(0.125, 2), "0.12");
  EXPECT_EQ(format_fixed(2.0, 3), "2.000");
  EXPECT_EQ(format_fixed(1e20, 1), "100000000000000000000.0");
  // A negative value that rounds to zero keeps its minus sign.
  EXPECT_EQ(format_fixed(-0.0001, 2), "-0.00");
}

}  // namespace
}  // namespace cinevola
