/*
 * Tests scene_audio, which turns a scene's audio timeline into a SoundSummary. The timeline is
 * rows of a time followed by one value per column. The summary holds a level per column, shares,
 * the fraction of windy hops and the time of the best weighted hop. Windy hops count only toward
 * wind_fraction, and an optional TimeWindow limits the rows used. SIGNALS supplies the wind
 * threshold and the weights that pick the best moment.
 */
#include "analysis/sound_summary.hpp"

#include <gtest/gtest.h>

namespace cinevola {
namespace {

// A wind value of 0.35 already makes a hop windy while 0.34 does not, as the later tests show.
const Json SIGNALS = {{"wind_threshold", 0.35}, {"audio_weights", {{"music", 1.0}, {"joy", 2.0}}}};

// Each row is [seconds, music, joy, wind]; the leading time is not a column.
Json timeline(Json rows) {
  return {{"columns", {"music", "joy", "wind"}}, {"rows", std::move(rows)}};
}

TEST(SceneAudio, WithoutRowsTheSummaryIsEmpty) {
  // Null, an empty object and a timeline with no rows all give an empty summary.
  for (const Json& audio : {Json(), Json::object(), timeline(Json::array())}) {
    const SoundSummary summary = scene_audio(audio, SIGNALS);
    EXPECT_TRUE(summary.groups.empty());
    EXPECT_TRUE(summary.shares.empty());
    EXPECT_EQ(summary.wind_fraction, 0.0);
    EXPECT_FALSE(summary.best_seconds);
  }
}

TEST(SceneAudio, SummarisesOnlyTheClearHops) {
  const Json audio = timeline({
      {0.48, 0.9, 0.1, 0.0},
      {0.96, 0.2, 0.6, 0.1},
      {1.44, 1.0, 1.0, 0.8},  // windy: counts only in the wind fraction
      {1.92, 0.5, 0.2, 0.34},
      {2.40, 0.1, 0.4, 0.0},
  });
  const SoundSummary summary = scene_audio(audio, SIGNALS);

  // Groups follow the column order, so music comes first.
  ASSERT_EQ(summary.groups.size(), 3u);
  EXPECT_EQ(summary.groups[0].first, "music");
  // The four clear music values are 0.9, 0.2, 0.5 and 0.1, and the expected level is the mean of
  // the three largest. The same holds for joy and wind.
  EXPECT_DOUBLE_EQ(summary.group("music"), (0.9 + 0.5 + 0.2) / 3);
  EXPECT_DOUBLE_EQ(summary.group("joy"), (0.6 + 0.4 + 0.2) / 3);
  EXPECT_DOUBLE_EQ(summary.group("wind"), (0.34 + 0.1 + 0.0) / 3);
  EXPECT_DOUBLE_EQ(summary.share("music"), 0.5);  // 0.9 and 0.5 of four clear hops
  EXPECT_DOUBLE_EQ(summary.share("joy"), 0.25);
  // One windy hop out of five gives 0.2.
  EXPECT_DOUBLE_EQ(summary.wind_fraction, 0.2);
  // music + 2 joy: 1.1, 1.4, -, 0.9, 0.9
  EXPECT_EQ(summary.best_seconds, 0.96);
  // A name that is not a column reads as 0.0 instead of failing.
  EXPECT_EQ(summary.group("singing"), 0.0);
}

TEST(SceneAudio, TiesGoToTheEarliestHopAndNoWeightsGiveNoBestMoment) {
  const Json audio =
      timeline({{0.48, 0.2, 0.0, 0.0}, {0.96, 0.0, 0.1, 0.0}, {1.44, 0.2, 0.0, 0.0}});
  // Each row scores 0.2 (music 0.2, or joy 0.1 × 2), and the tie goes to the first row at 0.48.
  EXPECT_EQ(scene_audio(audio, SIGNALS).best_seconds, 0.48);

  Json unweighted = SIGNALS;
  unweighted["audio_weights"] = Json::object();
  // Empty weights score nothing, so no hop is chosen.
  EXPECT_FALSE(scene_audio(audio, unweighted).best_seconds);
}

TEST(SceneAudio, AllWindyHopsLeaveEveryGroupAtZero) {
  const SoundSummary summary =
      scene_audio(timeline({{0.48, 0.9, 0.9, 0.35}, {0.96, 0.9, 0.9, 0.9}}), SIGNALS);
  EXPECT_EQ(summary.wind_fraction, 1.0);
  // The groups are still listed but hold zero.
  for (const auto& [name, value] : summary.groups) EXPECT_EQ(value, 0.0) << name;
  for (const auto& [name, value] : summary.shares) EXPECT_EQ(value, 0.0) << name;
  EXPECT_FALSE(summary.best_seconds);
}

TEST(SceneAudio, AWindowKeepsRowsFromItsStartUpToButNotItsEnd) {
  const Json audio = timeline(
      {{0.48, 0.1, 0.0, 0.0}, {0.96, 0.2, 0.0, 0.0}, {1.44, 0.4, 0.0, 0.0}, {1.92, 0.8, 0.0, 0.0}});
  // The window [0.96, 1.92) keeps the rows at 0.96 and 1.44. Their mean is (0.2 + 0.4) / 2 = 0.3,
  // and the louder 1.44 is best.
  const SoundSummary summary = scene_audio(audio, SIGNALS, TimeWindow{0.96, 1.92});
  EXPECT_DOUBLE_EQ(summary.group("music"), 0.3);
  EXPECT_EQ(summary.best_seconds, 1.44);

  // A window past every row leaves nothing, as if there were no rows.
  EXPECT_TRUE(scene_audio(audio, SIGNALS, TimeWindow{5.0, 6.0}).groups.empty());
}

}  // namespace
}  // namespace cinevola
