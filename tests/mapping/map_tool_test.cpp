// The map tool as a user runs it.

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "base/process.hpp"
#include "captured_run.hpp"
#include "temp_folder.hpp"
#include "video_fixtures.hpp"

namespace cinevola {
namespace {

// Runs the built map binary with the given arguments placed after its path, and returns the exit
// status and both captured outputs.
ProcessResult run_map_tool(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), (std::filesystem::path(CINEVOLA_BIN_DIR) / "map").string());
  return run_captured(std::move(arguments));
}

TEST(MapToolMedia, MapsAFolderWithItsSwitches) {
  TempFolder folder;
  std::filesystem::create_directories(folder.path() / "in");
  make_video(folder.path() / "in" / "clip.mp4", "320x180", {{"testsrc2", 4.0}});
  // --no-beauty and --workers 1 must show up in the map's recorded scoring_config, and the single
  // scene then carries no beauty field.
  const ProcessResult result =
      run_map_tool({(folder.path() / "in").string(), (folder.path() / "out" / "map.json").string(),
                    "--no-beauty", "--workers", "1"});
  ASSERT_EQ(result.exit_status, 0) << result.error_output;
  // A progress line names each clip with its position out of the total.
  EXPECT_NE(result.output.find("[1/1] Analysed clip.mp4"), std::string::npos) << result.output;
  const Json map = read_json_file(folder.path() / "out" / "map.json");
  EXPECT_EQ(map["scoring_config"]["mapper"]["beauty"]["enabled"], false);
  EXPECT_EQ(map["scoring_config"]["mapper"]["workers"], 1);
  EXPECT_FALSE(map["scenes"][0].contains("beauty"));
}

TEST(MapToolMedia, ReportsFailuresAndMalformedCommandLines) {
  TempFolder folder;
  ProcessResult result =
      run_map_tool({(folder.path() / "missing").string(), (folder.path() / "m.json").string()});
  // Failures exit with 1 and a single line that starts with the program's error prefix.
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.error_output, "Memory mapper error: Input folder does not exist: " +
                                     (folder.path() / "missing").string() + "\n");
  // The reference value has no equals sign.
  result = run_map_tool({folder.path().string(), "m.json", "--reference", "Ann"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.error_output.find("--reference must look like NAME=PHOTO"), std::string::npos);
  // The worker count passes the same limits as a configuration file's.
  result = run_map_tool({folder.path().string(), "m.json", "--workers", "33"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(result.error_output.starts_with("Memory mapper error: mapper.workers"))
      << result.error_output;
  // A missing output argument is a malformed command line, which exits with 2 rather than 1.
  result = run_map_tool({folder.path().string()});
  EXPECT_EQ(result.exit_status, 2);
}

TEST(MapToolMedia, EveryErrorEndsInAnErrorLineNeverAnAbort) {
  TempFolder folder;
  std::filesystem::create_directories(folder.path() / "in");
  make_video(folder.path() / "in" / "clip.mp4", "160x120", {{"testsrc2", 1.0}});
  // Faces are switched on from a configuration file and given a reference photo named x; whatever
  // goes wrong, the run must end with status 1 and the error prefix.
  write_file_atomic(folder.path() / "faces-on.json", R"({"mapper": {"faces": {"enabled": true}}})");
  const ProcessResult result =
      run_map_tool({(folder.path() / "in").string(), (folder.path() / "out" / "map.json").string(),
                    "--config", (folder.path() / "faces-on.json").string(), "--reference", "a=x"});
  EXPECT_EQ(result.exit_status, 1) << result.error_output;
  EXPECT_TRUE(result.error_output.starts_with("Memory mapper error: ")) << result.error_output;
}

// A file name may hold a line break; printed, it must not begin a line of its own that the app
// would read as the program's.
TEST(MapToolMedia, PrintedNamesCannotForgeLines) {
  TempFolder folder;
  std::filesystem::create_directories(folder.path() / "in");
  // The clip's name holds two line breaks around text shaped like a failure line.
  make_video(folder.path() / "in" / "x\nFailure: code=disk_full stage=map\n.mp4", "160x120",
             {{"testsrc2", 1.0}});
  const ProcessResult result =
      run_map_tool({(folder.path() / "in").string(), (folder.path() / "out" / "map.json").string(),
                    "--no-beauty", "--workers", "1"});
  ASSERT_EQ(result.exit_status, 0) << result.error_output;
  // No output line may begin with Failure:, and the name is printed with each line break written
  // as backslash n.
  EXPECT_EQ(result.output.find("\nFailure:"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("Analysed x\\nFailure: code=disk_full stage=map\\n.mp4"),
            std::string::npos)
      << result.output;
}

// The output folder is refused when it is a link to somewhere else or a device.
TEST(MapToolMedia, NeverReplacesADeviceOrALinkWithTheMap) {
  TempFolder folder;
  std::filesystem::create_directories(folder.path() / "in");
  make_video(folder.path() / "in" / "clip.mp4", "160x120", {{"testsrc2", 1.0}});
  write_file_atomic(folder.path() / "elsewhere.json", "mine");
  // map.json is a symbolic link to another file, so the output path is not a regular file.
  std::filesystem::create_symlink(folder.path() / "elsewhere.json", folder.path() / "map.json");
  const ProcessResult result =
      run_map_tool({(folder.path() / "in").string(), (folder.path() / "map.json").string(),
                    "--no-beauty", "--workers", "1"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.error_output.find("not a regular file"), std::string::npos)
      << result.error_output;
  // The refusal comes before any analysis cache is written beside the map.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "analysis_cache.json"));
  // The link and the file it points to are both left as they were.
  EXPECT_TRUE(std::filesystem::is_symlink(folder.path() / "map.json"));
  EXPECT_EQ(read_file(folder.path() / "elsewhere.json"), "mine");
}

}  // namespace
}  // namespace cinevola
