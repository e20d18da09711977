/*
 * Sets each plan clip's transition and fade lengths from the slot definitions, and sums clip
 * durations into an estimated length.
 */
#include "planner/finish.hpp"

#include "planner/timing.hpp"

namespace cinevola {

double fade_seconds(std::string_view transition) {
  if (transition == "fade") return FADE_FADE;
  if (transition == "dip") return FADE_DIP;
  return FADE_CUT;
}

// The first clip always fades in. Each later clip's fade-in also becomes the previous clip's
// fade-out, so both sides of a cut share one length.
void apply_transitions(const PlanContext& ctx, std::vector<PlanClip>& clips) {
  for (std::size_t position = 0; position < clips.size(); ++position) {
    PlanClip& clip = clips[position];
    clip.fade_out = 0.0;
    if (position == 0) {
      clip.transition_in = "fade";
      clip.fade_in = OPENING_FADE;
      continue;
    }
    const SlotDefinition* slot = slot_for(ctx, position, clips.size());
    clip.transition_in = slot == nullptr ? "cut" : slot->transition_in;
    clip.fade_in = fade_seconds(clip.transition_in);
    clips[position - 1].fade_out = fade_seconds(clip.transition_in);
  }
  // Runs after the loop, so the closing fade replaces the zero set inside it.
  if (!clips.empty()) clips.back().fade_out = OPENING_FADE;
}

double estimated_length(const std::vector<PlanClip>& clips) {
  double total = 0.0;
  for (const PlanClip& clip : clips) total += clip.duration_seconds;
  return total;
}

}  // namespace cinevola
