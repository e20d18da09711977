/*
 * Tests the scanner that looks for blank picture at the end of a video. It checks the grey row
 * count for a display shape, the length of the dense decode window, which frames count as blank,
 * and how runs of blank frames become BlankRun results. Synthetic ScanFrames built from letter
 * strings drive find_runs directly. scan_tail is run with keyframes given in memory, with FFmpeg
 * hidden from PATH, and on a generated nine-second clip whose last three seconds are black.
 */
#include "mapping/tail_scanner.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <opencv2/imgproc.hpp>
#include <system_error>

#include "mapping/media_probe.hpp"
#include "mapping/video_pass.hpp"
#include "temp_folder.hpp"
#include "video_fixtures.hpp"

namespace cinevola {
namespace {

namespace fs = std::filesystem;

// Each call reads the default configuration from the parameter manifest and returns its tail
// section by value, so a test may change fields freely.
TailSettings default_tail() {
  return default_mapper_settings().tail;
}

// The expected heights equal 160 (SCAN_WIDTH) times height over width, rounded to an even count.
// For example, 160 × 1080 / 1920 = 90, and 160 × 1920 / 1080 ≈ 284.4 gives 284. A missing or zero
// side gives no height.
TEST(TailHeight, NearestEvenRowsForTheDisplayShape) {
  EXPECT_EQ(tail_height(1920, 1080), 90);
  EXPECT_EQ(tail_height(1080, 1920), 284);
  EXPECT_EQ(tail_height(1000, 3), 2);  // never below 2
  EXPECT_EQ(tail_height(std::nullopt, 1080), std::nullopt);
  EXPECT_EQ(tail_height(1920, std::nullopt), std::nullopt);
  EXPECT_EQ(tail_height(0, 1080), std::nullopt);
  EXPECT_EQ(tail_height(1920, 0), std::nullopt);
}

// With a 500 megapixel budget, the 4K window of 500 / 248.832 ≈ 2.01 s sits just above the
// two-second floor. At 1080p the window is capped at tail.seconds (6). A 10 megapixel budget drops
// 4K to the floor of 2 s.
TEST(DenseWindow, PixelBudgetBoundedByTwoSecondsAndTheTailLength) {
  TailSettings tail = default_tail();
  tail.max_decode_megapixels = 500.0;
  tail.seconds = 6.0;
  EXPECT_NEAR(dense_window(3840, 2160, tail), 500.0 / 248.832, 1e-12);
  EXPECT_EQ(dense_window(1920, 1080, tail), 6.0);
  tail.max_decode_megapixels = 10.0;
  EXPECT_EQ(dense_window(3840, 2160, tail), 2.0);
}

// Scan frames of SCAN_WIDTH × 90 pixels.
cv::Mat flat(int level) {
  return cv::Mat(90, SCAN_WIDTH, CV_8UC1, cv::Scalar(level));
}
// Neighbouring pixels alternate between mean − amplitude and mean + amplitude, so the average
// stays at `mean` and the contrast is twice the amplitude. Callers keep both values within 0–255.
cv::Mat checkerboard(int mean, int amplitude) {
  cv::Mat frame(90, SCAN_WIDTH, CV_8UC1);
  for (int row = 0; row < frame.rows; ++row) {
    for (int column = 0; column < frame.cols; ++column) {
      frame.at<std::uint8_t>(row, column) =
          static_cast<std::uint8_t>((row + column) % 2 == 0 ? mean - amplitude : mean + amplitude);
    }
  }
  return frame;
}
// Uniform noise from a fixed seed, so every call gives the same frame. Inverting it turns each
// pixel into 255 minus itself, the largest change possible from the plain pattern.
cv::Mat pattern(bool inverted) {
  cv::Mat frame(90, SCAN_WIDTH, CV_8UC1);
  cv::RNG random(11);
  random.fill(frame, cv::RNG::UNIFORM, 0, 256);
  if (inverted) frame = 255 - frame;
  return frame;
}

// One frame per letter, one second apart from 0: S a sharp pattern, X the same inverted (a burst
// of motion), L a faint texture at mid grey, D a dark but sharp texture, B black, G flat grey.
ScanFrames frames_of(const std::string& letters, double first_time = 0.0) {
  ScanFrames frames;
  frames.rows = 90;
  for (std::size_t index = 0; index < letters.size(); ++index) {
    cv::Mat frame;
    switch (letters[index]) {
      case 'S':
        frame = pattern(false);
        break;
      case 'X':
        frame = pattern(true);
        break;
      case 'L':
        frame = checkerboard(128, 1);
        break;
      case 'D':
        frame = checkerboard(20, 15);
        break;
      case 'B':
        frame = flat(0);
        break;
      default:
        frame = flat(128);
        break;
    }
    frames.times.push_back(first_time + static_cast<double>(index));
    frames.pixels.insert(frames.pixels.end(), frame.datastart, frame.dataend);
  }
  return frames;
}

// checkerboard(12, 10) alternates 2 and 22: it has detail but is too dark, so it is blank.
// checkerboard(20, 15) alternates 5 and 35 and is not blank. checkerboard(128, 1) ripples by one
// level around mid grey and still counts as detailed.
TEST(IsBlank, DarkOrFeaturelessFramesAreBlank) {
  const TailSettings tail = default_tail();
  EXPECT_TRUE(is_blank(flat(0), tail));
  EXPECT_TRUE(is_blank(flat(200), tail));             // bright but without detail
  EXPECT_TRUE(is_blank(checkerboard(12, 10), tail));  // detailed but dark
  EXPECT_FALSE(is_blank(checkerboard(20, 15), tail));
  EXPECT_FALSE(is_blank(checkerboard(128, 1), tail));
  EXPECT_FALSE(is_blank(pattern(false), tail));
}

TEST(FindRuns, KeepsRunsThatFollowABurstOrReachTheEnd) {
  struct Case {
    const char* name;
    std::string letters;
    double duration;
    std::vector<BlankRun> expected;
  };
  // Letters mark whole seconds. In "SDDDDBBB" the blanks at 5–7 give a run to the duration 8 with
  // no burst, since D frames are calm. In "SSSB", duration 3.3 leaves a run of only 0.3 s.
  const std::vector<Case> cases = {
      {"black end after a calm dark shot", "SDDDDBBB", 8.0, {{5.0, 8.0, false}}},
      {"black end right after bright footage: a burst", "SSSBB", 5.0, {{3.0, 5.0, true}}},
      {"dark stretch in the middle without a burst", "DDBBDDDDDDD", 11.0, {}},
      {"blank stretch in the middle after a burst", "SSBBSSSSSSS", 11.0, {{2.0, 4.0, true}}},
      {"blank from the first frame", "BBBB", 4.5, {{0.0, 4.5, false}}},
      {"the burst lies outside the four steps before the run",
       "SXLLLLGG",
       8.0,
       {{6.0, 8.0, false}}},
      {"the burst is among the four steps before the run", "SXLLLGG", 7.0, {{5.0, 7.0, true}}},
      {"end within the end tolerance counts as reaching it", "DDDBDDDD", 7.5, {{3.0, 4.0, false}}},
      {"a run shorter than the least length is ignored even at the end", "SSSB", 3.3, {}},
  };
  const TailSettings tail = default_tail();
  for (const Case& test : cases) {
    EXPECT_EQ(find_runs(frames_of(test.letters), test.duration, tail), test.expected) << test.name;
  }
}

TEST(FindRuns, RoundsToTwoDecimalsAndNeverEndsBeyondTheDuration) {
  ScanFrames frames = frames_of("DDBBD");
  // Blank frames 2 and 3 start the run at 2.004, which rounds to 2.0. The next frame lies at 6.0,
  // so the run's end is cut back to the duration 5.5.
  frames.times = {0.0, 1.0, 2.004, 3.0, 6.0};
  // The run ends at the next frame's time, which lies past the stated duration.
  EXPECT_EQ(find_runs(frames, 5.5, default_tail()), (std::vector<BlankRun>{{2.0, 5.5, false}}));
}

// Both calls return the empty TailResult without opening the file: the first has no display
// height, the second has a zero duration.
TEST(ScanTailMedia, UnknownDisplaySizeOrDurationGivesNothing) {
  const TailSettings tail = default_tail();
  EXPECT_EQ(scan_tail("missing.mp4", 10.0, std::nullopt, 1080, tail, nullptr), TailResult{});
  EXPECT_EQ(scan_tail("missing.mp4", 0.0, 1920, 1080, tail, nullptr), TailResult{});
}

TEST(ScanTailMedia, SharpKeyframesCloseToTheEndNeedNoDecode) {
  const ScanFrames keyframes = frames_of("SSS", 4.0);
  // With no FFmpeg to be found, any decode would raise.
  TempFolder empty;
  // PATH is pointed at an empty folder so that starting FFmpeg raises std::system_error. It is
  // restored before the last check so that later tests still find FFmpeg.
  const std::string saved_path = std::getenv("PATH");
  ::setenv("PATH", empty.path().c_str(), 1);
  // Starts out non-empty, so the final check proves that scan_tail really assigned an empty
  // result.
  TailResult result{{{0.0, 1.0, true}}, true};
  // The keyframes at 4, 5 and 6 s are all sharp, and the last lies 1.5 s before the end at 7.5 s.
  EXPECT_NO_THROW(result = scan_tail("missing.mp4", 7.5, 1920, 1080, default_tail(), &keyframes));
  // Two seconds more and the last keyframe is too far from the end.
  EXPECT_THROW(scan_tail("missing.mp4", 9.5, 1920, 1080, default_tail(), &keyframes),
               std::system_error);
  ::setenv("PATH", saved_path.c_str(), 1);
  EXPECT_EQ(result, TailResult{});
}

TEST(ScanTailMedia, KeyframesJudgedAloneWhenTheDenseDecodeYieldsTooLittle) {
  // A blank keyframe calls for a dense decode; the file is missing, so the keyframes decide.
  const ScanFrames keyframes = frames_of("SSBB", 2.0);
  // The keyframes at 2–5 s read S S B B. The blanks at 4 and 5 give a run from 4 to the duration
  // 6, marked as a drop because sharp frames come just before.
  const TailResult result = scan_tail("missing.mp4", 6.0, 1920, 1080, default_tail(), &keyframes);
  EXPECT_EQ(result, (TailResult{{{4.0, 6.0, true}}, false}));
  EXPECT_EQ(to_json_text(result.to_json(), JSON_ONE_LINE),
            R"({"runs": [{"start": 4.0, "end": 6.0, "drop": true}], "dense": false})");
}

class TailMedia : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // With a keyframe every 2 s, the clip has keyframes at 0, 2, 4, 6 and 8 s, so the cut to black
    // at 6 s falls on one.
    folder_ = std::make_unique<TempFolder>();
    // The picture goes black for the last 3 of 9 seconds.
    make_video(path(), "320x180", {{"testsrc2", 6}, {"color=c=black", 3}});
  }
  static void TearDownTestSuite() { folder_.reset(); }
  static fs::path path() { return folder_->path() / "black_tail.mp4"; }

  static std::unique_ptr<TempFolder> folder_;
};

std::unique_ptr<TempFolder> TailMedia::folder_;

// Both routes must find a start within 0.15 s of the cut at 6 s and an end exactly at the 9 s
// duration.
void expect_black_tail(const TailResult& result) {
  ASSERT_EQ(result.runs.size(), 1U);
  EXPECT_NEAR(result.runs[0].start, 6.0, 0.15);
  EXPECT_EQ(result.runs[0].end, 9.0);
  EXPECT_TRUE(result.runs[0].drop);  // from the test card straight to black
  EXPECT_TRUE(result.dense);
}

TEST_F(TailMedia, DenseFramesCoverTheWindowAtTheScanRate) {
  // The window runs from 3 to 6 s. About 30 frames, with the eleventh at 4.0 s, means one frame
  // every tenth of a second, each 160 × 90 grey bytes.
  const ScanFrames frames = dense_frames(path(), 3.0, 6.0, 90, default_tail());
  EXPECT_EQ(frames.rows, 90);
  ASSERT_GE(frames.times.size(), 29U);
  ASSERT_LE(frames.times.size(), 31U);
  EXPECT_EQ(frames.pixels.size(), frames.times.size() * 160 * 90);
  EXPECT_EQ(frames.times[0], 3.0);
  EXPECT_DOUBLE_EQ(frames.times[10], 4.0);
}

TEST_F(TailMedia, BlackEndFoundFromTheAnalysisPassKeyframes) {
  const MapperSettings settings = default_mapper_settings();
  const ProbeRecord probe = probe_media(path());
  const VideoPassResult pass = analyse_video(path(), probe, settings, nullptr);
  ASSERT_TRUE(pass.tail_keyframes);
  EXPECT_EQ(pass.tail_keyframes->times, (std::vector<double>{4.0, 6.0, 8.0}));
  expect_black_tail(scan_tail(path(), *probe.duration_seconds, probe.display_width,
                              probe.display_height, settings.tail, &*pass.tail_keyframes));
}

TEST_F(TailMedia, BlackEndFoundByADenseDecodeWithoutKeyframes) {
  const ProbeRecord probe = probe_media(path());
  expect_black_tail(scan_tail(path(), *probe.duration_seconds, probe.display_width,
                              probe.display_height, default_tail(), nullptr));
}

}  // namespace
}  // namespace cinevola
