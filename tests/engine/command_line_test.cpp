/*
 * Tests command-line parsing and what is derived from the parsed options. It checks defaults and
 * every option's value, and that malformed lines fail with status 2 and usage on the error stream.
 * It also checks the help text, output file names, which recipe flags count as given, the settings
 * layers built from the line, whether the program chooses a profile itself, and the list of
 * earlier plans. parse captures both streams so tests can see where text went. options_of fails
 * the test when no options come back, but returns defaults so later checks still run.
 */
#include "engine/command_line.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <sstream>

#include "base/files.hpp"
#include "temp_folder.hpp"

namespace cinevola {
namespace {

struct Parsed {
  ParsedCommandLine result;
  std::string out;
  std::string err;
};

// Both streams are collected so that tests can check whether text went to standard output or to
// the error stream.
Parsed parse(const std::vector<std::string>& arguments) {
  std::ostringstream out;
  std::ostringstream err;
  ParsedCommandLine result = parse_command_line(arguments, out, err);
  return {std::move(result), out.str(), err.str()};
}

// Splits on whitespace, so this helper cannot build an argument that contains a space.
std::vector<std::string> words(const std::string& text) {
  std::istringstream stream(text);
  return {std::istream_iterator<std::string>(stream), std::istream_iterator<std::string>()};
}

EngineOptions options_of(const std::vector<std::string>& arguments) {
  Parsed parsed = parse(arguments);
  EXPECT_TRUE(parsed.result.options) << parsed.err;
  return parsed.result.options.value_or(EngineOptions{});
}

TEST(CommandLine, DefaultsLieBesideTheProgram) {
  // With no arguments, the input folder is testdata/Photos+Videos and the output folder is output.
  // The stage is all, and music and workers are unset.
  const EngineOptions options = options_of({});
  EXPECT_EQ(options.input.filename(), "Photos+Videos");
  EXPECT_EQ(options.input.parent_path().filename(), "testdata");
  EXPECT_EQ(options.output.filename(), "output");
  EXPECT_EQ(options.stage, "all");
  EXPECT_FALSE(options.music);
  EXPECT_FALSE(options.mapper.workers);
  EXPECT_TRUE(options.mapper.references.empty());
}

TEST(CommandLine, ReadsEveryKindOfOption) {
  // Repeated options build lists in order, and --music takes the words that follow it up to the
  // next option.
  const EngineOptions options = options_of(
      words("--input in --output out --music a.mp3 b.m4a --minutes 2.5 --workers 0 "
            "--reference Ann=a.jpg --reference Bo=b.jpg --previous p1.json --previous p2.json "
            "--stage decision --name b --no-faces --recipe --avoid-used --keep-segments --draft "
            "--restart --profile fun"));
  EXPECT_EQ(options.input, "in");
  EXPECT_EQ(*options.music, (std::vector<std::string>{"a.mp3", "b.m4a"}));
  EXPECT_EQ(*options.minutes, 2.5);
  // An explicit 0 is kept as a set value, unlike the unset workers of the defaults test.
  EXPECT_EQ(*options.mapper.workers, 0);
  EXPECT_EQ(options.mapper.references, (std::vector<std::string>{"Ann=a.jpg", "Bo=b.jpg"}));
  EXPECT_EQ(options.plan.previous, (std::vector<std::string>{"p1.json", "p2.json"}));
  EXPECT_EQ(options.stage, "decision");
  EXPECT_TRUE(options.mapper.no_faces && options.recipe && options.avoid_used &&
              options.render.keep_segments && options.render.draft && options.render.restart);
  // --no-faces leaves no_beauty off.
  EXPECT_FALSE(options.mapper.no_beauty);
  EXPECT_EQ(*options.plan.profile, "fun");
}

TEST(CommandLine, MalformedLinesExitWithTwoAndTheProblem) {
  // Each case is an unknown option, a missing or non-numeric value, or an unknown stage. Others
  // are a bare word, --music without a file, or a name that is a path, hidden, empty or 201
  // characters long.
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"--bogus"},
           {"--input"},
           {"--minutes", "ten"},
           {"--minutes", "nan"},
           {"--workers", "2.5"},
           {"--workers", "many"},
           {"--stage", "plan"},
           {"stray"},
           {"--music"},
           {"--name", "../../x"},
           {"--name", "a/b"},
           {"--name", ".hidden"},
           {"--name", ""},
           {"--name", std::string(201, 'n')},
       }) {
    const Parsed parsed = parse(arguments);
    EXPECT_FALSE(parsed.result.options) << arguments.front();
    EXPECT_EQ(parsed.result.exit_status, 2) << arguments.front();
    // Every rejected line prints both the usage and an error line to the error stream and prints
    // nothing to standard output.
    EXPECT_NE(parsed.err.find("Usage"), std::string::npos) << parsed.err;
    EXPECT_NE(parsed.err.find("Error"), std::string::npos) << parsed.err;
    EXPECT_TRUE(parsed.out.empty());
  }
}

TEST(CommandLine, HelpListsEveryOptionWithItsText) {
  // --help yields no options but exits with 0, and writes its text to standard output.
  const Parsed parsed = parse({"--help"});
  EXPECT_FALSE(parsed.result.options);
  EXPECT_EQ(parsed.result.exit_status, 0);
  // The help layout wraps nothing: every help text appears whole on one line.
  for (const char* text : {
           "Folder of source photos and videos",
           "Output folder for JSON and MP4",
           "Optional background music track(s), played in order with crossfades",
           "Optional questionnaire JSON",
           "Optional templates JSON",
           "Optional scoring_config JSON (see: scoring_config)",
           "Named preset from profiles/ (e.g. fun, peaceful) or a profile JSON path; without it "
           "(and without --config or --recipe) the program chooses from the library",
           "Use the current recipe stored in OUTPUT/recipe.json (see recipe) instead of the "
           "command line's settings",
           "Target movie length in minutes",
           "Photo of the person the story should favour (stays local)",
           "Person id (p1) or label (from --reference) the story should favour",
           "Story template from templates/ (default: the profile's template)",
           "Skip beauty scoring, faces and concepts",
           "Skip face detection and people tracking",
           "Parallel analysis processes for the memory map (0 = auto)",
           "Label the person in PHOTO as NAME (photo stays local)",
           "Run a single stage for debugging",
           "Movie name; writes movie_plan_NAME.json and NAME.mp4 so several movies share one "
           "memory map",
           "Earlier movie plan whose clips must not be reused (repeatable)",
           "Do not reuse clips from the other movie_plan*.json files in the output folder",
           "Retain normalized clips for render debugging",
           "Render a fast lower-resolution preview (writes NAME_draft.mp4)",
           "Discard clips left by an interrupted render instead of resuming from them",
       }) {
    EXPECT_NE(parsed.out.find(text), std::string::npos) << text;
  }
}

TEST(DerivedPaths, NameAndDraftShapeTheFileNames) {
  EnginePaths plain = derive_paths(options_of({"--output", "rel/out"}));
  EXPECT_TRUE(plain.output_folder.is_absolute());
  // A relative output folder is made absolute against the current directory.
  EXPECT_EQ(plain.output_folder, std::filesystem::current_path() / "rel/out");
  EXPECT_EQ(plain.memory_map.filename(), "memory_map.json");
  EXPECT_EQ(plain.movie_plan.filename(), "movie_plan.json");
  // Without --name, the plan is movie_plan.json and the film is vacation_movie.mp4.
  EXPECT_EQ(plain.film.filename(), "vacation_movie.mp4");
  EXPECT_EQ(plain.recipe_history.filename(), "recipe.json");

  EXPECT_EQ(derive_paths(options_of({"--draft"})).film.filename(), "vacation_movie_draft.mp4");
  // --name adds a suffix to the plan and becomes the film's name; --draft adds _draft to the film.
  const EnginePaths named = derive_paths(options_of({"--name", "alps", "--draft"}));
  EXPECT_EQ(named.movie_plan.filename(), "movie_plan_alps.json");
  EXPECT_EQ(named.film.filename(), "alps_draft.mp4");
}

TEST(RecipeFlags, GivenMeansPresentAndNotZeroOrEmpty) {
  // A zero minutes value counts as not given, and --workers is not among the listed flags even
  // when set.
  EXPECT_TRUE(given_recipe_flags(options_of({"--minutes", "0", "--workers", "3"})).empty());
  // An empty profile also counts as not given.
  EXPECT_TRUE(given_recipe_flags(options_of({"--profile", ""})).empty());
  // The expected order differs from the order on the line, so the flags come out in a fixed order
  // of their own.
  EXPECT_EQ(given_recipe_flags(options_of({"--no-faces", "--minutes", "3", "--profile", "fun",
                                           "--protagonist-photo", "me.jpg"})),
            (std::vector<std::string>{"profile", "minutes", "protagonist-photo", "no-faces"}));
}

TEST(CommandLineLayers, NothingWantedGivesNoLayers) {
  // Minutes of 0 asks for nothing, so no layer is built at all.
  EXPECT_EQ(command_line_layers(options_of({"--minutes", "0"}), Json::object(), Json::object()),
            Json::array());
}

TEST(CommandLineLayers, BasicLayerFromProfileAndQuestionnaire) {
  const Json layers = command_line_layers(
      options_of({"--profile", "fun", "--minutes", "4", "--protagonist-photo", "me.jpg",
                  "--protagonist", "p2", "--template", "relaxed_holiday"}),
      Json{{"mood", "calm"}, {"movie_length_minutes", 9}}, Json::object());
  EXPECT_EQ(layers, Json::parse(R"([{"name": "basic", "note": "command line", "profile": "fun",
      "questionnaire": {"mood": "calm", "movie_length_minutes": 4.0, "protagonist": "p2",
                        "template": "relaxed_holiday"}}])"));
  // With only a protagonist photo, the protagonist is set to the label protagonist.
  EXPECT_EQ(command_line_layers(options_of({"--protagonist-photo", "me.jpg"}), Json::object(),
                                Json::object())[0]["questionnaire"],
            Json::parse(R"({"protagonist": "protagonist"})"));
}

TEST(CommandLineLayers, SwitchesOverrideTheConfigFile) {
  const Json layers = command_line_layers(
      options_of({"--no-beauty", "--workers", "0"}), Json::object(),
      Json{{"mapper.tail.enabled", true}, {"decision.clip_limits.min_video_seconds", 1.5}});
  ASSERT_EQ(layers.size(), 1u);
  // One advanced layer merges the config file with the switches. The switches turn the config's
  // mapper.tail setting off and switch off beauty, faces, concepts and audio. The config's clip
  // limit is kept and workers 0 is added.
  EXPECT_EQ(layers[0], Json::parse(R"({"name": "advanced",
      "note": "config file and command-line switches",
      "set": {"mapper.tail.enabled": false, "decision.clip_limits.min_video_seconds": 1.5,
              "mapper.beauty.enabled": false, "mapper.faces.enabled": false,
              "mapper.concepts.enabled": false, "mapper.audio.enabled": false,
              "mapper.workers": 0}})"));
}

TEST(ChosenProfile, ChoosingAndTheStoreReasonFollowTheSettingsOptions) {
  struct Case {
    std::vector<std::string> arguments;
    bool chooses;
    const char* reason;
  };
  // The program chooses by itself when neither a non-empty profile nor --config nor --recipe is
  // given. --recipe stops the choosing but keeps the reason that mentions the program's own
  // choice.
  const std::vector<Case> cases = {
      {{}, true, "command line, with the program's own choice"},
      {{"--minutes", "3", "--no-faces"}, true, "command line, with the program's own choice"},
      {{"--profile", ""}, true, "command line, with the program's own choice"},
      {{"--profile", "fun"}, false, "command line"},
      {{"--config", "c.json"}, false, "command line"},
      {{"--recipe"}, false, "command line, with the program's own choice"},
  };
  for (const Case& test : cases) {
    const EngineOptions options = options_of(test.arguments);
    EXPECT_EQ(chooses_by_itself(options), test.chooses) << testing::PrintToString(test.arguments);
    EXPECT_EQ(proposal_reason(options), test.reason) << testing::PrintToString(test.arguments);
  }
}

TEST(ChosenProfile, TheLineNamesProfileTemplateAndTheChoosersReason) {
  // The line gives the profile, then the template from set.decision.template when present. After
  // them, in parentheses, comes the note without its "chosen from the library: " prefix.
  EXPECT_EQ(chose_by_itself_line(Json::parse(R"json({"name": "auto", "profile": "peaceful",
      "note": "chosen from the library: calm footage (0.62 scenery against 0.10 party, crowd and laughter evidence)"})json")),
            "Chose by itself: profile peaceful (calm footage (0.62 scenery against 0.10 party, "
            "crowd and laughter evidence))");
  EXPECT_EQ(chose_by_itself_line(Json::parse(R"json({"name": "auto", "profile": "fun",
      "note": "chosen from the library: lively footage: fast",
      "set": {"decision.template": "adventure_trailer"}})json")),
            "Chose by itself: profile fun, template adventure_trailer (lively footage: fast)");
}

TEST(EarlierPlans, PreviousPlansThenTheOtherPlansOfTheOutputFolder) {
  TempFolder folder;
  // Besides this movie's own plan and two other plans, the folder holds a file that is not a plan
  // and a partial file left by a write.
  for (const char* name : {"movie_plan_b.json", "movie_plan.json", "movie_plan_a.json",
                           "notes.json", "movie_plan_a.json.1-0.partial"}) {
    write_file_atomic(folder.path() / name, "{}");
  }
  const std::vector<std::string> arguments = {
      "--output",   folder.path().string(), "--name",     "b",
      "--previous", "elsewhere/old.json",   "--previous", "/films/older.json"};
  EngineOptions options = options_of(arguments);
  // A relative --previous path is made absolute against the current directory, and an absolute one
  // is kept as given.
  EXPECT_EQ(earlier_plans(options, derive_paths(options)),
            (std::vector<std::filesystem::path>{
                std::filesystem::current_path() / "elsewhere/old.json", "/films/older.json"}));
  options.avoid_used = true;
  // With avoid_used, the folder's other plans follow in name order. This movie's own
  // movie_plan_b.json, notes.json and the partial file are left out.
  EXPECT_EQ(earlier_plans(options, derive_paths(options)),
            (std::vector<std::filesystem::path>{
                std::filesystem::current_path() / "elsewhere/old.json", "/films/older.json",
                folder.path() / "movie_plan.json", folder.path() / "movie_plan_a.json"}));
}

}  // namespace
}  // namespace cinevola
