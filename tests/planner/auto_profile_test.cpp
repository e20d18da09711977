/*
 * Tests how `choose` and `auto_layer` pick a profile and template from a memory map's sampled
 * frames. The helpers build settings with fixed concept lists and thresholds, frames with optional
 * face counts, and a map whose first scene carries the frames and audio table. `choose` returns
 * the profile, template and reason text. `auto_layer` wraps that choice in a JSON layer, or
 * returns nothing when no profile is chosen.
 */
#include "planner/auto_profile.hpp"

#include <gtest/gtest.h>

namespace cinevola {
namespace {

// Only `min_frames` and `fun_margin` vary per test; motion and face thresholds stay fixed unless a
// test edits the result.
AutoSettings settings(long long min_frames = 2, double fun_margin = 1.0) {
  return {.fun_concepts = {"party", "crowd"},
          .calm_concepts = {"scenery", "sea"},
          .min_frames = min_frames,
          .fun_margin = fun_margin,
          .motion_high = 0.15,
          .faces_high = 0.8};
}

using Frames = std::vector<FrameRecord>;
using Tags = std::vector<ConceptTag>;

FrameRecord frame(const Tags& concepts, double motion = 0.0, long long faces = 0) {
  FrameRecord result{.motion = motion, .concepts = concepts};
  // Frames without faces keep `faces` unset rather than holding a zero count.
  if (faces > 0) result.faces = FrameFaces{.count = faces, .max_area = 0.1};
  return result;
}

ConceptTag tag(const char* name, double score) {
  return {.name = name, .score = score};
}

// The second scene has no beauty frames, so every test also passes a scene that contributes
// nothing to the counts.
MemoryMap map_of(const Frames& frames, const Json& audio = nullptr) {
  return {.scenes = {{.id = "s1", .beauty = SceneFrames{.frames = frames}, .audio = audio},
                     {.id = "photo without frames"}}};
}

TEST(AutoProfile, DeclinesWithTooFewTaggedFrames) {
  // Two untagged frames give zero tagged frames, below the minimum of one, so no profile or layer
  // results; an empty map does the same.
  const MemoryMap untagged = map_of({frame({}), frame({})});
  const AutoChoice choice = choose(untagged, settings(1));
  EXPECT_FALSE(choice.profile);
  EXPECT_EQ(choice.reason,
            "only 0 sampled frames have concept tags (at least 1 are needed), so no profile was "
            "chosen");
  EXPECT_FALSE(auto_layer(untagged, settings(1)));
  EXPECT_FALSE(auto_layer(MemoryMap{}, settings(1)));
}

TEST(AutoProfile, LivelyFootageWinsAtTheMargin) {
  // party 0.5 + joy share 0.25 = 0.75 against scenery 0.5 at margin 1.5: equality is lively.
  const Frames frames = {frame({tag("party", 1.0), tag("sea", 0.5)}), frame({tag("scenery", 0.5)})};
  const Json audio = {
      {"columns", {"music", "joy"}},
      {"rows", {{0.48, 0.9, 0.5}, {0.96, 0.9, 0.1}, {1.44, 0.9, 0.49}, {1.92, 0.0, 0.2}}}};
  const AutoChoice choice = choose(map_of(frames, audio), settings(2, 1.5));
  EXPECT_EQ(choice.profile, "fun");
  EXPECT_FALSE(choice.template_name);
  EXPECT_EQ(choice.reason,
            "lively footage (0.75 party, crowd and laughter evidence against 0.50 scenery)");
  // Without a "joy" column the rows give no joy share, and scenery wins.
  const Json no_joy = {{"columns", {"music", "laughter"}}, {"rows", audio.at("rows")}};
  EXPECT_EQ(choose(map_of(frames, no_joy), settings(2, 1.5)).profile, "peaceful");
}

TEST(AutoProfile, NoEvidenceEitherWayCountsAsLively) {
  // Cat and dog are in neither concept list, so both sides score 0 and the tie goes to lively.
  const Frames frames = {frame({tag("cat", 0.9)}), frame({tag("dog", 0.9)})};
  EXPECT_EQ(choose(map_of(frames), settings()).profile, "fun");
}

TEST(AutoProfile, TemplatesFollowMotionAndFaces) {
  // Party 0.8 plus crowd 0.4 over two frames gives 0.60. Motion averages (0.2 + 0.1) / 2 = 0.15,
  // which reaches `motion_high` and selects adventure_trailer.
  const Frames moving = {frame({tag("party", 0.8)}, 0.2), frame({tag("crowd", 0.4)}, 0.1)};
  EXPECT_EQ(auto_layer(map_of(moving), settings()),
            Json::parse(R"json({"name": "auto", "profile": "fun",
                "note": "chosen from the library: lively footage (0.60 party, crowd and laughter evidence against 0.00 scenery) that moves a lot (0.15), so the faster adventure_trailer",
                "set": {"decision.template": "adventure_trailer"}})json"));

  // Sea 0.7 plus scenery 0.3 over two frames gives 0.50 scenery. Faces average 2 / 2 = 1.00, above
  // `faces_high` 0.8.
  const Frames calm = {frame({tag("sea", 0.7)}, 0.0, 2), frame({tag("scenery", 0.3)}, 0.0, 0)};
  const MemoryMap calm_map = map_of(calm);
  EXPECT_EQ(auto_layer(calm_map, settings()),
            Json::parse(R"json({"name": "auto", "profile": "peaceful",
                "note": "chosen from the library: calm footage (0.50 scenery against 0.00 party, crowd and laughter evidence) with people in many frames (1.00 faces per frame), so relaxed_holiday",
                "set": {"decision.template": "relaxed_holiday"}})json"));
  AutoSettings fewer_faces = settings();
  // At 1.5 the 1.00 face average falls short, so the layer keeps the profile but drops the
  // template and its `set` entry.
  fewer_faces.faces_high = 1.5;
  EXPECT_EQ(auto_layer(calm_map, fewer_faces),
            Json::parse(R"json({"name": "auto", "profile": "peaceful",
                "note": "chosen from the library: calm footage (0.50 scenery against 0.00 party, crowd and laughter evidence)"})json"));
}

}  // namespace
}  // namespace cinevola
