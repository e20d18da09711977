#pragma once

// The hard rules every movie plan must keep. They guard the program's own output (or a plan
// edited by hand), not the taste of the film; each broken rule is reported as a record that a
// tool can act on.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.hpp"
#include "base/json_io.hpp"
#include "music/beat_grid.hpp"
#include "settings/memory_map.hpp"
#include "settings/movie_plan.hpp"

namespace cinevola::validator {

// Tolerance in seconds for windows, fades, length limits and beat lengths.
inline constexpr double EPSILON = 0.002;
// The film may run at most this factor of its target length, plus MAX_OVERRUN_SECONDS.
inline constexpr double MAX_OVERRUN = 1.3;
inline constexpr double MAX_OVERRUN_SECONDS = 10.0;

// The closed set of rules, in their fixed order.
enum class Code {
  NO_CLIPS,
  CLIP_NO_LENGTH,
  SCENE_USED_TWICE,
  PHOTO_SHOWN_TWICE,
  UNKNOWN_ASSET,
  WINDOW_OUTSIDE_SCENE,
  WINDOW_OUTSIDE_SOURCE,
  LENGTH_LIMIT,
  SOURCE_OVERUSED,
  LENGTH_MISMATCH,
  MOVIE_TOO_LONG,
  GAIN_RANGE,
  FADE_RANGE,
  FADE_MISMATCH,
  MOVIE_NOT_FADED,
  OFF_BEAT,
  FINALE_NOT_LAST,
  CHAPTER_ORDER,
};

inline constexpr std::array ALL_CODES = {
    Code::NO_CLIPS,
    Code::CLIP_NO_LENGTH,
    Code::SCENE_USED_TWICE,
    Code::PHOTO_SHOWN_TWICE,
    Code::UNKNOWN_ASSET,
    Code::WINDOW_OUTSIDE_SCENE,
    Code::WINDOW_OUTSIDE_SOURCE,
    Code::LENGTH_LIMIT,
    Code::SOURCE_OVERUSED,
    Code::LENGTH_MISMATCH,
    Code::MOVIE_TOO_LONG,
    Code::GAIN_RANGE,
    Code::FADE_RANGE,
    Code::FADE_MISMATCH,
    Code::MOVIE_NOT_FADED,
    Code::OFF_BEAT,
    Code::FINALE_NOT_LAST,
    Code::CHAPTER_ORDER,
};

// The code as written in records and texts ("no_clips").
std::string_view code_value(Code code);

struct Violation {
  Code code;
  std::optional<int> clip;  // 1-based number of the clip at fault, none when no single clip is
  std::string detail;

  // "{code}: {detail}", or "{code} (clip {number}): {detail}".
  std::string text() const;
  // {"code": ..., "clip": number or null, "detail": ...}
  Json record() const;

  bool operator==(const Violation&) const = default;
};

// Raised by the callers of validate_plan when it found violations; classified as "plan_invalid".
class PlanInvalid : public InvalidValue {
 public:
  explicit PlanInvalid(std::vector<Violation> violations);

  const std::vector<Violation>& violations() const { return violations_; }
  FailureCode failure_code() const override { return FailureCode::PLAN_INVALID; }

 private:
  std::vector<Violation> violations_;
};

// Every rule the plan breaks, in the order the rules are checked; empty for a valid plan. The
// plan and the map have passed their contracts. `grid` switches the beat check on, `chapters`
// (the template's chapter names in order) the chapter order check.
std::vector<Violation> validate_plan(const MoviePlan& plan, const MemoryMap& memory_map,
                                     const BeatGrid* grid = nullptr,
                                     const std::vector<std::string>* chapters = nullptr);

}  // namespace cinevola::validator
