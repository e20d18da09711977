#pragma once

// The slot plan: the sequence of clip slots that a story template yields on a beat grid for a
// target length.

#include <cstddef>
#include <string>
#include <vector>

#include "base/json_io.hpp"
#include "music/beat_grid.hpp"

namespace cinevola {

struct SlotDefinition {
  std::string chapter;
  std::size_t beats = 1;  // whole beats the slot spans
  double wanted = 0.0;    // wanted length before snapping
  double seconds = 0.0;   // snapped length on the grid
  std::string transition_in;
};

// The slot definitions of a whole film of `total_seconds` made with a loaded template.
std::vector<SlotDefinition> slot_plan(const Json& story_template, double total_seconds,
                                      const BeatGrid& grid);

}  // namespace cinevola
