/*
 * Tests the video analysis pass piece by piece. These cover the FFmpeg command and its filter
 * graph branches, the reader of showinfo log lines, and the functions that turn cut times into
 * scene ranges and pick extra sample times. They also cover the assignment of sampled frames to
 * scenes and the progress reporter that reads the FFmpeg log. The last group runs analyse_video on
 * clips generated once per suite, checking cuts, sampling, tail keyframes, portrait video, and the
 * problems reported for corrupt, truncated or duration-less input.
 */
#include "mapping/video_pass.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <random>

#include "base/files.hpp"
#include "base/unique_fd.hpp"
#include "mapping/tail_scanner.hpp"
#include "temp_folder.hpp"
#include "video_fixtures.hpp"

namespace cinevola {
namespace {

namespace fs = std::filesystem;

// Only duration and display size are set; every other ProbeRecord field keeps its default.
ProbeRecord probe_of(double duration, std::optional<long long> width,
                     std::optional<long long> height) {
  ProbeRecord probe;
  probe.duration_seconds = duration;
  probe.display_width = width;
  probe.display_height = height;
  return probe;
}

// Copies the arguments from index `from` to the end; `from` must not exceed the size.
std::vector<std::string> tail_of(const std::vector<std::string>& arguments, std::size_t from) {
  return {arguments.begin() + static_cast<std::ptrdiff_t>(from), arguments.end()};
}

// Returns the argument after -filter_complex, or an empty string when there is none.
std::string graph_of(const VideoPassCommand& command) {
  const auto at = std::find(command.arguments.begin(), command.arguments.end(), "-filter_complex");
  return at == command.arguments.end() ? "" : *(at + 1);
}

// For 600 s at 1920 × 1080 the analysis size is 640 × 360, and one decode feeds three branches.
// Keyframe thumbnails at 96 × 54 go to pipe 3. Frames at least 10 s apart (600 / 60) go to pipe 1.
// The grey tail from 594 s, six seconds before the end, goes at 160 × 90 to /tmp/tail.gray.
// Setting shake_frames to 0 removes the shake bursts.
TEST(VideoPassCommandMedia, ScoringWithTailFeedsThreeBranchesFromOneDecode) {
  MapperSettings settings = default_mapper_settings();
  settings.beauty.shake_frames = 0;
  const VideoPassCommand command =
      video_pass_command("/clips/a b.mp4", probe_of(600.0, 1920, 1080), settings, true, "/tmp");
  EXPECT_TRUE(command.scoring);
  EXPECT_EQ(command.width, 640);
  EXPECT_EQ(command.height, 360);
  EXPECT_EQ(command.tail_rows, 90);
  const std::vector<std::string> expected = {
      "ffmpeg",
      "-hide_banner",
      "-nostats",
      "-skip_frame",
      "nokey",
      "-skip_loop_filter",
      "all",
      "-i",
      "/clips/a b.mp4",
      "-filter_complex",
      "[0:v:0]scale=640:360,format=yuvj420p|yuv420p,split=3[a][b][c];"
      "[a]scale=96:54,format=bgr24,showinfo@kf[k];"
      "[b]select='isnan(prev_selected_t)+gte(t-prev_selected_t,10.000)',"
      "showinfo@fr,format=bgr24[f];"
      "[c]select='gte(t,594.000)',showinfo@tl,scale=160:90,format=gray[t]",
      "-map",
      "[k]",
      "-an",
      "-fps_mode",
      "passthrough",
      "-f",
      "rawvideo",
      "-pix_fmt",
      "bgr24",
      "pipe:3",
      "-map",
      "[f]",
      "-an",
      "-fps_mode",
      "passthrough",
      "-f",
      "rawvideo",
      "-pix_fmt",
      "bgr24",
      "pipe:1",
      "-map",
      "[t]",
      "-an",
      "-fps_mode",
      "passthrough",
      "-f",
      "rawvideo",
      "-pix_fmt",
      "gray",
      "-y",
      "/tmp/tail.gray"};
  EXPECT_EQ(command.arguments, expected);
}

// A 90 s clip gets bursts at 22.5 and 67.5 s. Each burst is a single-threaded input of its own
// that seeks without accurate seeking; the search finds the second one. Inputs 1 and 2 are trimmed
// to five frames, scaled like the main stream and joined into [s], which is written last to
// /tmp/bursts.bgr.
TEST(VideoPassCommandMedia, ShakeBurstsAreInputsOfTheirOwnThatSeekToAKeyframe) {
  const VideoPassCommand command = video_pass_command("in.mp4", probe_of(90.0, 1920, 1080),
                                                      default_mapper_settings(), true, "/tmp");
  EXPECT_EQ(command.burst_times, (std::vector<double>{22.5, 67.5}));
  const std::vector<std::string> burst_input = {
      "-threads", "1",     "-skip_loop_filter", "all", "-noaccurate_seek", "-ss", "67.500", "-an",
      "-i",       "in.mp4"};
  const auto first_burst = std::search(command.arguments.begin(), command.arguments.end(),
                                       burst_input.begin(), burst_input.end());
  EXPECT_NE(first_burst, command.arguments.end());
  EXPECT_NE(
      graph_of(command).find(";[1:v:0]trim=end_frame=5,scale=640:360,format=bgr24,showinfo@s0[s0];"
                             "[2:v:0]trim=end_frame=5,scale=640:360,format=bgr24,showinfo@s1[s1];"
                             "[s0][s1]concat=n=2:v=1:a=0[s]"),
      std::string::npos);
  EXPECT_EQ(tail_of(command.arguments, command.arguments.size() - 11),
            (std::vector<std::string>{"-map", "[s]", "-an", "-fps_mode", "passthrough", "-f",
                                      "rawvideo", "-pix_fmt", "bgr24", "-y", "/tmp/bursts.bgr"}));
}

// Without an analyser there is no sampled branch [b]. An unknown or zero display width leaves only
// the keyframe branch. The 3 s clip starts its tail at 0, since six seconds cover all of it.
// Portrait 1080 × 1920 at width 320 scales to 320 × 568, with a tail of 160 × 284. Sixty seconds
// give a spacing of max(2, 1) = 2 s.
TEST(VideoPassCommandMedia, GraphsForEachCombinationOfBranches) {
  struct Case {
    const char* name;
    ProbeRecord probe;
    bool analyser;
    Json changes;  // mapper settings
    std::string graph;
  };
  const std::vector<Case> cases = {
      {"no analyser, tail, fast scaling",
       probe_of(60.0, 1920, 1080),
       false,
       {{"decode", {{"fast_scaling", true}}}},
       "[0:v:0]scale=640:-2:flags=fast_bilinear,split=2[a][c];"
       "[a]scale=96:54,format=bgr24,showinfo@kf[k];"
       "[c]select='gte(t,54.000)',showinfo@tl,scale=160:90,format=gray[t]"},
      {"unknown display size: neither samples nor tail", probe_of(60.0, std::nullopt, 1080), true,
       Json::object(), "[0:v:0]scale=640:-2,scale=96:54,format=bgr24,showinfo@kf[k]"},
      {"zero display width", probe_of(60.0, 0, 1080), true, Json::object(),
       "[0:v:0]scale=640:-2,scale=96:54,format=bgr24,showinfo@kf[k]"},
      {"scoring without tail, 60 s at most 60 frames",
       probe_of(60.0, 1920, 1080),
       true,
       {{"tail", {{"enabled", false}}}},
       "[0:v:0]scale=640:360,format=yuvj420p|yuv420p,split=2[a][b];"
       "[a]scale=96:54,format=bgr24,showinfo@kf[k];"
       "[b]select='isnan(prev_selected_t)+gte(t-prev_selected_t,2.000)',showinfo@fr,"
       "format=bgr24[f];"
       "[1:v:0]trim=end_frame=5,scale=640:360,format=bgr24,showinfo@s0[s0];"
       "[s0]concat=n=1:v=1:a=0[s]"},
      {"scoring without shake",
       probe_of(60.0, 1920, 1080),
       true,
       {{"tail", {{"enabled", false}}}, {"beauty", {{"shake_frames", 0}}}},
       "[0:v:0]scale=640:360,format=yuvj420p|yuv420p,split=2[a][b];"
       "[a]scale=96:54,format=bgr24,showinfo@kf[k];"
       "[b]select='isnan(prev_selected_t)+gte(t-prev_selected_t,2.000)',showinfo@fr,"
       "format=bgr24[f]"},
      {"portrait at width 320; tail starts at 0 in a short clip",
       probe_of(3.0, 1080, 1920),
       true,
       {{"analysis_width", 320}},
       "[0:v:0]scale=320:568,format=yuvj420p|yuv420p,split=3[a][b][c];"
       "[a]scale=96:54,format=bgr24,showinfo@kf[k];"
       "[b]select='isnan(prev_selected_t)+gte(t-prev_selected_t,2.000)',"
       "showinfo@fr,format=bgr24[f];"
       "[c]select='gte(t,0.000)',showinfo@tl,scale=160:284,format=gray[t];"
       "[1:v:0]trim=end_frame=5,scale=320:568,format=bgr24,showinfo@s0[s0];"
       "[s0]concat=n=1:v=1:a=0[s]"},
  };
  for (const Case& test : cases) {
    // Changes go under the mapper section. An object is merged key by key into the existing
    // section; any other value, such as analysis_width, replaces the entry.
    Json config = default_config();
    for (const auto& [section, values] : test.changes.items()) {
      if (values.is_object()) {
        for (const auto& [key, value] : values.items()) config["mapper"][section][key] = value;
      } else {
        config["mapper"][section] = values;
      }
    }
    const VideoPassCommand command =
        video_pass_command("in.mp4", test.probe, read_mapper_settings(config), test.analyser, "");
    EXPECT_EQ(graph_of(command), test.graph) << test.name;
    // The labelled outputs present in the graph decide the expected flags. scoring follows [f] and
    // tail_rows follows [t]. The -map count is one for the keyframe output plus one for each other
    // output.
    const bool tail = test.graph.find("[t]") != std::string::npos;
    const bool frames = test.graph.find("[f]") != std::string::npos;
    const bool bursts = test.graph.find("[s]") != std::string::npos;
    EXPECT_EQ(command.scoring, frames) << test.name;
    EXPECT_EQ(command.tail_rows.has_value(), tail) << test.name;
    EXPECT_EQ(std::count(command.arguments.begin(), command.arguments.end(), "-map"),
              1 + (tail ? 1 : 0) + (frames ? 1 : 0) + (bursts ? 1 : 0))
        << test.name;
  }
}

// With skip_loop_filter off, only -skip_frame nokey precedes the input. An empty temporary folder
// leaves the tail file as a bare relative name.
TEST(VideoPassCommandMedia, LoopFilterIsSkippedOnlyWhenConfigured) {
  MapperSettings settings = default_mapper_settings();
  settings.decode.skip_loop_filter = false;
  const VideoPassCommand command =
      video_pass_command("in.mp4", probe_of(60.0, 1920, 1080), settings, false, "");
  EXPECT_EQ(std::vector<std::string>(command.arguments.begin(), command.arguments.begin() + 7),
            (std::vector<std::string>{"ffmpeg", "-hide_banner", "-nostats", "-skip_frame", "nokey",
                                      "-i", "in.mp4"}));
  EXPECT_EQ(tail_of(command.arguments, command.arguments.size() - 3),
            (std::vector<std::string>{"gray", "-y", "tail.gray"}));
}

// Only lines that open with the bracketed instance name count, and only the first pts_time on
// each. The header naming showinfo@sc in a file name, the colour line, the second pts_time:99 and
// the Parsed_null line are ignored. "13." reads as 13. The negative -0.0333 appears only with
// TimeSign::any.
TEST(ShowinfoTimes, ReadsTheFirstTimeOfLinesNamingTheInstance) {
  const std::string log =
      "Input #0, mov,mp4, from 'showinfo@sc.mp4':\n"
      "[showinfo@sc @ 0x5] n:   0 pts:      0 pts_time:0       pos: 48 iskey:1\n"
      "[showinfo@sc @ 0x5] color_range:tv color_space:unknown\n"
      "[showinfo@fr @ 0x6] n:   0 pts:  92160 pts_time:6       pos: 55 iskey:1\n"
      "[showinfo@sc @ 0x5] n:   1 pts:  92160 pts_time:12.0667 pos: 55 pts_time:99\n"
      "[showinfo@sc @ 0x5] n:   2 pts:  -512 pts_time:-0.0333 pos: 55\n"
      "[Parsed_null_1 @ 0x7] pts_time:7 showinfo@sc\n"
      "[showinfo@sc @ 0x5] n:   3 pts: 100 pts_time:13.\n"
      "[showinfo@sc @ 0x5] n:   4 pts: 100 pts_time:14.5";
  EXPECT_EQ(showinfo_times(log, "showinfo@sc"), (std::vector<double>{0.0, 12.0667, 13.0, 14.5}));
  EXPECT_EQ(showinfo_times(log, "showinfo@fr"), (std::vector<double>{6.0}));
  EXPECT_TRUE(showinfo_times(log, "showinfo@tl").empty());
  EXPECT_EQ(showinfo_times(log, "showinfo@sc", TimeSign::any),
            (std::vector<double>{0.0, 12.0667, -0.0333, 13.0, 14.5}));
}

// showinfo@w1 must not match w10 or w11, and the prefix showinfo@w matches nothing. A bracket
// without an " @ address" part still counts, but a line without the opening bracket does not.
// -8.13802e-05 parses with its exponent, but being negative it shows up only with TimeSign::any.
TEST(ShowinfoTimes, TellsInstancesWhoseNamesStartAlikeApartAndReadsExponents) {
  const std::string log =
      "[showinfo@w1 @ 0x5] n:   0 pts:      0 pts_time:1\n"
      "[showinfo@w10 @ 0x6] n:   0 pts:      0 pts_time:10\n"
      "[showinfo@w11 @ 0x7] n:   0 pts:      0 pts_time:11\n"
      "[showinfo@w1 @ 0x5] n:   1 pts:      0 pts_time:1.5\n"
      "[showinfo@s1] n:   0 pts:      0 pts_time:2\n"
      "[showinfo@s1 @ 0x8] n:   1 pts:     -1 pts_time:-8.13802e-05 pos: 31517\n"
      "showinfo@w1 @ 0x5] n:   2 pts:      0 pts_time:9\n";
  EXPECT_EQ(showinfo_times(log, "showinfo@w1"), (std::vector<double>{1.0, 1.5}));
  EXPECT_EQ(showinfo_times(log, "showinfo@w10"), (std::vector<double>{10.0}));
  EXPECT_EQ(showinfo_times(log, "showinfo@s1"), (std::vector<double>{2.0}));
  EXPECT_EQ(showinfo_times(log, "showinfo@s1", TimeSign::any),
            (std::vector<double>{2.0, -8.13802e-05}));
  EXPECT_TRUE(showinfo_times(log, "showinfo@w").empty());
}

// Only the last four values vary in these tests. In order they are the least gap, least tail,
// least scene and longest scene, where 0 leaves scenes unsplit.
SceneDetectionSettings scene_settings(double min_gap, double min_tail, double min_scene,
                                      double max_scene) {
  return {0.1, 3.0, 0.15, min_gap, min_tail, min_scene, max_scene};
}

TEST(CutScenes, EveryCutIsABoundaryAndShortPiecesAreDropped) {
  struct Case {
    const char* name;
    std::vector<double> cuts;
    double duration;
    SceneDetectionSettings settings;
    std::vector<SceneRange> expected;
  };
  const std::vector<Case> cases = {
      {"no cut: one scene", {}, 12.0, scene_settings(1, 1.5, 1.5, 0), {{0, 12}}},
      {"no cut: one scene, split when long",
       {},
       50.0,
       scene_settings(1, 1.5, 1.5, 20),
       {{0, 50.0 / 3}, {50.0 / 3, 100.0 / 3}, {100.0 / 3, 50}}},
      {"a piece of 0.3 s between two cuts is dropped, not joined to a neighbour",
       {4.0, 4.3, 8.0},
       12.0,
       scene_settings(1, 1.5, 0.2, 0),
       {{0, 4}, {4.3, 8}, {8, 12}}},
      {"a last piece shorter than the least tail is dropped",
       {4.0, 11.0},
       12.0,
       scene_settings(1, 1.5, 0.5, 0),
       {{0, 4}, {4, 11}}},
      {"pieces exactly at the least gap and tail count",
       {2.0, 10.5},
       12.0,
       scene_settings(2, 1.5, 1.5, 0),
       {{0, 2}, {2, 10.5}, {10.5, 12}}},
      {"a short scene in the middle leaves a gap",
       {4.0, 5.0, 9.0},
       12.0,
       scene_settings(1, 1.5, 1.5, 0),
       {{0, 4}, {5, 9}, {9, 12}}},
      {"a short first scene is dropped",
       {1.0, 6.0},
       12.0,
       scene_settings(1, 1.5, 1.5, 0),
       {{1, 6}, {6, 12}}},
      {"nothing long enough: the longest piece, never one across a cut",
       {1.0, 2.2},
       3.0,
       scene_settings(1, 0.5, 1.5, 0),
       {{1, 2.2}}},
      {"cuts at or past the ends are no boundaries",
       {0.0, 12.0, 13.0},
       12.0,
       scene_settings(1, 1.5, 1.5, 0),
       {{0, 12}}},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(cut_scenes(test.cuts, test.duration, test.settings), test.expected) << test.name;
  }
}

TEST(GapSampleTimes, NoSceneLongerThanTwoSecondsIsJudgedOnOneFrame) {
  struct Case {
    const char* name;
    std::vector<SceneRange> ranges;
    std::vector<double> sampled;
    bool every_scene;
    std::vector<double> expected;
  };
  const std::vector<Case> cases = {
      {"keyframes every second: nothing to add", {{0, 10}}, {0, 2, 4, 6, 8}, true, {}},
      {"one frame in a 6 s scene: a second one in the farther quarter",
       {{0, 6}},
       {1.0},
       true,
       {4.5}},
      {"a scene without frames gets two, or one when short",
       {{0, 3}, {3, 4.5}},
       {},
       true,
       {1.0, 2.0, 3.75}},
      {"without sampling every scene, an empty one stays empty", {{0, 3}}, {}, false, {}},
      {"keyframes 10 s apart: the gaps are filled at the spacing",
       {{0, 20}},
       {0, 10},
       true,
       {2, 4, 6, 8, 12, 14, 16, 18}},
  };
  for (const Case& test : cases) {
    const std::vector<double> wanted =
        gap_sample_times(test.ranges, test.sampled, 2.0, test.every_scene);
    ASSERT_EQ(wanted.size(), test.expected.size()) << test.name;
    for (std::size_t index = 0; index < wanted.size(); ++index) {
      EXPECT_NEAR(wanted[index], test.expected[index], 1e-9) << test.name;
    }
  }
}

// A 95 s range under a 30 s limit needs four parts of 23.75 s, and the last must end exactly at
// 100. The 90 s range splits into three 30 s parts. A limit of zero or below returns the ranges
// unchanged. 0.6 s under 0.2 s must give three parts, although neither number is exact in binary
// floating point.
TEST(SplitLongScenes, EqualPartsNoLongerThanTheLongest) {
  const std::vector<SceneRange> split = split_long_scenes({{5.0, 100.0}, {100.0, 190.0}}, 30.0);
  ASSERT_EQ(split.size(), 7U);
  for (int part = 0; part < 4; ++part) {
    EXPECT_DOUBLE_EQ(split[part].start, 5.0 + 23.75 * part);
    EXPECT_DOUBLE_EQ(split[part].end - split[part].start, 23.75);
  }
  EXPECT_EQ(split[3].end, 100.0);  // exactly the range's end
  EXPECT_EQ(split[4], (SceneRange{100.0, 130.0}));
  EXPECT_EQ(split[6], (SceneRange{160.0, 190.0}));

  const std::vector<SceneRange> ranges = {{0.0, 500.0}};
  EXPECT_EQ(split_long_scenes(ranges, 0.0), ranges);
  EXPECT_EQ(split_long_scenes(ranges, -1.0), ranges);
  EXPECT_EQ(split_long_scenes({{0.0, 0.6}}, 0.2).size(), 3U);
}

// Frames at 0.5, 5.0 and 13.0 lie before, between and after the scenes, and are left out. A start
// counts as inside and an end does not, so 1.0 joins the first scene and 9.0 the third rather than
// the second.
TEST(AssignFramesMedia, EachFrameJoinsTheSceneHoldingItAndFramesOfDroppedPiecesAreLeftOut) {
  const std::vector<SceneRange> ranges = {{1.0, 4.0}, {6.0, 9.0}, {9.0, 12.0}};
  Json frames = Json::array();
  for (const double time : {0.5, 1.0, 5.0, 6.0, 8.9, 9.0, 12.0005, 13.0}) {
    frames.push_back({{"t", time}});
  }
  const std::vector<Json> assigned = assign_frames(ranges, frames);
  ASSERT_EQ(assigned.size(), 3U);
  const auto times = [](const Json& list) {
    std::vector<double> result;
    for (const Json& frame : list) result.push_back(frame.at("t").get<double>());
    return result;
  };
  EXPECT_EQ(times(assigned[0]), (std::vector<double>{1.0}));
  EXPECT_EQ(times(assigned[1]), (std::vector<double>{6.0, 8.9}));
  // A stored time rounded past the end still belongs to the scene.
  EXPECT_EQ(times(assigned[2]), (std::vector<double>{9.0, 12.0005}));
}

class ScenePassProgressTest : public ::testing::Test {
 protected:
  // Truncates first, so the log holds exactly the given text.
  void write_log(const std::string& text) {
    std::ofstream(log_path_, std::ios::binary | std::ios::trunc) << text;
  }
  // Opens the log read-only and returns whatever report_scene_pass_progress printed to standard
  // output for this state and duration.
  std::string report(ScenePassProgress& state, double duration = 20.0) {
    const UniqueFd log(::open(log_path_.c_str(), O_RDONLY | O_CLOEXEC));
    ::testing::internal::CaptureStdout();
    report_scene_pass_progress(log.get(), "my clip.mp4", duration, state);
    return ::testing::internal::GetCapturedStdout();
  }
  static std::string frame_line(const std::string& time) {
    return "[showinfo@fr @ 0x6] n:   0 pts: 1 pts_time:" + time + " pos: 1\n";
  }

  TempFolder folder_;
  fs::path log_path_ = folder_.path() / "ffmpeg.log";
};
using ScenePassProgressTestMedia = ScenePassProgressTest;

TEST_F(ScenePassProgressTestMedia, PrintsTheLastSampledFrameAsAFractionAtMostEveryThreeSeconds) {
  write_log(frame_line("2") + frame_line("10") + "[showinfo@sc @ 0x5] pts_time:12\n");
  ScenePassProgress state;
  EXPECT_EQ(report(state), "Progress my clip.mp4 0.5\n");
  EXPECT_EQ(state.last_fraction, 0.5);

  // Within three seconds of the last attempt nothing is read.
  write_log(frame_line("15"));
  EXPECT_EQ(report(state), "");

  // Later attempts print only a changed fraction, rounded to 3 decimals and at most 1.
  state.last_attempt = *state.last_attempt - 3.0;
  EXPECT_EQ(report(state), "Progress my clip.mp4 0.75\n");
  state.last_attempt = *state.last_attempt - 3.0;
  EXPECT_EQ(report(state), "");
  write_log(frame_line("7.00001"));
  state.last_attempt = *state.last_attempt - 3.0;
  EXPECT_EQ(report(state, 3.0), "Progress my clip.mp4 1.0\n");
  write_log(frame_line("2.469"));
  state.last_attempt = *state.last_attempt - 3.0;
  EXPECT_EQ(report(state, 3.0), "Progress my clip.mp4 0.823\n");
}

// A frame line followed by PROGRESS_WINDOW_BYTES of filler falls outside the window, so nothing
// prints, yet the attempt is still recorded. In the second log the undecodable bytes are removed,
// the later name reads as showinfo@fr, and its time of 4 of 20 s gives 0.2.
TEST_F(ScenePassProgressTestMedia, LooksOnlyAtTheLast64KiBAndSkipsUndecodableBytes) {
  write_log(frame_line("10") + std::string(PROGRESS_WINDOW_BYTES, 'x') + "\n");
  ScenePassProgress state;
  EXPECT_EQ(report(state), "");
  EXPECT_TRUE(state.last_attempt.has_value());

  // Dropped, not replaced: the name reads whole again.
  write_log(frame_line("1") + "[show\xc3info@fr \xff\xfe@ 0x6] pts_time:4\n");
  ScenePassProgress fresh;
  EXPECT_EQ(report(fresh), "Progress my clip.mp4 0.2\n");
}

// A cut lies half a frame before the first frame of its shot.
void expect_ranges_near(const std::vector<SceneRange>& ranges,
                        const std::vector<SceneRange>& expected) {
  // The 0.05 s tolerance covers that half frame, about 0.017 s at 30 frames per second.
  ASSERT_EQ(ranges.size(), expected.size());
  for (std::size_t index = 0; index < ranges.size(); ++index) {
    EXPECT_NEAR(ranges[index].start, expected[index].start, 0.05) << index;
    EXPECT_NEAR(ranges[index].end, expected[index].end, 0.05) << index;
  }
}

// Generated footage, made once for the suite.
class VideoPassMedia : public ::testing::Test {
 protected:
  // cuts.mp4 runs 28 s. landscape.mp4 is 640 × 360 for 4 s, and portrait.mp4 is its stream copy
  // tagged to rotate 90 degrees. corrupt.mp4 is 20000 bytes from a fixed-seed generator, so every
  // run writes the same bytes.
  static void SetUpTestSuite() {
    folder_ = std::make_unique<TempFolder>();
    // Hard cuts at 8, 12 and 24 seconds, each on a keyframe.
    make_video(path("cuts.mp4"), "320x180",
               {{"testsrc2", 8}, {"smptebars", 4}, {"testsrc", 12}, {"rgbtestsrc", 4}});
    make_video(path("landscape.mp4"), "640x360", {{"testsrc2", 4}});
    SystemMediaTools().run({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", path("landscape.mp4"),
                            "-c", "copy", "-metadata:s:v:0", "rotate=90", path("portrait.mp4")},
                           FailureCode::ANALYSIS_FAILED);
    std::ofstream corrupt(path("corrupt.mp4"), std::ios::binary);
    std::mt19937 random(7);
    for (int byte = 0; byte < 20000; ++byte) corrupt.put(static_cast<char>(random()));
  }
  static void TearDownTestSuite() { folder_.reset(); }

  static std::string path(const std::string& name) { return (folder_->path() / name).string(); }

  static std::unique_ptr<TempFolder> folder_;
};
using VideoPassSlow = VideoPassMedia;

std::unique_ptr<TempFolder> VideoPassMedia::folder_;

// The 14 frames sit at 0, 2, …, 26 s. Frame 4 at 8 s is the first after the cut from testsrc2, so
// its motion is large. Frame 11 at 22 s lies inside the 12–24 shot. The tail keyframes are those
// in the last six of the 28 s: 22, 24 and 26.
TEST_F(VideoPassSlow, FindsEveryCutOnAKeyframeAndScoresEveryKeyframe) {
  const MapperSettings settings = default_mapper_settings();
  FrameAnalyzer analyser = beauty_analyser(settings);
  const ProbeRecord probe = probe_media(path("cuts.mp4"));
  ::testing::internal::CaptureStdout();
  const VideoPassResult result = analyse_video(path("cuts.mp4"), probe, settings, &analyser);
  const std::string printed = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(result.problem, std::nullopt);
  expect_ranges_near(result.ranges, {{0.0, 8.0}, {8.0, 12.0}, {12.0, 24.0}, {24.0, 28.0}});
  // Spacing max(2, 28 / 60) = 2 s: every keyframe.
  ASSERT_EQ(result.frames.size(), 14U);
  for (std::size_t index = 0; index < result.frames.size(); ++index) {
    const Json& frame = result.frames[index];
    EXPECT_EQ(frame.at("t"), 2.0 * static_cast<double>(index));
    EXPECT_EQ(frame.contains("motion"), index > 0);
    EXPECT_TRUE(frame.contains("metrics") || frame.contains("gated"));
  }
  // Motion between consecutive samples is large only across a cut.
  EXPECT_GT(result.frames[4].at("motion").get<double>(), 0.1);
  EXPECT_LT(result.frames[11].at("motion").get<double>(), 0.05);
  std::vector<std::string> keys;
  for (const auto& item : result.frames[1].items()) keys.push_back(item.key());
  EXPECT_EQ(tail_of(keys, keys.size() - 2), (std::vector<std::string>{"motion", "t"}));

  // The keyframes of the last 6 seconds, as 160 × 90 grey frames.
  ASSERT_TRUE(result.tail_keyframes);
  EXPECT_EQ(result.tail_keyframes->times, (std::vector<double>{22.0, 24.0, 26.0}));
  EXPECT_EQ(result.tail_keyframes->rows, 90);
  EXPECT_EQ(result.tail_keyframes->pixels.size(), 3U * 160 * 90);

  EXPECT_EQ(printed.rfind("Progress cuts.mp4 ", 0), 0U) << printed;
}

// Keyframes ten seconds apart leave 24 stretches to fill with frames decoded on their own.
TEST_F(VideoPassSlow, ManyGapSamplesAreAllAnalysed) {
  // Both 60-frame keyframe intervals become 300 frames (10 s at 30 fps), and the forced keyframe
  // expression steps every 10 s.
  std::vector<std::string> sparse_keyframes = H264_EVERY_TWO_SECONDS;
  sparse_keyframes.back() = "expr:gte(t,n_forced*10)";
  for (std::string& argument : sparse_keyframes) {
    if (argument == "60") argument = "300";
  }
  make_video(path("sparse.mp4"), "320x180", {{"testsrc2", 60}}, sparse_keyframes);
  const MapperSettings settings = default_mapper_settings();
  FrameAnalyzer analyser = beauty_analyser(settings);
  ::testing::internal::CaptureStdout();
  const VideoPassResult result =
      analyse_video(path("sparse.mp4"), probe_media(path("sparse.mp4")), settings, &analyser);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(result.problem, std::nullopt);
  // Scenes of 20 s with keyframes at 0 and 10 s: every 10 s stretch gets 4 more frames.
  ASSERT_EQ(result.frames.size(), 30U);
  for (std::size_t index = 1; index < result.frames.size(); ++index) {
    EXPECT_NEAR(result.frames[index].at("t").get<double>(), 2.0 * static_cast<double>(index), 0.05);
  }
}

// With scenes limited to 5–10 s, the 4 s shots at 8–12 and 24–28 are dropped, and the 12 s shot
// splits into two of 6 s. Without an analyser no frames are scored, but tail keyframes are still
// collected.
TEST_F(VideoPassMedia, ShortScenesAreDroppedAndLongOnesSplit) {
  MapperSettings settings = default_mapper_settings();
  settings.scene.min_scene_seconds = 5.0;
  settings.scene.max_scene_seconds = 10.0;
  const ProbeRecord probe = probe_media(path("cuts.mp4"));
  const VideoPassResult result = analyse_video(path("cuts.mp4"), probe, settings, nullptr);
  expect_ranges_near(result.ranges, {{0.0, 8.0}, {12.0, 18.0}, {18.0, 24.0}});
  EXPECT_TRUE(result.frames.empty());
  EXPECT_EQ(result.problem, std::nullopt);
  ASSERT_TRUE(result.tail_keyframes);
  EXPECT_EQ(result.tail_keyframes->times.size(), 3U);
}

// The rotation tag makes the display 360 × 640, so the tail height is 160 × 640 / 360 ≈ 284.4,
// rounded to 284.
TEST_F(VideoPassSlow, PortraitVideoIsScoredUpright) {
  MapperSettings settings = default_mapper_settings();
  settings.analysis_width = 320;
  FrameAnalyzer analyser = beauty_analyser(settings);
  const ProbeRecord probe = probe_media(path("portrait.mp4"));
  ASSERT_EQ(probe.display_width, 360);
  ASSERT_EQ(probe.display_height, 640);
  ::testing::internal::CaptureStdout();
  const VideoPassResult result = analyse_video(path("portrait.mp4"), probe, settings, &analyser);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(result.problem, std::nullopt);
  EXPECT_EQ(result.frames.size(), 2U);
  ASSERT_TRUE(result.tail_keyframes);
  EXPECT_EQ(result.tail_keyframes->rows, 284);
  EXPECT_EQ(result.tail_keyframes->pixels.size(), result.tail_keyframes->times.size() * 160 * 284);
}

// Random bytes fail scene detection, so the pass falls back to one scene over the probed 10 s. The
// problem text starts with SCENE_DETECTION_FAILED, is followed by at most PROBLEM_LOG_CHARACTERS
// of FFmpeg's log, and here includes its "Invalid data" message.
TEST_F(VideoPassMedia, CorruptFileGivesOneFullLengthSceneAndTheFailure) {
  const MapperSettings settings = default_mapper_settings();
  FrameAnalyzer analyser = beauty_analyser(settings);
  const VideoPassResult result =
      analyse_video(path("corrupt.mp4"), probe_of(10.0, 320, 180), settings, &analyser);
  EXPECT_EQ(result.ranges, (std::vector<SceneRange>{{0.0, 10.0}}));
  EXPECT_TRUE(result.frames.empty());
  EXPECT_FALSE(result.tail_keyframes);
  ASSERT_TRUE(result.problem);
  EXPECT_EQ(result.problem->rfind(SCENE_DETECTION_FAILED, 0), 0U);
  EXPECT_LE(result.problem->size(), SCENE_DETECTION_FAILED.size() + PROBLEM_LOG_CHARACTERS);
  EXPECT_NE(result.problem->find("Invalid data"), std::string::npos) << *result.problem;
}

// A file that ends early (a failing disk, a cut-off copy) still yields what was read, but says so
// instead of passing for a whole video.
TEST_F(VideoPassMedia, AVideoReadOnlyInPartIsAProblem) {
  const std::string whole = path("whole.mp4");
  std::vector<std::string> encoder = H264_EVERY_TWO_SECONDS;
  encoder.insert(encoder.end(), {"-movflags", "+faststart"});
  // +faststart moves the file index to the front, so the first half alone still opens and yields
  // some frames before the data runs out.
  make_video(whole, "320x180", {{"testsrc2", 4}, {"smptebars", 4}}, encoder);
  const std::string bytes = read_file(whole);
  write_file_atomic(path("half.mp4"), bytes.substr(0, bytes.size() / 2));

  const MapperSettings settings = default_mapper_settings();
  FrameAnalyzer analyser = beauty_analyser(settings);
  // The probe of the whole file supplies the full duration, which the half file falls short of.
  const ProbeRecord probe = probe_media(whole);
  ::testing::internal::CaptureStdout();
  const VideoPassResult result = analyse_video(path("half.mp4"), probe, settings, &analyser);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result.problem);
  EXPECT_EQ(result.problem->rfind(READ_INCOMPLETE, 0), 0U) << *result.problem;
  EXPECT_EQ(result.problem->find('\n'), std::string::npos) << *result.problem;
  EXPECT_FALSE(result.ranges.empty());
  EXPECT_EQ(analyse_video(whole, probe, settings, &analyser).problem, std::nullopt);
}

// A missing duration and a zero duration both end the pass before any decode: no ranges, frames or
// tail keyframes, only NO_DURATION_PROBLEM.
TEST_F(VideoPassMedia, NoDurationEndsThePassAtOnce) {
  const MapperSettings settings = default_mapper_settings();
  for (const std::optional<double> duration : {std::optional<double>(), std::optional(0.0)}) {
    ProbeRecord probe = probe_of(0.0, 320, 180);
    probe.duration_seconds = duration;
    const VideoPassResult result = analyse_video(path("cuts.mp4"), probe, settings, nullptr);
    EXPECT_TRUE(result.ranges.empty());
    EXPECT_TRUE(result.frames.empty());
    EXPECT_EQ(result.problem, std::string(NO_DURATION_PROBLEM));
    EXPECT_FALSE(result.tail_keyframes);
  }
}

}  // namespace
}  // namespace cinevola
