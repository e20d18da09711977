// The map tool as a user runs it.

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "base/process.hpp"
#include "captured_run.hpp"
#include "temp_folder.hpp"
#include "video_fixtures.hpp"

namespace cinevola {
namespace {

ProcessResult run_map_tool(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), (std::filesystem::path(CINEVOLA_BIN_DIR) / "map").string());
  return run_captured(std::move(arguments));
}

TEST(MapTool, MapsAFolderWithItsSwitches) {
  TempFolder folder;
  std::filesystem::create_directories(folder.path() / "in");
  make_video(folder.path() / "in" / "clip.mp4", "320x180", {{"testsrc2", 4.0}});
  const ProcessResult result =
      run_map_tool({(folder.path() / "in").string(), (folder.path() / "out" / "map.json").string(),
                    "--no-beauty", "--workers", "1"});
  ASSERT_EQ(result.exit_status, 0) << result.error_output;
  EXPECT_NE(result.output.find("[1/1] Analysed clip.mp4"), std::string::npos) << result.output;
  const Json map = read_json_file(folder.path() / "out" / "map.json");
  EXPECT_EQ(map["scoring_config"]["mapper"]["beauty"]["enabled"], false);
  EXPECT_EQ(map["scoring_config"]["mapper"]["workers"], 1);
  EXPECT_FALSE(map["scenes"][0].contains("beauty"));
}

TEST(MapTool, ReportsFailuresAndMalformedCommandLines) {
  TempFolder folder;
  ProcessResult result =
      run_map_tool({(folder.path() / "missing").string(), (folder.path() / "m.json").string()});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.error_output, "Memory mapper error: Input folder does not exist: " +
                                     (folder.path() / "missing").string() + "\n");
  result = run_map_tool({folder.path().string(), "m.json", "--reference", "Ann"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.error_output.find("--reference must look like NAME=PHOTO"), std::string::npos);
  result = run_map_tool({folder.path().string()});
  EXPECT_EQ(result.exit_status, 2);
}

}  // namespace
}  // namespace cinevola
