/*
 * Checks that read_decision_settings turns the shipped decision defaults into typed settings, and
 * that a missing or unknown value throws InvalidValue naming the setting by its dotted path.
 */
#include "planner/decision_settings.hpp"

#include <gtest/gtest.h>

#include "planner_fixtures.hpp"

namespace cinevola {
namespace {

TEST(DecisionSettings, ReadsTheShippedDefaults) {
  const DecisionSettings settings =
      read_decision_settings(shipped_source().default_config.at("decision"));
  EXPECT_EQ(settings.beauty.method, SceneAggregation::TOP_N);
  EXPECT_EQ(settings.beauty.top_n, 3u);
  EXPECT_EQ(settings.beauty.metric_weights.front().first, "symmetry");
  EXPECT_EQ(settings.clip_limits.min_video_seconds, 2.0);
  EXPECT_EQ(settings.off_topic.concepts.size(), 3u);
  EXPECT_EQ(settings.signals.sound.wind_threshold, 0.35);
  EXPECT_EQ(settings.duplicates.max_clips_per_asset, 3);
}

TEST(DecisionSettings, NamesTheSettingThatCannotBeRead) {
  Json decision = shipped_source().default_config.at("decision");
  decision["selfie"].erase("max_share");
  EXPECT_THROW(
      {
        try {
          read_decision_settings(decision);
        } catch (const InvalidValue& error) {
          EXPECT_STREQ(error.what(), "The setting decision.selfie.max_share is missing");
          throw;
        }
      },
      InvalidValue);
  decision = shipped_source().default_config.at("decision");
  // An aggregation method outside the known ones is refused.
  decision["scene_aggregation"]["method"] = "median";
  EXPECT_THROW(read_decision_settings(decision), InvalidValue);
}

}  // namespace
}  // namespace cinevola
