#include "music/slot_plan.hpp"

#include <algorithm>

namespace cinevola {

std::vector<SlotDefinition> slot_plan(const Json& story_template, double total_seconds,
                                      const BeatGrid& grid) {
  const Json& chapters = story_template.at("chapters");
  double total_share = 0.0;
  for (const Json& chapter : chapters) total_share += chapter.at("share").get<double>();
  const std::string between = story_template.value("transition_between", "cut");

  std::vector<SlotDefinition> slots;
  std::size_t cursor = 0;
  for (const Json& chapter : chapters) {
    const double budget = chapter.at("share").get<double>() / total_share * total_seconds;
    const Json& pattern = chapter.at("pattern_seconds");
    const double floor = chapter.value("min_seconds", 0.0);
    double elapsed = 0.0;
    for (std::size_t count = 0;; ++count) {
      const double wanted = std::max(pattern.at(count % pattern.size()).get<double>(), floor);
      const std::size_t beats = grid.beats_for(cursor, wanted);
      const double length = grid.time(cursor + beats) - grid.time(cursor);
      // The first slot of a chapter is always made, however small its budget.
      if (count > 0 && elapsed + length / 2.0 > budget) break;
      slots.push_back({chapter.at("name").get<std::string>(), beats, wanted, length,
                       count == 0 ? chapter.value("transition_in", "cut") : between});
      elapsed += length;
      cursor += beats;
    }
  }
  return slots;
}

}  // namespace cinevola
