#include "render/grades.hpp"

#include <array>
#include <cmath>
#include <span>

#include "base/failure.hpp"
#include "base/numbers.hpp"

namespace cinevola {
namespace {

// warm, cool and cinematic were tuned as RGB filters (colorbalance, vignette). Converting every
// frame to RGB and back for them cost half of a segment's CPU, so they work on the film's YUV
// frames instead. colorbalance shifts a pixel's colour by its lightness, and pseudocolor gives a
// plane a new value looked up by the pixel's luma. The curves below were fitted to the RGB
// grades' output on real frames (skin, sky, shadows, saturated colours, grass, a city, an
// animation) by bench/grade_fit; bench/grade_bench measures how close they stay. pseudocolor blends
// its value in at CURVE_OPACITY, so a plane keeps nine tenths of its own value, which the eq before
// it makes up with a saturation raised by 1 / 0.9. pseudocolor truncates; the fit allowed for that.
constexpr double CURVE_OPACITY = 0.1;

// A plane's value by luma, straight between knots. For the luma plane the value is an offset
// from the luma itself.
struct Knot {
  int luma;
  double value;
};

struct Grade {
  std::string_view name;
  std::string_view levels;     // eq, applied first
  std::span<const Knot> luma;  // empty: the luma as eq left it
  std::span<const Knot> blue;  // Cb
  std::span<const Knot> red;   // Cr
  bool vignette = false;
};

// clang-format off
constexpr std::array<Knot, 17> WARM_BLUE = {{
    {0, 77}, {16, 109}, {32, 98}, {48, 90.5625}, {64, 96}, {80, 104.9375},
    {96, 117.5}, {112, 129.5}, {128, 129}, {144, 131.5}, {160, 131}, {176, 131},
    {192, 129.5}, {208, 129}, {224, 129}, {235, 129}, {255, 141}}};
constexpr std::array<Knot, 17> WARM_RED = {{
    {0, 145.875}, {16, 163.875}, {32, 173}, {48, 169.125}, {64, 159.9375}, {80, 157.5},
    {96, 144}, {112, 132}, {128, 131.25}, {144, 129}, {160, 131.875}, {176, 129.875},
    {192, 129.25}, {208, 132.125}, {224, 128}, {235, 133.5}, {255, 128}}};
constexpr std::array<Knot, 17> COOL_BLUE = {{
    {0, 160}, {16, 176}, {32, 176.875}, {48, 175.125}, {64, 170.5}, {80, 162.5},
    {96, 148}, {112, 138.5}, {128, 138}, {144, 138}, {160, 138.5}, {176, 136.5},
    {192, 136}, {208, 136}, {224, 136}, {235, 136}, {255, 136}}};
constexpr std::array<Knot, 17> COOL_RED = {{
    {0, 117}, {16, 117.9375}, {32, 104.375}, {48, 115}, {64, 116}, {80, 118.875},
    {96, 131.125}, {112, 136.875}, {128, 136}, {144, 137.5}, {160, 137.875}, {176, 135.875},
    {192, 135.75}, {208, 133.5}, {224, 136.5}, {235, 135.875}, {255, 136}}};
// cinematic's contrast pushed pixels below black, which the RGB grade's clipping lifted back:
// its luma needs knots every 8 levels.
constexpr std::array<Knot, 31> CINEMATIC_LUMA = {{
    {0, 160}, {16, 10}, {24, -8}, {32, -16}, {40, -20}, {48, -8}, {56, -8}, {64, -8},
    {72, -8}, {80, -8}, {88, -8}, {96, 0}, {104, 0}, {112, 0}, {120, 0}, {128, 0},
    {136, 0}, {144, 0}, {152, 0}, {160, 0}, {168, 0}, {176, 0}, {184, 0}, {192, 0},
    {200, 0}, {208, 0}, {216, 0}, {224, 0}, {232, 9}, {235, -48}, {255, -58}}};
constexpr std::array<Knot, 17> CINEMATIC_BLUE = {{
    {0, 176}, {16, 176}, {32, 168.125}, {48, 161.125}, {64, 132}, {80, 128.875},
    {96, 112.25}, {112, 103.5}, {128, 102.375}, {144, 100.5}, {160, 99.875}, {176, 99},
    {192, 102}, {208, 98}, {224, 106}, {235, 105}, {255, 167.75}}};
constexpr std::array<Knot, 17> CINEMATIC_RED = {{
    {0, 128}, {16, 128}, {32, 101.3125}, {48, 109.75}, {64, 132}, {80, 133.375},
    {96, 149}, {112, 159.75}, {128, 160}, {144, 159}, {160, 159}, {176, 159},
    {192, 159.875}, {208, 162.125}, {224, 155.875}, {235, 144.25}, {255, 152}}};
// clang-format on

// warm and cool take a hair of contrast off: the RGB round trip they were tuned with lowered
// the highlights by a level.
constexpr std::array<Grade, 6> GRADE_FILTERS = {{
    {"none", "", {}, {}, {}},
    {"punchy", "eq=contrast=1.08:saturation=1.18", {}, {}, {}},
    {"cinematic", "eq=contrast=1.07:saturation=1.0333", CINEMATIC_LUMA, CINEMATIC_BLUE,
     CINEMATIC_RED, true},
    {"soft", "eq=contrast=0.95:saturation=0.94:brightness=0.01", {}, {}, {}},
    {"warm", "eq=contrast=0.9919:saturation=1.1778", {}, WARM_BLUE, WARM_RED},
    {"cool", "eq=contrast=0.996:saturation=1.1333", {}, COOL_BLUE, COOL_RED},
}};

std::string signed_number(double value) {
  return (value < 0 ? "-" : "+") + format_number(std::abs(value));
}

// pseudocolor's expression for one plane; "val" is the pixel's luma.
std::string curve_expression(std::span<const Knot> knots, bool offset_from_luma) {
  // A value outside 0..255 leaves the plane as it is.
  if (knots.empty()) return "-1";
  std::string expression = offset_from_luma ? "val" + signed_number(knots.front().value)
                                            : format_number(knots.front().value);
  for (std::size_t i = 0; i + 1 < knots.size(); ++i) {
    const Knot& from = knots[i];
    const Knot& to = knots[i + 1];
    if (to.value == from.value) continue;
    const std::string span = std::to_string(to.luma - from.luma);
    expression += signed_number(to.value - from.value) + "*clip(val-" + std::to_string(from.luma) +
                  ",0," + span + ")/" + span;
  }
  return expression;
}

// FFmpeg's vignette at angle PI/6 as the RGB grade had it: every pixel moves toward black by
// 1 - cos(PI/6 * d)^4, d its distance from the centre over the half diagonal. The mask of those
// shares (256 is the whole way for maskedmerge) is made once, from the first frame: vignette
// darkens a white frame (its chroma toward grey, hence the doubling) and the result is turned
// over. maskedmerge then moves every frame toward black by the mask, luma above black and chroma
// around grey alike, as darkening RGB did.
constexpr std::string_view VIGNETTE =
    ",split=3[graded][first_for_black][first_for_mask];"
    "[first_for_black]trim=end_frame=1,lutyuv=y=16:u=128:v=128[vignette_black];"
    "[first_for_mask]trim=end_frame=1,lutyuv=y=255:u=255:v=255,vignette=angle=PI/6:dither=0,"
    "lutyuv=y='255-val':u='2*(255-val)':v='2*(255-val)'[vignette_mask];"
    "[graded][vignette_black][vignette_mask]maskedmerge";

const Grade& grade_named(std::string_view name) {
  for (const Grade& known : GRADE_FILTERS) {
    if (known.name == name) return known;
  }
  throw EngineFailure(FailureCode::PLAN_INVALID, "Unknown colour grade: " + std::string(name));
}

}  // namespace

std::string grade_filter(std::string_view grade) {
  const Grade& known = grade_named(grade);
  std::string filter(known.levels);
  if (!known.blue.empty()) {
    filter += ",pseudocolor=c0='" + curve_expression(known.luma, true) + "':c1='" +
              curve_expression(known.blue, false) + "':c2='" + curve_expression(known.red, false) +
              "':opacity=" + format_number(CURVE_OPACITY);
  }
  if (known.vignette) filter += VIGNETTE;
  return filter;
}

}  // namespace cinevola
