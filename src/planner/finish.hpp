#pragma once

// The film's transitions and black fades between clips, and its length.

#include <string_view>
#include <vector>

#include "planner/context.hpp"
#include "settings/movie_plan.hpp"

namespace cinevola {

// Fade in seconds per transition: a "fade" fades out and in by this much, a "dip" longer.
double fade_seconds(std::string_view transition);
inline constexpr double FADE_CUT = 0.0;
inline constexpr double FADE_FADE = 0.3;
inline constexpr double FADE_DIP = 0.6;
// The film opens and closes with a fade of this length.
inline constexpr double OPENING_FADE = 0.6;

// Sets the transition and the fades of every clip.
void apply_transitions(const PlanContext& ctx, std::vector<PlanClip>& clips);

double estimated_length(const std::vector<PlanClip>& clips);

}  // namespace cinevola
