#include "settings/parameter_manuals.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/files.hpp"
#include "base/process.hpp"
#include "manifest_fixture.hpp"

namespace cinevola {
namespace {

const std::filesystem::path TOOL = std::filesystem::path(CINEVOLA_BIN_DIR) / "manifest";

const std::string COST_LINE =
    "Cost of a change: `remap` decodes the media again (minutes to an hour), `rebuild` rebuilds "
    "the memory map from the analysis cache (seconds), `replan` re-runs the decision (seconds), "
    "`rerender` also needs a new render (minutes), `none` changes speed or memory only. Any "
    "change that alters the movie needs a new render to be seen.";

std::vector<std::pair<std::string, Json>> manual_files() {
  return {
      {"1.json",
       topic("Story",
             {parameter("decision.length", "float", 2.0,
                        {{"tier", "basic"},
                         {"effect", "Length of each clip in seconds."},
                         {"min", 0.5},
                         {"max", 8.0},
                         {"min_exclusive", true},
                         {"unit", "seconds"},
                         {"safe", {1.0, 3.0}},
                         {"raise", "Longer clips."},
                         {"lower", "Shorter clips."},
                         {"depends_on", {"mapper.faces.enabled"}},
                         {"time_effect", "Planning only."},
                         {"risks", "Long clips bore."},
                         {"active_when",
                          {{"decision.style", {"calm", "fast"}},
                           {"decision.count", "non_empty"},
                           {"decision.cap", "on"}}},
                         {"off_value", 2.0},
                         {"synonyms", {"clip length", "slower film"}}}),
              parameter("decision.style", "str", "calm",
                        {{"tier", "medium"},
                         {"effect", "Style of the whole film."},
                         {"enum", {"calm", "fast"}},
                         {"raise", ""}}),
              parameter("decision.count", "int", 0,
                        {{"cost", "none"}, {"effect", "How many things are counted."}, {"min", 0}}),
              parameter("decision.cap", "float", 1.0,
                        {{"effect", "A cap on something or other."},
                         {"max", 2.0},
                         {"max_exclusive", true}})},
             "How the film is told.")},
      {"2.json", topic("Analysis",
                       {parameter("mapper.faces.enabled", "bool", false,
                                  {{"tier", "internal"},
                                   {"cost", "remap"},
                                   {"effect", "Detects faces in every frame."}})},
                       "")},
      {"rules.json",
       {{"rules",
         {{{"id", "r"},
           {"op", "lt"},
           {"a", "decision.count"},
           {"b", "decision.cap"},
           {"message", "decision.count must be below decision.cap"}}}}}},
  };
}

TEST(HumanManual, WritesEveryPartOfAnEntryInItsPlace) {
  ManifestFolder folder(manual_files());
  const std::string manual = human_manual(*folder.load());
  const std::string expected =
      "# Parameter manual\n"
      "\n"
      "This file is generated from `parameters/*.json` by the manifest tool (`manifest --manual "
      "human`). Do not edit it by hand: change the manifest and generate it again.\n"
      "\n" +
      COST_LINE +
      "\n"
      "\n"
      "## Story\n"
      "\n"
      "How the film is told.\n"
      "\n"
      "### `decision.length`\n"
      "Length of each clip in seconds.\n"
      "\n"
      "- type float; default `2.0`; tier basic; cost replan; range (0.5, 8.0] seconds; safe 1.0 "
      "to 3.0\n"
      "- Raising: Longer clips.\n"
      "- Lowering: Shorter clips.\n"
      "- Depends on: `mapper.faces.enabled`\n"
      "- Time: Planning only.\n"
      "- Risk: Long clips bore.\n"
      "- Only acts when: `decision.style` is \"calm\" or \"fast\"; `decision.count` is not empty; "
      "`decision.cap` is not zero\n"
      "- Set to `2.0` automatically whenever it cannot act (its dependency is off or the map lacks "
      "the signal)\n"
      "- Also asked as: clip length; slower film\n"
      "\n"
      "### `decision.style`\n"
      "Style of the whole film.\n"
      "\n"
      "- type str; default `\"calm\"`; tier medium; cost replan; one of calm, fast\n"
      "\n"
      "### `decision.count`\n"
      "How many things are counted.\n"
      "\n"
      "- type int; default `0`; tier advanced; cost none; range [0, inf]\n"
      "\n"
      "### `decision.cap`\n"
      "A cap on something or other.\n"
      "\n"
      "- type float; default `1.0`; tier advanced; cost replan; range [-inf, 2.0)\n"
      "\n"
      "## Analysis\n"
      "\n"
      "\n"
      "\n"
      "### `mapper.faces.enabled`\n"
      "Detects faces in every frame.\n"
      "\n"
      "- type bool; default `false`; tier internal; cost remap\n"
      "\n"
      "## Rules\n"
      "\n"
      "- Rejected: decision.count must be below decision.cap\n";
  EXPECT_EQ(manual, expected);
}

TEST(AiManual, GivesOneLinePerSettingARecipeMayChange) {
  ManifestFolder folder(manual_files());
  EXPECT_EQ(ai_manual(*folder.load()),
            "Recipe parameters. A patch sets dotted paths to values; anything not listed here does "
            "not exist and is rejected. Cost: remap=decode media again, rebuild=seconds from "
            "cache, replan=seconds, rerender=plan then render, none=speed only.\n"
            "decision.length [basic,replan] float default=2.0 (0.5..8.0) | Length of each clip in "
            "seconds. | up: Longer clips. | down: Shorter clips. | asked as: clip length; slower "
            "film\n"
            "decision.style [medium,replan] str default=\"calm\" (calm|fast) | Style of the whole "
            "film.\n"
            "decision.count [advanced,none] int default=0 (0..) | How many things are counted.\n"
            "decision.cap [advanced,replan] float default=1.0 (..2.0) | A cap on something or "
            "other.\n"
            "Rules: decision.count must be below decision.cap\n");
}

TEST(ManualsMedia, ShortenLongDefaultsByCharacters) {
  // JSON texts of 81 characters (non-ASCII, so more bytes), 80, 61 and 60 characters.
  std::string accents;
  for (int i = 0; i < 77; ++i) accents += "\u00e9";
  ManifestFolder folder(
      {{"t.json", topic("T", {
                                 parameter("decision.a", "list[str]", {accents}),
                                 parameter("decision.b", "list[str]", {std::string(76, 'b')}),
                                 parameter("decision.c", "list[str]", {std::string(57, 'c')}),
                                 parameter("decision.d", "list[str]", {std::string(56, 'd')}),
                             })}});
  const auto manifest = folder.load();
  const std::string human = human_manual(*manifest);
  std::string cut = "[\"";
  for (int i = 0; i < 75; ++i) cut += "\u00e9";
  EXPECT_NE(human.find("default `" + cut + "...`;"), std::string::npos) << human;
  EXPECT_NE(human.find("default `[\"" + std::string(76, 'b') + "\"]`;"), std::string::npos);

  const std::string ai = ai_manual(*manifest);
  EXPECT_NE(ai.find("decision.a [advanced,replan] list[str] default=... |"), std::string::npos);
  EXPECT_NE(ai.find("decision.c [advanced,replan] list[str] default=... |"), std::string::npos);
  EXPECT_NE(ai.find("default=[\"" + std::string(56, 'd') + "\"] |"), std::string::npos);
}

// ---- The manifest tool ----

ProcessResult run_tool(const std::filesystem::path& tool, std::vector<std::string> arguments) {
  ProcessOptions spec;
  spec.arguments = {tool.string()};
  spec.arguments.insert(spec.arguments.end(), arguments.begin(), arguments.end());
  spec.stdout_mode = OutputMode::capture;
  spec.stderr_mode = OutputMode::capture;
  return run_process(spec);
}

TEST(ManifestToolMedia, CommittedManualIsTheToolsOutput) {
  const ProcessResult result = run_tool(TOOL, {"--manual", "human"});
  ASSERT_EQ(result.exit_status, 0) << result.error_output;
  EXPECT_TRUE(result.output ==
              read_file(std::filesystem::path(CINEVOLA_SOURCE_DIR) / "docs/parameters.md"))
      << "docs/parameters.md is out of date: regenerate it with manifest --manual human";
}

TEST(ManifestToolMedia, ChecksTheShippedManifestAndPrintsTheAiManual) {
  const auto manifest = load_manifest(SHIPPED_PARAMETERS);
  const std::string summary =
      std::to_string(manifest->paths.size()) + " parameters, 0 problem(s)\n";
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"--check"}}) {
    const ProcessResult check = run_tool(TOOL, arguments);
    EXPECT_EQ(check.exit_status, 0);
    EXPECT_EQ(check.output, summary);
  }
  const ProcessResult ai = run_tool(TOOL, {"--manual", "ai"});
  EXPECT_EQ(ai.exit_status, 0);
  EXPECT_EQ(ai.output, ai_manual(*manifest));

  const ProcessResult help = run_tool(TOOL, {"--help"});
  EXPECT_EQ(help.exit_status, 0);
  for (const char* part :
       {"--manual", "--check", "lint the manifest and exit 1 on problems", "rerender"}) {
    EXPECT_NE(help.output.find(part), std::string::npos) << part;
  }
  EXPECT_NE(run_tool(TOOL, {"--manual", "robot"}).exit_status, 0);
}

TEST(ManifestToolMedia, ReportsProblemsOfTheManifestBesideIt) {
  TempFolder program;
  std::filesystem::copy_file(TOOL, program.path() / "manifest");
  const std::filesystem::path tool = program.path() / "manifest";
  std::filesystem::create_directory(program.path() / "parameters");
  const auto write_topic = [&](const Json& document) {
    write_file_atomic(program.path() / "parameters/t.json", to_json_text(document, JSON_DOCUMENT));
  };

  write_topic(topic("T", {parameter("decision.a", "int", 1, {{"effect", "Short."}}),
                          parameter("decision.b", "int", 1, {{"tier", "basic"}})}));
  const ProcessResult check = run_tool(tool, {});
  EXPECT_EQ(check.exit_status, 1);
  EXPECT_EQ(check.output,
            "decision.a: effect is too short to explain anything\n"
            "decision.b: a basic control needs 'raise'\n"
            "decision.b: a basic control needs 'lower'\n"
            "decision.b: a basic control needs 'synonyms'\n"
            "2 parameters, 4 problem(s)\n");
  EXPECT_EQ(run_tool(tool, {"--manual", "ai"}).exit_status, 0) << "a manual alone does not lint";
  const ProcessResult both = run_tool(tool, {"--manual", "ai", "--check"});
  EXPECT_EQ(both.exit_status, 1);
  EXPECT_NE(both.output.find("Recipe parameters."), std::string::npos);

  write_topic(topic("T", {parameter("decision.a", "int", 1, {{"min", 2}})}));
  const ProcessResult broken = run_tool(tool, {"--check"});
  EXPECT_EQ(broken.exit_status, 1);
  EXPECT_EQ(broken.error_output,
            "Manifest error: t.json:decision.a: the default breaks its own rule (decision.a must "
            "be at least 2)\n");
}

}  // namespace
}  // namespace cinevola
