#pragma once

// The planner stage that puts the selected clips of one place next to each other.

#include <vector>

#include "planner/context.hpp"
#include "settings/movie_plan.hpp"

namespace cinevola {

// The clips in place order (a new list). Without a story template the chapter names are handed
// out again by the new positions. With grouping off or a single clip nothing changes.
std::vector<PlanClip> order_by_places(const PlanContext& ctx,
                                      const std::vector<PlanClip>& selected);

// Chapter name number min(names - 1, floor(position * names / count)).
const std::string& spread_chapter(const std::vector<std::string>& chapters, std::size_t position,
                                  std::size_t count);

}  // namespace cinevola
