/*
 * Checks that clips are regrouped by place, ordered within each place and dealt back out over the
 * chapter list, and that turning grouping off leaves the clip list as it was given.
 */
#include "planner/ordering.hpp"

#include <gtest/gtest.h>

#include "planner_fixtures.hpp"

namespace cinevola {
namespace {

TEST(OrderByPlaces, ReordersByPlaceAndSpreadsChaptersAgainWithoutATemplate) {
  PlanContext ctx = plan_context();
  ctx.chapters = {"Journey", "Arrival", "Exploration", "Highlights", "Reflection", "Farewell"};
  std::vector<PlanClip> clips;
  for (int i = 0; i < 12; ++i) {
    const std::string id = "a" + std::to_string(i);
    // Two places a degree apart, alternating in selection order.
    ctx.assets[id] = {.id = id,
                      .relative_path = id,
                      .capture_time = "2024-05-01T1" + std::to_string(i % 10) + ":00:00Z",
                      .location = MapLocation{.latitude = 48.0 + i % 2, .longitude = 11.0}};
    clips.push_back({.scene_id = "s" + std::to_string(i),
                     .asset_id = id,
                     .start_seconds = static_cast<double>(i),
                     .chapter = "Journey"});
  }
  const std::vector<PlanClip> ordered = order_by_places(ctx, clips);
  ASSERT_EQ(ordered.size(), 12u);
  // The hour comes from i % 10, so clips 0 and 10 share 10:00 and clips 1 and 11 share 11:00. The
  // latitude-48 place (even i) starts earliest, so it comes first, and tied clips keep their input
  // order.
  const std::vector<int> expected_order = {0, 10, 2, 4, 6, 8, 1, 11, 3, 5, 7, 9};
  for (std::size_t p = 0; p < ordered.size(); ++p) {
    EXPECT_EQ(ordered[p].asset_id, "a" + std::to_string(expected_order[p])) << p;
    // Twelve clips over six chapters gives two clips to each chapter, in chapter order.
    EXPECT_EQ(ordered[p].chapter, ctx.chapters[p / 2]) << p;
  }

  ctx.decision.grouping.enabled = false;
  EXPECT_EQ(Json(order_by_places(ctx, clips)), Json(clips));
}

}  // namespace
}  // namespace cinevola
