// The plan stage end to end: the sample footage's memory map planned with every shipped
// template and profile, and the plan tool on good and bad input.

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "base/numbers.hpp"
#include "captured_run.hpp"
#include "planner/decision_maker.hpp"
#include "planner/validator.hpp"
#include "planner_fixtures.hpp"
#include "settings/contracts.hpp"
#include "temp_folder.hpp"

namespace cinevola {
namespace {

// The folder holding the built tools and their test data, a path given by the build.
const std::filesystem::path BIN = CINEVOLA_BIN_DIR;

// Runs the map tool once per suite over the sample footage into a temporary folder, and every test
// plans from that one memory_map.json. All output files of a suite share the folder, so tests that
// reuse a file name overwrite it.
class SampleMap : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempFolder();
    const ProcessResult mapped =
        run_captured({(BIN / "map").string(), (BIN / "testdata" / "Photos+Videos").string(),
                      map_path().string()});
    // Every test depends on this map, so a failed mapping is reported here with the tool's error
    // output.
    ASSERT_EQ(mapped.exit_status, 0) << mapped.error_output;
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  static std::filesystem::path map_path() { return folder_->path() / "memory_map.json"; }
  static std::filesystem::path file(const std::string& name) { return folder_->path() / name; }

  // Callers pass only the output path and options; the plan binary and the suite's map path are
  // put in front of them.
  static ProcessResult plan(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {(BIN / "plan").string(), map_path().string()});
    return run_captured(arguments);
  }

  static TempFolder* folder_;
};
using SampleMapSlow = SampleMap;

TempFolder* SampleMap::folder_ = nullptr;

TEST_F(SampleMapSlow, EveryTemplateAndProfilePlansAValidFilmTheSameEveryTime) {
  // The validator compares a plan against the map as read through its contract, not against the
  // raw file.
  const Json sanitized = contracts::MEMORY_MAP.sanitize(read_json_file(map_path())).document;
  // A configuration that clears the template, used for the empty template name, since no
  // --template flag is given then.
  write_file_atomic(file("no_template.json"), R"({"decision": {"template": ""}})");
  const std::vector<std::string> templates = {
      "", "adventure_trailer", "city_break", "family_album", "promo_highlights", "relaxed_holiday"};
  const std::vector<std::string> profiles = {"", "fun", "peaceful", "promo"};
  // Four profiles by six templates makes 24 combinations, each planned twice into a.json and
  // b.json; equal bytes show that planning is deterministic.
  for (const std::string& profile : profiles) {
    for (const std::string& name : templates) {
      const std::string trace = (profile.empty() ? "no profile" : profile) + " / " + name;
      std::vector<std::string> options;
      if (!profile.empty()) options.insert(options.end(), {"--profile", profile});
      if (name.empty()) {
        options.insert(options.end(), {"--config", file("no_template.json").string()});
      } else {
        options.insert(options.end(), {"--template", name});
      }
      std::vector<std::string> first = {file("a.json").string()};
      first.insert(first.end(), options.begin(), options.end());
      std::vector<std::string> second = {file("b.json").string()};
      second.insert(second.end(), options.begin(), options.end());
      const ProcessResult made = plan(first);
      ASSERT_EQ(made.exit_status, 0) << trace << made.error_output;
      ASSERT_EQ(plan(second).exit_status, 0) << trace;

      EXPECT_EQ(read_file(file("a.json")), read_file(file("b.json"))) << trace;
      const Json written = read_json_file(file("a.json"));
      EXPECT_GE(written["clips"].size(), 5u) << trace;
      // With the template cleared, the plan records null rather than an empty string.
      EXPECT_EQ(written["story_template"], name.empty() ? Json() : Json(name)) << trace;
      EXPECT_TRUE(validator::validate_plan(written, sanitized).empty()) << trace;
    }
  }
}

TEST_F(SampleMapSlow, ThePlanToolWritesTheSamePlanTwiceAndReportsIt) {
  const ProcessResult first = plan({file("first.json").string(), "--profile", "fun"});
  ASSERT_EQ(first.exit_status, 0) << first.error_output;
  const ProcessResult second = plan({file("second.json").string(), "--profile", "fun"});
  ASSERT_EQ(second.exit_status, 0) << second.error_output;
  EXPECT_EQ(read_file(file("first.json")), read_file(file("second.json")));

  const Json written = read_json_file(file("first.json"));
  // The report line rounds the estimate to whole seconds, while the shortfall uses the film
  // length, end card included, at one decimal.
  const double estimate = written["estimated_length_seconds"].get<double>();
  // The sample footage is far too little for two minutes; the film has its ending card.
  const double film = estimate + written["render_profile"]["end_card_seconds"].get<double>();
  // The report names the plan, its clip count and rounded length, the counts left out by reason,
  // and the shortfall against the 120 s target.
  EXPECT_EQ(first.output, "Movie plan: " + file("first.json").string() + " (" +
                              std::to_string(written["clips"].size()) + " clips, about " +
                              format_fixed(estimate, 0) +
                              "s)\n  Left out: 3 dead footage (blank frames), 15 dark, blurry or "
                              "blown-out footage\nNot enough usable footage for the 120 s asked: "
                              "the film runs " +
                              format_fixed(film, 1) + " s, " + format_fixed(120.0 - film, 1) +
                              " s short.\n");
  // The sample footage holds blurry and dark scenes on purpose.
  const Json left_out = {{"dead footage (blank frames)", 3},
                         {"dark, blurry or blown-out footage", 15}};
  EXPECT_EQ(written["left_out"], left_out);
  // Only the hash's length, 16 characters, is fixed here.
  EXPECT_EQ(written["recipe_hash"].get<std::string>().size(), 16u);
  // The written plan passes its own contract without raising any flags.
  EXPECT_TRUE(contracts::PLAN.sanitize(written).flags.empty());
}

TEST_F(SampleMapSlow, LengthsOutOfProportionAndUnusableMusicStillGiveValidPlans) {
  const std::filesystem::path silence = file("silence.wav");
  // Three seconds of silent mono audio from ffmpeg's null source, used as music with no sound in
  // it.
  const ProcessResult made =
      run_captured({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i",
                    "anullsrc=r=22050:cl=mono", "-t", "3", silence.string()});
  ASSERT_EQ(made.exit_status, 0) << made.error_output;
  struct Case {
    std::string minutes;
    std::vector<std::string> extra;
    double target;
  };
  // The longest length the recipe accepts, and one far below the shortest film.
  for (const Case& test : std::vector<Case>{
           {"600", {}, 36000.0}, {"0.1", {}, 30.0}, {"2", {"--music", silence.string()}, 120.0}}) {
    // q.json and out.json are rewritten for each case.
    write_file_atomic(file("q.json"), R"({"movie_length_minutes": )" + test.minutes + "}");
    std::vector<std::string> arguments = {file("out.json").string(), "--questionnaire",
                                          file("q.json").string()};
    arguments.insert(arguments.end(), test.extra.begin(), test.extra.end());
    const ProcessResult result = plan(arguments);
    ASSERT_EQ(result.exit_status, 0) << result.error_output;
    const Json written = read_json_file(file("out.json"));
    EXPECT_EQ(written["target_length_seconds"], test.target);
    if (!test.extra.empty()) {
      // The silent track still yields a music section, and its grid reads template_tempo.
      EXPECT_EQ(written["music"]["grid"], "template_tempo");
    }
  }
}

TEST_F(SampleMapSlow, BadMapsFailQuicklyWithoutAPlanFile) {
  Json short_scenes = read_json_file(map_path());
  Json videos = Json::array();
  // Keeps only video scenes and shortens each to 1 s, under the 2.0 s the error names, so no scene
  // can be planned.
  for (Json& scene : short_scenes["scenes"]) {
    if (scene["media_type"] != "video") continue;
    scene["duration_seconds"] = 1.0;
    videos.push_back(scene);
  }
  short_scenes["scenes"] = videos;
  write_json_file(file("short.json"), short_scenes, JSON_DOCUMENT);
  Json old = read_json_file(map_path());
  // An older schema_version on an otherwise good map.
  old["schema_version"] = 3;
  write_json_file(file("old.json"), old, JSON_DOCUMENT);

  struct Case {
    std::string map;
    std::string error;
  };
  for (const Case& test : std::vector<Case>{
           {"short.json",
            "Decision maker error: Memory map has no scenes long enough to plan; add photos, or "
            "videos of at least 2.0 s, to the footage folder\n"},
           {"old.json", "Decision maker error: [version_mismatch] schema_version: "},
       }) {
    const ProcessResult result = run_captured(
        {(BIN / "plan").string(), file(test.map).string(), file("bad_plan.json").string()});
    // Both maps must fail with status 1 and an error beginning with the expected text; the version
    // message is checked only up to its field name.
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(result.error_output.starts_with(test.error)) << result.error_output;
    // A failed plan leaves no output file, and the same name is checked after each case.
    EXPECT_FALSE(std::filesystem::exists(file("bad_plan.json")));
  }
}

// Plans of a hand-made map, stored as the planner wrote them: planning it again must give the
// same bytes. Only the recipe hash and the recorded settings may differ, as they follow the
// parameter manifest, and the recipe summary, which records the options.
TEST(PlanToolMedia, AMapWithoutShakeGivesTheStoredPlansByteForByte) {
  // The stored plans and the hand-made map they were planned from.
  const std::filesystem::path golden =
      std::filesystem::path(CINEVOLA_SOURCE_DIR) / "tests" / "planner" / "golden";
  TempFolder folder;
  // A configuration file, even an empty one, keeps the program from choosing a profile itself.
  write_file_atomic(folder.path() / "defaults.json", "{}");
  write_file_atomic(folder.path() / "no_template.json", R"({"decision": {"template": ""}})");
  struct Case {
    std::string stored;
    std::vector<std::string> options;
  };
  for (const Case& test : std::vector<Case>{
           {"movie_plan.json", {"--config", (folder.path() / "defaults.json").string()}},
           {"movie_plan_no_template.json",
            {"--config", (folder.path() / "no_template.json").string()}}}) {
    std::vector<std::string> arguments = {(BIN / "plan").string(),
                                          (golden / "memory_map.json").string(),
                                          (folder.path() / test.stored).string()};
    arguments.insert(arguments.end(), test.options.begin(), test.options.end());
    const ProcessResult made = run_captured(arguments);
    ASSERT_EQ(made.exit_status, 0) << made.error_output;

    const Json stored = read_json_file(golden / test.stored);
    Json planned = read_json_file(folder.path() / test.stored);
    // Copying the stored hash and settings and dropping recipe leaves every other field to be
    // compared as text. Key order, number formatting and JSON_DOCUMENT layout must therefore match
    // the stored bytes.
    planned["recipe_hash"] = stored["recipe_hash"];
    planned["scoring_config"] = stored["scoring_config"];
    planned.erase("recipe");
    EXPECT_EQ(to_json_text(planned, JSON_DOCUMENT), read_file(golden / test.stored)) << test.stored;
  }
}

TEST(PlanToolMedia, ALibraryOfFullyGatedScenesStillMakesAValidFilm) {
  // A minimal schema-6 map with two ten-second videos. Each has one scene whose single frame is
  // gated too_dark.
  Json memory_map = {{"schema_version", 6}, {"assets", Json::array()}, {"scenes", Json::array()}};
  for (const std::string id : {"night1", "night2"}) {
    // size_bytes reads the asset count before the push, giving 1000 and 1001.
    memory_map["assets"].push_back({{"id", id},
                                    {"path", "/footage/" + id + ".mp4"},
                                    {"relative_path", id + ".mp4"},
                                    {"filename", id + ".mp4"},
                                    {"media_type", "video"},
                                    {"size_bytes", 1000 + memory_map["assets"].size()},
                                    {"duration_seconds", 10.0},
                                    {"width", 1920},
                                    {"height", 1080}});
    memory_map["scenes"].push_back(
        {{"id", id + "-t0"},
         {"asset_id", id},
         {"media_type", "video"},
         {"start_seconds", 0.0},
         {"duration_seconds", 10.0},
         {"beauty", {{"frames", {{{"t", 2.0}, {"brightness", 21.7}, {"gated", "too_dark"}}}}}}});
  }
  TempFolder folder;
  write_json_file(folder.path() / "memory_map.json", memory_map, JSON_DOCUMENT);
  const ProcessResult made =
      run_captured({(BIN / "plan").string(), (folder.path() / "memory_map.json").string(),
                    (folder.path() / "plan.json").string()});
  ASSERT_EQ(made.exit_status, 0) << made.error_output;
  const Json plan = read_json_file(folder.path() / "plan.json");
  // Both gated scenes are still used, one clip each, and neither is reported as left out.
  EXPECT_EQ(plan["clips"].size(), 2u);
  EXPECT_EQ(plan["left_out"], Json::object());
}

}  // namespace
}  // namespace cinevola
