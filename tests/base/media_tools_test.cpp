/*
 * Tests require_tools, which the tests expect to name every missing one of ffmpeg and ffprobe in
 * one EngineFailure with TOOL_MISSING. Also tests SystemMediaTools::run, which returns a tool's
 * output or throws ToolRunError carrying the exit status and error output. ScopedPath points PATH
 * at a test folder for a scope. Suites whose names end in Media run the installed tools and need
 * them on PATH.
 */
#include "base/media_tools.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "base/failure.hpp"
#include "temp_folder.hpp"

namespace cinevola {
namespace {

// Sets PATH for one test and puts it back afterwards.
class ScopedPath {
 public:
  // Saves the current PATH in saved_ and replaces it; the destructor writes the saved value back.
  explicit ScopedPath(const std::string& value) : saved_(::getenv("PATH")) {
    ::setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() { ::setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

TEST(RequireTools, NamesEveryMissingTool) {
  TempFolder folder;
  {
    // PATH holds only the empty test folder, so neither tool is found and both are listed, ffmpeg
    // first.
    ScopedPath path(folder.path().string());
    try {
      require_tools();
      FAIL() << "no error";
    } catch (const EngineFailure& failure) {
      EXPECT_EQ(failure.code(), FailureCode::TOOL_MISSING);
      EXPECT_STREQ(failure.what(),
                   "Missing command(s): ffmpeg, ffprobe. Install the ffmpeg package.");
    }
  }
  // Only ffprobe present.
  const auto fake = folder.path() / "ffprobe";
  // A file named ffprobe, copied from /bin/true, sits on PATH, so only ffmpeg is reported.
  std::filesystem::copy_file("/bin/true", fake);
  ScopedPath path(folder.path().string());
  try {
    require_tools();
    FAIL() << "no error";
  } catch (const EngineFailure& failure) {
    EXPECT_STREQ(failure.what(), "Missing command(s): ffmpeg. Install the ffmpeg package.");
  }
}

TEST(RequireToolsMedia, PassesWithTheRealTools) {
  EXPECT_NO_THROW(require_tools());
}

TEST(RunToolMedia, CapturesOutputAndRaisesOnFailure) {
  const ToolOutput version =
      SystemMediaTools().run({"ffprobe", "-hide_banner", "-version"}, FailureCode::RENDER_FAILED);
  EXPECT_NE(version.output.find("ffprobe version"), std::string::npos);

  try {
    SystemMediaTools().run(
        {"ffmpeg", "-hide_banner", "-nostdin", "-i", "/no/such/input.mp4", "-f", "null", "-"},
        FailureCode::ANALYSIS_FAILED);
    FAIL() << "no error";
  } catch (const ToolRunError& error) {
    EXPECT_NE(error.exit_status(), 0);
    EXPECT_NE(error.error_output().find("No such file or directory"), std::string::npos);
    // Nothing in the output tells the cause: the code is the one of the stage that ran it.
    EXPECT_EQ(classify(error), FailureCode::ANALYSIS_FAILED);
  }
}

}  // namespace
}  // namespace cinevola
