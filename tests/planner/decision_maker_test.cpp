/*
 * Exercises the plan's setup steps. recipe_hash covers the decision, questionnaire and music, and
 * used_ranges reads earlier plan files. local_labels reads the people file beside the map, and
 * setup_template sets the target length, clip count and chapters. map_layers decides which layers
 * a map has, and adapt_to_map switches off settings that need a missing one. File-based tests
 * write their inputs into a TempFolder and read them back through the same functions.
 */
#include "planner/decision_maker.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.hpp"
#include "base/json_paths.hpp"
#include "planner/layers.hpp"
#include "planner_fixtures.hpp"
#include "settings/contracts.hpp"
#include "temp_folder.hpp"

namespace cinevola {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Pair;

TEST(RecipeHash, SortedCanonicalTextWithEscapesAndShortestNumbers) {
  // The keys are out of order and hold a non-ASCII character and a very small number, so the hash
  // depends on sorting, escaping and number formatting, as the text below shows. Only the music
  // file's name enters that text, not its folder.
  const Json decision = {{"b", 1.0}, {"a", {1, "é"}}, {"c", 0.000001}};
  // sha256 of
  // {"decision":{"a":[1,"\u00e9"],"b":1.0,"c":1e-06},"music":["x.mp3"],"questionnaire":{}}
  EXPECT_EQ(
      recipe_hash(decision, Json::object(), std::vector<std::filesystem::path>{"/music/x.mp3"}),
      "c58e5516b11b0a7a");
  // No music and a music list give different hashes.
  EXPECT_NE(recipe_hash(decision, Json::object(), std::nullopt),
            recipe_hash(decision, Json::object(), std::vector<std::filesystem::path>{"x.mp3"}));
}

TEST(UsedRanges, ClipsAndTheirGroupMatesFromEarlierPlans) {
  TempFolder folder;
  Json plan = {{"schema_version", 5},
               {"target_length_seconds", 30.0},
               {"estimated_length_seconds", 7.0},
               {"scoring_config",
                {{"decision",
                  {{"clip_limits", {{"min_video_seconds", 2.0}, {"max_video_seconds", 8.0}}},
                   {"duplicates",
                    {{"max_clips_per_asset", 3},
                     {"seconds_per_extra_clip", 30.0},
                     {"treat_identical_files_as_one", true}}}}}}}};
  // Builds a clip with every field a plan's clip carries, so that only source, start and length
  // vary.
  const auto clip = [](const char* source, double start, double duration) {
    return Json{{"scene_id", "s"},       {"asset_id", "a"},        {"source", source},
                {"media_type", "video"}, {"start_seconds", start}, {"duration_seconds", duration},
                {"chapter", "c"},        {"original_gain", 1.0},   {"music_gain", 1.0},
                {"fade_in", 0.0},        {"fade_out", 0.0},        {"transition_in", "cut"}};
  };
  Json group = clip("a.jpg", 0.0, 4.0);
  group["media_type"] = "photo_group";
  group["members"] = {{{"scene_id", "1"}, {"asset_id", "1"}, {"source", "a.jpg"}},
                      {{"scene_id", "2"}, {"asset_id", "2"}, {"source", "b.jpg"}}};
  // The video clip covers 2.5 to 2.5 + 3.0 = 5.5 s. The photo group's range goes to each member's
  // source, so b.jpg is marked used although no clip names it.
  plan["clips"] = {clip("v.mp4", 2.5, 3.0), group};
  write_json_file(folder.path() / "earlier.json", plan, JSON_DOCUMENT);
  const UsedRanges used = used_ranges({folder.path() / "earlier.json"});
  // Ranges are keyed by source and come out sorted by it.
  EXPECT_THAT(used, ElementsAre(Pair("a.jpg", ElementsAre(Pair(0.0, 4.0))),
                                Pair("b.jpg", ElementsAre(Pair(0.0, 4.0))),
                                Pair("v.mp4", ElementsAre(Pair(2.5, 5.5)))));

  // A plan without clips must fail with MISSING_FIELD, with a message that starts with the plan's
  // file name.
  plan.erase("clips");
  write_json_file(folder.path() / "broken.json", plan, JSON_DOCUMENT);
  try {
    used_ranges({folder.path() / "broken.json"});
    FAIL() << "a plan without clips was used";
  } catch (const contracts::ContractError& error) {
    EXPECT_EQ(error.code(), contracts::Code::MISSING_FIELD);
    EXPECT_TRUE(error.message().starts_with("broken.json cannot be used as an earlier movie: "))
        << error.message();
  }
}

TEST(LocalLabels, FromThePeopleFileBesideTheMap) {
  TempFolder folder;
  // Without people_local.json beside the map the labels are empty, not an error.
  EXPECT_TRUE(local_labels(folder.path() / "memory_map.json").empty());
  write_file_atomic(folder.path() / "people_local.json",
                    R"({"labels": {"p2": "Ana", "p1": "Ben"}})");
  // Labels come back in the file's order, p2 before p1, not sorted.
  EXPECT_THAT(local_labels(folder.path() / "memory_map.json"),
              ElementsAre(Pair("p2", "Ana"), Pair("p1", "Ben")));
}

TEST(SetupTemplate, TargetLengthClipCountAndChaptersWithoutATemplate) {
  struct Row {
    Json questionnaire;
    Json templates;
    double target;
    std::size_t clips;
    std::string first_chapter;
  };
  const Json styles = {{"family", {"Home", "Away"}}, {"sport", Json::array()}};
  // In every row the clip count is the target divided by five seconds: 30 / 5 = 6, 120 / 5 = 24,
  // 150 / 5 = 30. 0.3 minutes (18 s) is raised to 30 s, 2.51 minutes gives 150 s, and an empty
  // questionnaire gives 120 s. For the sport style, whose chapter list is empty, the first chapter
  // comes out as Home, the first of the family list.
  for (const Row& row : std::vector<Row>{
           {{{"movie_length_minutes", 0.3}}, default_templates(), 30.0, 6, "Journey"},
           {{{"movie_length_minutes", 2}}, default_templates(), 120.0, 24, "Journey"},
           {{{"movie_length_minutes", 2.51}, {"style", "sport"}}, styles, 150.0, 30, "Home"},
           {Json::object(), Json::object(), 120.0, 24, "Journey"},
       }) {
    PlanContext ctx = plan_context(MemoryMap{}, row.questionnaire);
    // Clearing the template name makes setup_template run without a template, the case these rows
    // check.
    ctx.decision.template_name = "";
    const TemplateSetup setup = setup_template(ctx, row.templates);
    EXPECT_EQ(setup.target_seconds, row.target) << row.questionnaire;
    EXPECT_EQ(setup.template_name, "");
    EXPECT_EQ(ctx.target_clip_count, row.clips) << row.questionnaire;
    EXPECT_EQ(ctx.chapters.front(), row.first_chapter) << row.questionnaire;
    EXPECT_FALSE(ctx.grid);
    EXPECT_EQ(ctx.fit_bonus, 0.0);
  }

  // A style whose entry is a text rather than a list fails with SETTINGS_INVALID.
  PlanContext ctx = plan_context(MemoryMap{}, {{"style", "odd"}});
  try {
    setup_template(ctx, {{"odd", "Home"}});
    FAIL() << "a text was taken for a chapter list";
  } catch (const EngineFailure& error) {
    EXPECT_EQ(error.code(), FailureCode::SETTINGS_INVALID);
    EXPECT_STREQ(error.what(), "Template 'odd' must contain a non-empty chapter list");
  }
}

TEST(MapLayers, TheMapsSettingsDecideElseItsContent) {
  // With no scoring_config the map is judged by its content: its only scene has beauty frames, and
  // one frame has a face count.
  MemoryMap old_map;
  old_map.scenes = {
      MapScene{.beauty = SceneFrames{.frames = std::vector<FrameRecord>{
                                         {.t = 0.0, .faces = FrameFaces{.count = 1}}}}}};
  std::vector<std::string> present;
  for (const MapLayer& layer : map_layers(old_map)) {
    if (layer.present && layer.judged) present.push_back(layer.name);
  }
  EXPECT_THAT(present, ElementsAre("beauty", "faces"));

  MemoryMap new_map = old_map;
  // Once the map states its mapper settings, they decide. Faces switched off counts as absent
  // although the frames carry faces, and tail switched on counts as present. Indexes 1 and 4 are
  // the faces and tail layers in map_layers' order.
  new_map.scoring_config = {
      {"mapper", {{"faces", {{"enabled", false}}}, {"tail", {{"enabled", true}}}}}};
  const std::vector<MapLayer> layers = map_layers(new_map);
  EXPECT_FALSE(layers[1].present);
  EXPECT_TRUE(layers[4].present && layers[4].judged);
}

TEST(AdaptToMap, SwitchesOffWhatDependsOnAMissingLayer) {
  Json requested = default_config();
  requested["mapper"]["faces"]["enabled"] = true;
  MemoryMap map_without_faces;
  map_without_faces.scoring_config = {{"mapper", {{"faces", {{"enabled", false}}}}}};
  // The map lacks faces, so the request for faces is turned off, and settings that depend on
  // faces, decision.signals.people among them, are listed as switched off.
  const AdaptedConfig adapted =
      adapt_to_map(requested, map_without_faces, *shipped_source().manifest);
  EXPECT_EQ(adapted.config["mapper"]["faces"]["enabled"], false);
  EXPECT_THAT(adapted.switched_off, Contains("decision.signals.people"));
  // Every switched-off setting must hold the neutral value its manifest entry gives.
  for (const std::string& path : adapted.switched_off) {
    EXPECT_EQ(get_path(adapted.config, path), neutral_value(shipped_source().manifest->entry(path)))
        << path;
  }
  // A map that has the layer keeps what depends on it.
  MemoryMap map_with_faces;
  map_with_faces.scoring_config = {{"mapper",
                                    {{"beauty", {{"enabled", true}}},
                                     {"faces", {{"enabled", true}}},
                                     {"concepts", {{"enabled", false}}},
                                     {"audio", {{"enabled", false}}},
                                     {"tail", {{"enabled", true}}}}}};
  EXPECT_THAT(adapt_to_map(requested, map_with_faces, *shipped_source().manifest).switched_off,
              ::testing::Not(Contains("decision.signals.people")));
}

}  // namespace
}  // namespace cinevola
