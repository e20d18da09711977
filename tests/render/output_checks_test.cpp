/*
 * Checks validate_output on real files made once with FFmpeg. It reports a file's duration, size
 * and codecs. It refuses an empty file, a wrong duration, wrong dimensions, a missing audio stream
 * or a picture that ends early, each with its own RENDER_INVALID message. Stream lengths are
 * compared only when the fourth argument asks for the film check, which also marks the result
 * final. concat_list is then checked by really joining two clips.
 */
#include "render/output_checks.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/failure.hpp"
#include "base/files.hpp"
#include "render_fixtures.hpp"
#include "temp_folder.hpp"

namespace cinevola {
namespace {

using render_test::make_video;
using render_test::VideoSpec;

// Runs the call and returns the message of the EngineFailure it throws, after checking its code.
// When nothing is thrown, it records a test failure and returns an empty string, so the caller's
// comparison fails too. Exceptions of other types are not caught.
std::string failure_text(const std::function<void()>& call, FailureCode expected) {
  try {
    call();
  } catch (const EngineFailure& failure) {
    EXPECT_EQ(failure.code(), expected) << failure.what();
    return failure.what();
  }
  ADD_FAILURE() << "no failure";
  return {};
}

class OutputChecks : public ::testing::Test {
 protected:
  // Each file takes an FFmpeg encode, so the four are made once per suite. folder_ owns them until
  // TearDownTestSuite deletes it.
  static void SetUpTestSuite() {
    folder_ = new TempFolder;
    make_video(three_seconds(), {.width = 1920, .height = 1080, .seconds = 3.0});
    // 1.5 s of sound under 3 s of picture: only the film check refuses it.
    make_video(short_sound(),
               {.width = 1920, .height = 1080, .seconds = 3.0, .sound_seconds = 1.5});
    make_video(silent(), {.width = 1920, .height = 1080, .seconds = 3.0, .with_sound = false});
    // The reverse, 1 s of picture under 3 s of sound, which the frame count refuses.
    make_video(short_picture(),
               {.width = 1920, .height = 1080, .seconds = 1.0, .sound_seconds = 3.0});
  }
  static void TearDownTestSuite() { delete folder_; }
  static std::filesystem::path three_seconds() { return folder_->path() / "three.mp4"; }
  static std::filesystem::path short_sound() { return folder_->path() / "short sound.mp4"; }
  static std::filesystem::path silent() { return folder_->path() / "silent.mp4"; }
  static std::filesystem::path short_picture() { return folder_->path() / "short picture.mp4"; }

  static TempFolder* folder_;
};
using OutputChecksSlow = OutputChecks;
TempFolder* OutputChecks::folder_ = nullptr;

TEST_F(OutputChecksSlow, AcceptsDurationsWithinTheToleranceAndReportsWhatItSaw) {
  // The same 3 s file passes when 0.74 s more or less is expected, while 3.8 s in the next test is
  // refused.
  for (double expected : {2.26, 3.0, 3.74}) {
    const CheckResult result = validate_output(SystemMediaTools(), three_seconds(), expected);
    EXPECT_NEAR(result.duration_seconds, 3.0, 0.05);
    EXPECT_EQ(result.width, 1920);
    EXPECT_EQ(result.height, 1080);
    EXPECT_EQ(result.video_codec, "h264");
    EXPECT_EQ(result.audio_codec, "aac");
    EXPECT_FALSE(result.final);
  }
  // Reading back what to_json wrote gives the same JSON as a fresh check of the file.
  const CheckResult stored =
      CheckResult::from_json(validate_output(SystemMediaTools(), three_seconds(), 3.0).to_json());
  EXPECT_EQ(stored.to_json(), validate_output(SystemMediaTools(), three_seconds(), 3.0).to_json());
}

TEST_F(OutputChecksSlow, RefusesEachBrokenPropertyWithItsMessage) {
  const std::filesystem::path empty = folder_->path() / "empty.mp4";
  // A zero-byte file. The empty and no-audio messages name the full path, while the duration and
  // size messages name the file alone.
  std::ofstream(empty).close();
  EXPECT_EQ(failure_text([&] { validate_output(SystemMediaTools(), empty, 3.0); },
                         FailureCode::RENDER_INVALID),
            "FFmpeg produced an empty output: " + empty.string());
  EXPECT_EQ(failure_text([&] { validate_output(SystemMediaTools(), three_seconds(), 3.8); },
                         FailureCode::RENDER_INVALID),
            "Unexpected segment duration for three.mp4: expected about 3.80s, got 3.00s");
  // The fifth and sixth arguments are the expected width and height; the message gives the size
  // found.
  EXPECT_EQ(
      failure_text(
          [&] { validate_output(SystemMediaTools(), three_seconds(), 3.0, false, 1280, 720); },
          FailureCode::RENDER_INVALID),
      "Unexpected output dimensions in three.mp4: 1920x1080");
  EXPECT_EQ(failure_text([&] { validate_output(SystemMediaTools(), silent(), 3.0); },
                         FailureCode::RENDER_INVALID),
            "Rendered segment has no audio stream: " + silent().string());
  // The sound gives the file its 3 seconds; the picture's own frames are counted.
  EXPECT_EQ(failure_text([&] { validate_output(SystemMediaTools(), short_picture(), 3.0); },
                         FailureCode::RENDER_INVALID),
            "The picture of short picture.mp4 ends early: 30 frames of video for 3.00s (90 "
            "frames)");
}

TEST_F(OutputChecksSlow, OnlyTheFilmCheckComparesStreamLengthsAndDecodesEverything) {
  // Without the film check, the gap between 1.5 s of sound and 3 s of picture passes.
  EXPECT_NO_THROW(validate_output(SystemMediaTools(), short_sound(), 3.0));
  EXPECT_EQ(failure_text([&] { validate_output(SystemMediaTools(), short_sound(), 3.0, true); },
                         FailureCode::RENDER_INVALID),
            "Audio and video durations differ in short sound.mp4");
  EXPECT_TRUE(validate_output(SystemMediaTools(), three_seconds(), 3.0, true).final);
}

// Each path becomes a line "file '<path>'". A single quote is written as '\'' (close the quote, an
// escaped quote, reopen), and backslashes are kept as they are.
TEST(ConcatListMedia, EscapesQuotesAndKeepsBackslashesSoTheJoinOpensEveryFile) {
  EXPECT_EQ(concat_list({"/films/Ana's trip/a.mp4", "/films/b.mp4"}),
            "file '/films/Ana'\\''s trip/a.mp4'\nfile '/films/b.mp4'\n");
  // The list is read line by line: a line break cannot be listed.
  for (const char* odd : {"/films/two\nlines/a.mp4", "/films/return\r/a.mp4"}) {
    EXPECT_THROW(concat_list({odd}), EngineFailure) << odd;
  }

  TempFolder folder;
  // The folder name holds a quote, a colon and a backslash, so the join below proves the escaping.
  const std::filesystem::path odd = folder.path() / "Ana's trip: x\\y";
  std::filesystem::create_directories(odd);
  make_video(odd / "one.mp4", {.seconds = 1.0});
  make_video(odd / "two.mp4", {.seconds = 1.0});
  const std::filesystem::path list = odd / "segments.txt";
  write_file_atomic(list, concat_list({odd / "one.mp4", odd / "two.mp4"}));
  const std::filesystem::path joined = folder.path() / "joined.mp4";
  // -safe 0 lets the concat demuxer open absolute paths, and -c copy joins without re-encoding.
  SystemMediaTools().run({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "concat", "-safe", "0",
                          "-i", list.string(), "-c", "copy", joined.string()},
                         FailureCode::RENDER_FAILED);
  // Two 1 s clips at the default 320x180 join into about 2 s.
  EXPECT_NEAR(validate_output(SystemMediaTools(), joined, 2.0, false, 320, 180).duration_seconds,
              2.0, 0.1);
}

}  // namespace
}  // namespace cinevola
