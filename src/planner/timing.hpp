#pragma once

// Timing on the beat grid: every clip of a film with a story template lasts a whole number of
// beats from where the previous one ended, so each cut falls on a beat.

#include <cstddef>
#include <vector>

#include "music/slot_plan.hpp"
#include "planner/context.hpp"
#include "settings/movie_plan.hpp"

namespace cinevola {

// The slot definition the clip at `position` among `count` clips follows (spread over the whole
// template, first on first and last on last); null without a template.
const SlotDefinition* slot_for(const PlanContext& ctx, std::size_t position, std::size_t count);

// The clips that could be timed, in order: lengths in whole beats, video windows fitted into
// their scenes and the clip limits, chapters from the slots, gains for the final windows. A
// video that cannot reach the minimum length is dropped. The film then lands on the context's
// clips seconds: the videos gain or give up whole beats, each within its scene and the clip
// limits, until the film ends on the beat nearest them. Without a template the clips keep
// their lengths but for the videos, which share out evenly what the film lacks or has too much.
std::vector<PlanClip> schedule_on_grid(const PlanContext& ctx, std::vector<PlanClip> selected);

}  // namespace cinevola
