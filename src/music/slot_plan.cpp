#include "music/slot_plan.hpp"

#include <algorithm>
#include <cmath>

namespace cinevola {

namespace {

// The whole beats from `cursor` nearest to `wanted`, raised until they last `shortest`.
std::size_t slot_beats(const BeatGrid& grid, std::size_t cursor, double wanted, double shortest) {
  std::size_t beats = grid.beats_for(cursor, wanted);
  while (grid.time(cursor + beats) - grid.time(cursor) < shortest) ++beats;
  return beats;
}

}  // namespace

bool photo_slot(std::size_t slot, double share) {
  return std::floor(static_cast<double>(slot + 1) * share) >
         std::floor(static_cast<double>(slot) * share);
}

std::vector<SlotDefinition> slot_plan(const Json& story_template, double total_seconds,
                                      const BeatGrid& grid, const SlotClips& clips) {
  const Json& chapters = story_template.at("chapters");
  double total_share = 0.0;
  for (const Json& chapter : chapters) total_share += chapter.at("share").get<double>();
  const std::string between = story_template.value("transition_between", "cut");

  std::vector<SlotDefinition> slots;
  std::size_t cursor = 0;
  std::size_t photos = 0;
  // Chapters end where their shares so far end in the film, so no chapter's rounding carries
  // into the film's length.
  double shares_so_far = 0.0;
  double elapsed = 0.0;
  const auto span = [&](std::size_t beats) {
    return grid.time(cursor + beats) - grid.time(cursor);
  };
  for (const Json& chapter : chapters) {
    shares_so_far += chapter.at("share").get<double>();
    const double chapter_end = shares_so_far / total_share * total_seconds;
    const Json& pattern = chapter.at("pattern_seconds");
    const double floor = chapter.value("min_seconds", 0.0);
    for (std::size_t count = 0;; ++count) {
      const double wanted = std::max(pattern.at(count % pattern.size()).get<double>(), floor);
      const std::size_t beats = slot_beats(grid, cursor, wanted, clips.shortest_video);
      const double length = span(beats);
      const bool shows_photo = photos < clips.photos && photo_slot(slots.size(), clips.photo_share);
      const std::size_t fills = shows_photo ? grid.beats_for(cursor, clips.photo_seconds) : beats;
      // The first slot of a chapter is always made, however small its budget.
      if (count > 0 && elapsed + span(fills) / 2.0 > chapter_end) break;
      slots.push_back({chapter.at("name").get<std::string>(), beats, wanted, length,
                       count == 0 ? chapter.value("transition_in", "cut") : between});
      elapsed += span(fills);
      cursor += fills;
      if (shows_photo) ++photos;
    }
  }
  return slots;
}

}  // namespace cinevola
