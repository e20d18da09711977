// The recipe tool as a person or an assistant runs it: the real executable on a real history.

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "base/json_io.hpp"
#include "base/process.hpp"
#include "config_fixture.hpp"
#include "settings/recipe.hpp"
#include "temp_folder.hpp"

namespace cinevola {
namespace {

const std::filesystem::path TOOL = std::filesystem::path(CINEVOLA_BIN_DIR) / "recipe";

class RecipeTool : public ::testing::Test {
 protected:
  std::filesystem::path store() const { return folder_.path() / "recipe.json"; }

  ProcessOptions spec(const std::vector<std::string>& arguments) const {
    ProcessOptions spec;
    spec.arguments = {TOOL.string(), "--store", store().string()};
    spec.arguments.insert(spec.arguments.end(), arguments.begin(), arguments.end());
    spec.stdout_mode = OutputMode::capture;
    spec.stderr_mode = OutputMode::capture;
    return spec;
  }
  ProcessResult run(const std::vector<std::string>& arguments) const {
    return run_process(spec(arguments));
  }
  // Runs a command that must succeed and returns its standard output.
  std::string output_of(const std::vector<std::string>& arguments) const {
    const ProcessResult result = run(arguments);
    EXPECT_EQ(result.exit_status, 0) << result.error_output;
    EXPECT_EQ(result.error_output, "");
    return result.output;
  }

 private:
  TempFolder folder_;
};
using RecipeToolMedia = RecipeTool;

TEST_F(RecipeToolMedia, PatchesRevertsAndComparesARealHistory) {
  EXPECT_EQ(output_of({"show"}), "{\n \"schema_version\": 1,\n \"layers\": []\n}\n");
  EXPECT_EQ(output_of({"history"}), "");

  EXPECT_EQ(output_of({"patch", R"({"note": "caf\u00e9: shorter clips",
                                   "set": {"decision.clip_limits.max_video_seconds": 6}})"}),
            "{\n \"version\": 1,\n \"changes\": [\n  {\n"
            "   \"path\": \"decision.clip_limits.max_video_seconds\",\n"
            "   \"from\": 8.0,\n   \"to\": 6.0\n  }\n ]\n}\n");
  // A layer may name itself; the tool's own printing escapes what is not ASCII.
  output_of({"patch", R"({"name": "patch", "set": {"render.music_volume": 0.5}})"});
  const std::string shown = output_of({"show"});
  EXPECT_NE(shown.find("\"note\": \"caf\\u00e9: shorter clips\""), std::string::npos) << shown;
  EXPECT_NE(read_file(store()).find("caf\u00e9: shorter clips"), std::string::npos)
      << "the history keeps it as it is";

  EXPECT_EQ(output_of({"revert", "1"}),
            "{\n \"version\": 3,\n \"changes\": [\n  {\n   \"path\": \"render.music_volume\",\n"
            "   \"from\": 0.5,\n   \"to\": 0.7\n  }\n ]\n}\n");
  EXPECT_EQ(output_of({"history"}),
            "1: patch from the command line (1 layers)\n"
            "2: patch from the command line (2 layers)\n"
            "3: revert to version 1 (1 layers)\n");
  EXPECT_EQ(parse_json(output_of({"diff", "1", "2"})),
            Json::parse(R"([{"path": "render.music_volume", "from": 0.7, "to": 0.5}])"));
  EXPECT_EQ(output_of({"diff", "1", "3"}), "[]\n");
}

TEST_F(RecipeToolMedia, RefusalsPrintARecipeErrorAndLeaveTheHistoryAsItWas) {
  output_of({"patch", R"({"set": {"decision.clip_limits.max_video_seconds": 6}})"});
  const std::string kept = read_file(store());
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"patch", R"({"set": {"mapper.workers": 2}})"},
       "Recipe error: [wrong_tier] mapper.workers: is an internal parameter, which the patch "
       "layer may not set\n"},
      {{"patch", R"({"name": "basic"})"},
       "Recipe error: [layer_order] layers: layers must come in the order auto, basic, medium, "
       "advanced, patch (later layers override earlier ones)\n"},
      {{"patch", "[1]"}, "Recipe error: the patch layer must be a JSON object\n"},
      {{"patch"}, "Recipe error: patch needs one LAYER argument (a JSON object)\n"},
      {{"revert", "two"}, "Recipe error: a version id must be a whole number, got 'two'\n"},
      {{"revert", "9"},
       "Recipe error: [unknown_version] version 9: there is no such version (versions 1 to 1)\n"},
      {{"diff", "1"}, "Recipe error: diff needs two version ids A and B\n"},
      {{"patch", R"({"set": {"decision.template": "../../etc/passwd"}})"},
       "Recipe error: [invalid_value] decision.template: must be the name of a story template "
       "(at most 255 characters, no folder separators), not a path\n"},
      {{"patch", R"({"set": {"decision.template": ")" + std::string(100000, 'x') + R"("}})"},
       "Recipe error: [invalid_value] decision.template: must be the name of a story template "
       "(at most 255 characters, no folder separators), not a path\n"},
      {{"patch", R"({"set": {"render.music_volume": 1e400}})"},
       "Recipe error: the patch layer holds a number too large for a double (such as 1e400)\n"},
  };
  for (const Case& test : cases) {
    const ProcessResult result = run(test.arguments);
    EXPECT_EQ(result.exit_status, 1) << test.arguments.front();
    EXPECT_EQ(result.error_output, test.error);
    EXPECT_EQ(result.output, "");
  }
  // A patch that is not JSON at all names the problem.
  const ProcessResult broken = run({"patch", "{\"set\": "});
  EXPECT_EQ(broken.exit_status, 1);
  EXPECT_TRUE(broken.error_output.starts_with("Recipe error: ")) << broken.error_output;
  EXPECT_EQ(read_file(store()), kept);

  // A malformed command line is a usage error.
  EXPECT_EQ(run({"undo"}).exit_status, 2);
  const ProcessResult help = run({"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_NE(help.output.find("patch LAYER"), std::string::npos);
}

TEST_F(RecipeToolMedia, RefusesAHistoryOfAnotherVersion) {
  write_file_atomic(store(), R"({"schema_version": 2, "versions": []})");
  const ProcessResult result = run({"history"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.error_output,
            "Recipe error: [unknown_version] schema_version: the recipe history recipe.json has "
            "an unsupported version\n");
}

// Patches given at the same moment are all kept: each one reads, changes and rewrites the
// history while the others wait.
TEST_F(RecipeToolMedia, ConcurrentPatchesAreAllKept) {
  constexpr int PATCHES = 10;
  std::vector<ChildProcess> writers;
  for (int i = 0; i < PATCHES; ++i) {
    writers.emplace_back(spec({"patch", R"({"set": {"decision.clip_limits.max_video_seconds": )" +
                                            std::to_string(3 + i * 0.5) + "}}"}));
  }
  for (ChildProcess& writer : writers) EXPECT_EQ(writer.wait().exit_status, 0);
  const RecipeStore history(store(), shipped_source());
  EXPECT_EQ(history.versions().size(), static_cast<std::size_t>(PATCHES));
}

// Whether the folder holds a partial file of the process: a rewrite begun and not yet renamed
// into place.
bool holds_partial_file(const std::filesystem::path& folder, int pid) {
  const std::string mark = "." + std::to_string(pid) + "-";
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".partial") && name.find(mark) != std::string::npos) return true;
  }
  return false;
}

// Writers killed mid-write never leave a broken recipe.json: each kill leaves either the old
// history or the new one. Each writer is killed the moment its partial file appears, and the
// test insists that some kills really landed between the partial file's creation and its rename.
TEST_F(RecipeToolMedia, AKilledWriterNeverLeavesABrokenHistory) {
  // Long notes make every rewrite large enough to be caught half way.
  const std::string note(4000, 'n');
  const auto patch = [&](int round) {
    const Json layer = {{"note", note},
                        {"set", {{"decision.clip_limits.max_video_seconds", 3.0 + round * 0.25}}}};
    return std::vector<std::string>{"patch", to_json_text(layer, JSON_ONE_LINE)};
  };
  std::size_t kept_versions = 0;
  int killed_mid_write = 0;
  for (int round = 0; round < 24; ++round) {
    // Every other writer finishes, so that the history the killed ones rewrite keeps growing.
    if (round % 2 == 0) {
      output_of(patch(round));
      ++kept_versions;
      continue;
    }
    ChildProcess writer(spec(patch(round)));
    const int pid = writer.pid();
    bool saw_partial = false;
    while (!saw_partial && writer.running()) {
      saw_partial = holds_partial_file(store().parent_path(), pid);
    }
    writer.kill();
    writer.wait();
    const bool mid_write = saw_partial && holds_partial_file(store().parent_path(), pid);
    if (mid_write) ++killed_mid_write;

    const RecipeStore history(store(), shipped_source());
    if (mid_write) {
      EXPECT_EQ(history.versions().size(), kept_versions) << "the old history stays";
    } else {
      ASSERT_GE(history.versions().size(), kept_versions);
    }
    kept_versions = history.versions().size();
    for (std::size_t i = 0; i < kept_versions; ++i) {
      EXPECT_EQ(history.versions()[i]["id"], i + 1);
      EXPECT_EQ(history.versions()[i]["recipe"]["layers"].size(), i + 1);
    }
  }
  EXPECT_GT(killed_mid_write, 0) << "no kill landed between a partial file's creation and its "
                                    "rename, so nothing was tested";
}

}  // namespace
}  // namespace cinevola
