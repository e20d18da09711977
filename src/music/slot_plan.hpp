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

// What the clips that fill the slots take besides the template's rhythm. A share of the slots,
// spread evenly, shows a photo for the photo length while there are photos to show; a video
// never runs shorter than the shortest video clip.
struct SlotClips {
  double photo_share = 0.0;
  double photo_seconds = 0.0;
  std::size_t photos = 0;
  double shortest_video = 0.0;
};

// Whether slot number `slot` (from 0, over the whole film) is one of the `share` of the slots
// that show a photo.
bool photo_slot(std::size_t slot, double share);

// The slot definitions of a whole film of `total_seconds` made with a loaded template. Each
// chapter fills its part of the film, counted from the film's start, with the time its clips
// will take: the photo length in the photo slots, at least the shortest video in the others.
std::vector<SlotDefinition> slot_plan(const Json& story_template, double total_seconds,
                                      const BeatGrid& grid, const SlotClips& clips = {});

}  // namespace cinevola
