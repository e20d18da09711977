#include "planner/finish.hpp"

#include "planner/timing.hpp"

namespace cinevola {

double fade_seconds(std::string_view transition) {
  if (transition == "fade") return FADE_FADE;
  if (transition == "dip") return FADE_DIP;
  return FADE_CUT;
}

void apply_transitions(const PlanContext& ctx, std::vector<Json>& clips) {
  for (std::size_t position = 0; position < clips.size(); ++position) {
    Json& clip = clips[position];
    clip["fade_out"] = 0.0;
    if (position == 0) {
      clip["transition_in"] = "fade";
      clip["fade_in"] = OPENING_FADE;
      continue;
    }
    const SlotDefinition* slot = slot_for(ctx, position, clips.size());
    const std::string transition = slot == nullptr ? "cut" : slot->transition_in;
    clip["transition_in"] = transition;
    clip["fade_in"] = fade_seconds(transition);
    clips[position - 1]["fade_out"] = fade_seconds(transition);
  }
  if (!clips.empty()) clips.back()["fade_out"] = OPENING_FADE;
}

double estimated_length(const std::vector<Json>& clips) {
  double total = 0.0;
  for (const Json& clip : clips) total += clip.at("duration_seconds").get<double>();
  return total;
}

}  // namespace cinevola
