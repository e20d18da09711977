// The plan tool and the engine's plan stage share one entry: the same map and options give the
// same plan, byte for byte.

#include <gtest/gtest.h>

#include <filesystem>

#include "base/files.hpp"
#include "base/json_io.hpp"
#include "captured_run.hpp"
#include "music/analyse_music.hpp"
#include "temp_folder.hpp"

namespace cinevola {
namespace {

const std::filesystem::path BIN = CINEVOLA_BIN_DIR;
// A hand-made map of 26 scenes, 45 of whose frames carry concept tags: enough for the program to
// choose a profile by itself.
const std::filesystem::path MAP =
    std::filesystem::path(CINEVOLA_SOURCE_DIR) / "tests" / "planner" / "golden" / "memory_map.json";

TEST(PlanToolCommandLineMedia, TakesThePlanOptionsWithTheEnginesTexts) {
  const ProcessResult help = run_captured({(BIN / "plan").string(), "--help"});
  EXPECT_EQ(help.exit_status, 0);
  for (const char* text : {
           "Input memory_map.json",
           "Output movie_plan.json",
           "Optional background music track(s), played in order with crossfades",
           "Optional questionnaire JSON",
           "Optional templates JSON",
           "Optional scoring_config JSON (see: scoring_config)",
           "Story template from templates/ (default: the profile's template)",
           "Earlier movie plan whose clips must not be reused (repeatable)",
       }) {
    EXPECT_NE(help.output.find(text), std::string::npos) << text;
  }
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"map.json"},
                                             {"map.json", "plan.json", "--music"},
                                             {"map.json", "plan.json", "--draft"}}) {
    std::vector<std::string> command = {(BIN / "plan").string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(run_captured(command).exit_status, 2) << arguments.back();
  }
}

TEST(PlanEntryMedia, TheToolAndTheEngineWriteTheSamePlan) {
  TempFolder folder;
  const std::filesystem::path track = folder.path() / "pulse.wav";
  const ProcessResult made =
      run_captured({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i",
                    "aevalsrc=sin(2*PI*80*t)*exp(-25*mod(t\\,0.5)):s=22050:d=20", track.string()});
  ASSERT_EQ(made.exit_status, 0) << made.error_output;
  write_file_atomic(folder.path() / "config.json", R"({"render": {"crf": 20}})");

  struct Case {
    const char* what;
    std::vector<std::string> options;
    const char* first_layer;
  };
  const std::vector<Case> cases = {
      {"profile, template, config and music with beats",
       {"--profile", "fun", "--template", "city_break", "--config",
        (folder.path() / "config.json").string(), "--music", track.string()},
       "basic"},
      {"the program's own choice", {}, "auto"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const std::filesystem::path out = folder.path() / test.first_layer;
    std::filesystem::create_directories(out);
    std::filesystem::copy_file(MAP, out / "memory_map.json");

    // The tool first: the beats it prepares are the ones the engine then finds.
    std::vector<std::string> tool = {(BIN / "plan").string(), (out / "memory_map.json").string(),
                                     (out / "tool_plan.json").string()};
    tool.insert(tool.end(), test.options.begin(), test.options.end());
    const ProcessResult planned = run_captured(tool);
    ASSERT_EQ(planned.exit_status, 0) << planned.error_output;

    std::vector<std::string> engine = {
        (BIN / "cinevola").string(), "--pipeline", "--output", out.string(), "--stage", "decision"};
    engine.insert(engine.end(), test.options.begin(), test.options.end());
    const ProcessResult run = run_captured(engine);
    ASSERT_EQ(run.exit_status, 0) << run.error_output;

    EXPECT_EQ(read_file(out / "tool_plan.json"), read_file(out / "movie_plan.json"));
    const Json plan = read_json_file(out / "tool_plan.json");
    EXPECT_EQ(plan["recipe"]["layers"][0]["name"], test.first_layer);
    if (!test.options.empty()) {
      EXPECT_NE(planned.output.find("Analysing beats of pulse.wav ..."), std::string::npos)
          << planned.output;
      EXPECT_EQ(plan["music"]["grid"], "music");
      EXPECT_EQ(plan["story_template"], "city_break");
      EXPECT_EQ(plan["render_profile"]["crf"], 20);
    }
  }
  EXPECT_TRUE(std::filesystem::exists(analyse_music::beats_path(track)));
}

}  // namespace
}  // namespace cinevola
