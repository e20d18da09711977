/*
 * Reorders the selected clips so that clips of one place sit together. Each clip becomes a place
 * signal, and order_by_place returns a permutation of their positions. When the plan has chapter
 * names but no slot definitions, the chapters are then spread evenly over the new order.
 */
#include "planner/ordering.hpp"

#include <algorithm>

#include "planner/place_grouping.hpp"

namespace cinevola {

const std::string& spread_chapter(const std::vector<std::string>& chapters, std::size_t position,
                                  std::size_t count) {
  const std::size_t names = chapters.size();
  // Positions map proportionally onto the names. Example: 3 names over 10 clips give chapter 0 to
  // positions 0 to 3, chapter 1 to positions 4 to 6 and chapter 2 to positions 7 to 9. The max
  // keeps a zero count from dividing by zero; the caller passes a non-empty list.
  return chapters[std::min(names - 1, position * names / std::max<std::size_t>(1, count))];
}

std::vector<PlanClip> order_by_places(const PlanContext& ctx,
                                      const std::vector<PlanClip>& selected) {
  if (!ctx.decision.grouping.enabled || selected.size() < 2) return selected;
  // Clips whose asset is not found are described by a default-constructed asset, whose empty
  // capture time parses to nothing; a missing colour becomes an empty vector, which leaves
  // same_place to time and location.
  static const MapAsset NO_ASSET;
  std::vector<PlaceSignal> signals;
  signals.reserve(selected.size());
  for (const PlanClip& clip : selected) {
    const auto asset = ctx.assets.find(clip.asset_id);
    const auto color = ctx.scene_colors.find(clip.scene_id);
    signals.push_back(
        place_signal(asset == ctx.assets.end() ? NO_ASSET : asset->second, clip.start_seconds,
                     color == ctx.scene_colors.end() ? std::vector<double>() : color->second));
  }
  std::vector<PlanClip> ordered;
  ordered.reserve(selected.size());
  for (std::size_t position : order_by_place(signals, ctx.decision.grouping)) {
    // Each index appears exactly once, so the result holds the same clips in the new order.
    ordered.push_back(selected[position]);
  }
  if (!ctx.slot_defs && !ctx.chapters.empty()) {
    for (std::size_t position = 0; position < ordered.size(); ++position) {
      ordered[position].chapter = spread_chapter(ctx.chapters, position, ordered.size());
    }
  }
  return ordered;
}

}  // namespace cinevola
