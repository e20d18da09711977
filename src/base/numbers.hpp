#pragma once

// Number formats: the shortest decimal that reads back as the same double, fixed decimals,
// and rounding half to even on the exact binary value.

#include <string>

namespace cinevola {

// Shortest round-trip form, always with a point or an exponent: "0.1", "2.0", "1e-06",
// "1e+16". Fixed notation for decimal exponents from -4 to 15, exponent form otherwise.
// Non-finite values give "nan", "inf" and "-inf".
std::string format_number(double value);

// Exactly `decimals` digits after the point, the nearest such value of the exact double with
// ties to even ("0.125" with 2 decimals is "0.12").
std::string format_fixed(double value, int decimals);

// The nearest value with `decimals` digits after the point, ties to even.
double round_to(double value, int decimals);

// The nearest whole number, ties to even (2.5 gives 2, 3.5 gives 4).
double round_half_even(double value);
long long round_to_whole(double value);

}  // namespace cinevola
