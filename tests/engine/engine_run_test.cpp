// The engine as a user runs it: the real executable, its streams and its exit status.

#include <gtest/gtest.h>

#include <filesystem>

#include "base/files.hpp"
#include "base/process.hpp"
#include "temp_folder.hpp"

namespace cinevola {
namespace {

const std::filesystem::path PROGRAM = std::filesystem::path(CINEVOLA_BIN_DIR) / "cinevola";

ProcessResult run_engine(std::vector<std::string> arguments,
                         std::optional<std::string> search_path = std::nullopt) {
  ProcessSpec spec;
  spec.arguments = {PROGRAM.string(), "--pipeline"};
  spec.arguments.insert(spec.arguments.end(), arguments.begin(), arguments.end());
  spec.stdout_mode = OutputMode::capture;
  spec.stderr_mode = OutputMode::capture;
  if (search_path) spec.environment.emplace_back("PATH", *search_path);
  return run_process(spec);
}

std::string last_line(const std::string& text) {
  std::string trimmed = text;
  while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
  return trimmed.substr(trimmed.rfind('\n') + 1);
}

TEST(EngineRun, WithoutTheMediaToolsFailsAtPrepare) {
  TempFolder folder;
  const ProcessResult result =
      run_engine({"--output", (folder.path() / "out").string()}, folder.path().string());
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.error_output,
            "Pipeline error: Missing command(s): ffmpeg, ffprobe. Install the ffmpeg package.\n");
  EXPECT_EQ(last_line(result.output), "Failure: code=tool_missing stage=prepare");
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "out")) << "nothing before the check";
}

TEST(EngineRun, MalformedCommandLineExitsTwoBeforeAnythingElse) {
  TempFolder folder;
  // Even without the media tools the command line is judged first.
  const ProcessResult result = run_engine({"--stage", "everything"}, folder.path().string());
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_TRUE(result.output.empty());
  EXPECT_NE(result.error_output.find("Usage"), std::string::npos);
  EXPECT_NE(result.error_output.find("--stage"), std::string::npos);
}

TEST(EngineRun, HelpGoesToStandardOutput) {
  const ProcessResult result = run_engine({"--help"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_NE(result.output.find("--protagonist-photo"), std::string::npos);
  EXPECT_NE(result.output.find("recipe.json"), std::string::npos);
}

TEST(EngineRun, RecipeWithSettingsFlagsIsRefusedAtPrepare) {
  TempFolder folder;
  const ProcessResult result = run_engine(
      {"--output", folder.path().string(), "--recipe", "--no-faces", "--profile", "fun"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.error_output,
            "Pipeline error: --recipe uses the stored recipe, so --profile, --no-faces cannot be "
            "given too (change the recipe with recipe)\n");
  EXPECT_EQ(last_line(result.output), "Failure: code=settings_invalid stage=prepare");
}

TEST(EngineRun, SettingsFilesFailAtPrepareWhateverTheStage) {
  TempFolder folder;
  write_file_atomic(folder.path() / "broken.json", "{\"mood\": ");
  write_file_atomic(folder.path() / "list.json", "[1, 2]");
  struct Case {
    std::vector<std::string> arguments;
    const char* failure;
  };
  const std::vector<Case> cases = {
      {{"--questionnaire", (folder.path() / "missing.json").string()},
       "Failure: code=source_missing stage=prepare"},
      {{"--questionnaire", (folder.path() / "broken.json").string()},
       "Failure: code=document_invalid stage=prepare"},
      {{"--templates", (folder.path() / "list.json").string()},
       "Failure: code=document_invalid stage=prepare"},
      {{"--config", (folder.path() / "broken.json").string()},
       "Failure: code=document_invalid stage=prepare"},
      {{"--reference", "Ann"}, "Failure: code=settings_invalid stage=prepare"},
      {{"--reference", " =a.jpg"}, "Failure: code=settings_invalid stage=prepare"},
  };
  for (const Case& test : cases) {
    std::vector<std::string> arguments = {"--output", (folder.path() / "out").string(), "--stage",
                                          "render"};
    arguments.insert(arguments.end(), test.arguments.begin(), test.arguments.end());
    const ProcessResult result = run_engine(arguments);
    EXPECT_EQ(result.exit_status, 1) << test.arguments.back();
    EXPECT_EQ(last_line(result.output), test.failure) << result.error_output;
    EXPECT_TRUE(result.error_output.starts_with("Pipeline error: ")) << result.error_output;
  }
}

TEST(EngineRun, BadReferenceMessageNamesTheValue) {
  TempFolder folder;
  const ProcessResult result = run_engine(
      {"--output", folder.path().string(), "--reference", "Ann=  ", "--stage", "render"});
  EXPECT_EQ(result.error_output,
            "Pipeline error: --reference must look like NAME=PHOTO, got 'Ann=  '\n");
}

TEST(EngineRun, AStageThatIsNotBuiltFailsLoudlyAsUnexpected) {
  TempFolder folder;
  const ProcessResult result =
      run_engine({"--output", (folder.path() / "out").string(), "--stage", "decision"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(last_line(result.output), "Failure: code=unexpected stage=plan");
  EXPECT_TRUE(result.error_output.starts_with("Pipeline error: Not built yet: the plan stage"))
      << result.error_output;
  EXPECT_NE(result.error_output.find("Diagnostic trace"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "out"));
}

}  // namespace
}  // namespace cinevola
