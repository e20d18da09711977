#include "render/segments.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <thread>

#include "base/failure.hpp"
#include "base/files.hpp"
#include "base/numbers.hpp"
#include "base/text.hpp"
#include "fake_media_tools.hpp"
#include "render/grades.hpp"
#include "render/segment_filters.hpp"
#include "render_fixtures.hpp"
#include "temp_folder.hpp"

namespace cinevola {
namespace {

using render_test::make_photo;
using render_test::make_video;
using render_test::plane_mean;
using render_test::video_frames;
using render_test::VideoSpec;

MapAsset asset_of(const std::filesystem::path& path, int width, int height, bool has_audio) {
  return {.path = path.string(),
          .display_width = width,
          .display_height = height,
          .has_audio = has_audio};
}

PlanClip clip_of(const std::string& kind, double start, double duration, double fade_in = 0.0,
                 double fade_out = 0.0) {
  return {.media_type = Json(kind).get<ClipMedia>(),
          .start_seconds = start,
          .duration_seconds = duration,
          .fade_in = fade_in,
          .fade_out = fade_out};
}

std::vector<std::string> encoder(const std::string& preset, const std::string& threads,
                                 const std::string& crf) {
  return {"-r",       "30",         "-c:v",        "libx264",      "-preset",
          preset,     "-threads",   threads,       "-crf",         crf,
          "-pix_fmt", "yuv420p",    "-colorspace", "bt709",        "-color_primaries",
          "bt709",    "-color_trc", "bt709",       "-color_range", "tv",
          "-c:a",     "aac",        "-b:a",        "160k",         "-ar",
          "48000",    "-ac",        "2",           "-movflags",    "+faststart"};
}

FailureCode code_of(const std::function<void()>& call, std::string* message = nullptr) {
  try {
    call();
  } catch (const EngineFailure& failure) {
    if (message) *message = failure.what();
    return failure.code();
  }
  return FailureCode::UNEXPECTED;
}

TEST(FilterEscaping, EscapesBackslashColonAndQuoteForBothParserLevels) {
  EXPECT_EQ(escape_filter_text("plain"), "plain");
  EXPECT_EQ(escape_filter_text("C:\\Music"), "C\\:\\\\Music");
  EXPECT_EQ(escape_filter_text("Ana's"), "Ana'\\\\\\''s");
  // A backslash in a POSIX name is a name character, not a separator.
  EXPECT_EQ(escape_filter_path("/tmp/a\\b/../c.txt"), "/tmp/c.txt");
  EXPECT_EQ(escape_filter_path("/tmp/a\\b/c.txt"), "/tmp/a\\\\b/c.txt");
  EXPECT_EQ(font_option("/nowhere/font.ttf"), "font='DejaVu Sans'");
  EXPECT_EQ(font_option(render_test::FONT),
            "fontfile='" +
                escape_filter_text(std::filesystem::canonical(render_test::FONT).string()) + "'");
}

TEST(DrawableText, LeavesOutWhatTheFontCannotDraw) {
  EXPECT_EQ(drawable_text("Zoë 100% C:\\x 🎉 日本!", render_test::FONT), "Zoë 100% C:\\x  !");
  EXPECT_EQ(drawable_text("bad \xff byte", render_test::FONT), "bad  byte");
  EXPECT_EQ(drawable_text("🎉", "/nowhere/font.ttf"), "🎉");
  EXPECT_EQ(drawable_text("日本 ok", drawing_font("/nowhere/font.ttf")), " ok");
}

TEST(VideoFiltersMedia, FadesTitlesAndHoldsInTheirPlaces) {
  VideoFilterRequest request;
  request.duration = 0.5;
  request.fade_out = 0.5;
  request.loop_frames = 15;
  const VideoFilters landscape = video_filters(request);
  ASSERT_FALSE(landscape.graph);
  EXPECT_EQ(join(landscape.filters, ","),
            "fps=30,scale=1920:1080:force_original_aspect_ratio=decrease:force_divisible_by=2:"
            "out_range=tv:"
            "out_color_matrix=bt709,pad=1920:1080:(ow-iw)/2:(oh-ih)/2:color=black,setsar=1,"
            "format=yuv420p,setparams=colorspace=bt709:color_primaries=bt709:color_trc=bt709:"
            "range=tv,loop=loop=14:size=1:start=0,fade=t=out:st=0.000:d=0.5");

  request = {};
  request.blurred_fill = true;
  request.duration = 4.0;
  request.untagged_hd = true;
  request.title_file = "/tmp/intro.txt";
  const VideoFilters portrait = video_filters(request);
  ASSERT_TRUE(portrait.graph);
  EXPECT_TRUE(portrait.filters.empty());
  EXPECT_NE(portrait.graph->find("[background]scale=480:270:force_original_aspect_ratio=increase:"
                                 "in_color_matrix=bt709:out_range=tv"),
            std::string::npos);
  EXPECT_NE(portrait.graph->find("[foreground]scale=1920:1080:force_original_aspect_ratio=decrease:"
                                 "in_color_matrix=bt709:"),
            std::string::npos);
  EXPECT_NE(portrait.graph->find(":textfile='/tmp/intro.txt':expansion=none:fontcolor=white:"
                                 "fontsize=42:box=1:boxcolor=black@0.48:boxborderw=20:"
                                 "x=(w-text_w)/2:y=h-text_h-64:enable='lt(t,4)'[v]"),
            std::string::npos);

  request.grade = "sepia";
  EXPECT_EQ(code_of([&] { video_filters(request); }), FailureCode::PLAN_INVALID);
}

class Segments : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempFolder;
    make_video(landscape(), {.width = 1920, .height = 1080, .seconds = 3.0, .sound_seconds = 1.0});
    make_photo(portrait_photo(), 360, 640);
  }
  static void TearDownTestSuite() { delete folder_; }
  static std::filesystem::path landscape() { return folder_->path() / "beach.mp4"; }
  static std::filesystem::path portrait_photo() { return folder_->path() / "tower.png"; }

  void SetUp() override {
    resume_ = folder_->path() / ("resume-" + std::to_string(counter_++));
    std::filesystem::create_directories(resume_);
  }

  static TempFolder* folder_;
  static int counter_;
  std::filesystem::path resume_;
};
using SegmentsSlow = Segments;
using SegmentsMedia = Segments;
TempFolder* Segments::folder_ = nullptr;
int Segments::counter_ = 0;

// The first frames of a source through the landscape chain with the given grade text in place
// of the grade's own, as 1080p yuv420p bytes. `tag` relabels the source's colour matrix first.
std::string graded_frames(const std::filesystem::path& source, const std::string& tag,
                          const std::string& grade, std::optional<std::string> grade_text,
                          const std::string& seek = "0") {
  VideoFilterRequest request;
  request.untagged_hd = true;
  request.grade = grade_text ? "none" : grade;
  std::vector<std::string> filters = video_filters(request).filters;
  if (grade_text) {
    const auto params = std::find(filters.begin(), filters.end(), BT709_PARAMS);
    filters.insert(params, *grade_text);
  }
  return SystemMediaTools()
      .run({"ffmpeg", "-v", "error", "-nostdin", "-ss", seek, "-i", source.string(), "-frames:v",
            "2", "-vf", "setparams=colorspace=" + tag + "," + join(filters, ","), "-f", "rawvideo",
            "-pix_fmt", "yuv420p", "-"},
           FailureCode::RENDER_FAILED)
      .output;
}

double mean_absolute_difference(const std::string& a, const std::string& b) {
  EXPECT_EQ(a.size(), b.size());
  if (a.empty() || a.size() != b.size()) return 1e9;
  double sum = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    sum += std::abs(static_cast<int>(static_cast<unsigned char>(a[i])) -
                    static_cast<int>(static_cast<unsigned char>(b[i])));
  }
  return sum / static_cast<double>(a.size());
}

std::filesystem::path fixture_video(const std::string& name) {
  return std::filesystem::path(CINEVOLA_FIXTURES_DIR) / "video" / name;
}

// The grades keep the look of their plain RGB filter texts on real frames, compared where FFmpeg's
// own conversions to RGB and back agree: BT.601 both ways for warm and cool on untagged or BT.601
// frames, BT.709 both ways for cinematic on BT.709 ones. warm, cool and cinematic follow those
// filters with curves by luma (bench/grade_bench measures the difference in CIEDE2000); here they
// stay within a level and a half of 255 on average, on a dark phone frame too.
TEST(GradesSlow, KeepTheLookOfThePlainFilterTexts) {
  struct Case {
    std::string grade;
    std::string plain;
    std::string tag;
  };
  const std::vector<Case> cases = {
      {"warm", "colorbalance=rs=0.04:bs=-0.04:rm=0.03:bm=-0.03,eq=saturation=1.06", "unknown"},
      {"warm", "colorbalance=rs=0.04:bs=-0.04:rm=0.03:bm=-0.03,eq=saturation=1.06", "bt470bg"},
      {"cool", "colorbalance=rs=-0.03:bs=0.04:rm=-0.02:bm=0.03,eq=saturation=1.02", "unknown"},
      {"cool", "colorbalance=rs=-0.03:bs=0.04:rm=-0.02:bm=0.03,eq=saturation=1.02", "bt470bg"},
      {"cinematic",
       "eq=contrast=1.07:saturation=0.93,colorbalance=rs=-0.03:bs=0.04:rh=0.04:bh=-0.03,"
       "vignette=angle=PI/6",
       "bt709"},
  };
  // A phone's 1080p frame and an animation's 960 x 400 frames a second in.
  const std::vector<std::pair<std::string, std::string>> sources = {
      {"android_hevc_rotation_location.mp4", "0"}, {"sample_mpeg4_mp3.avi", "1"}};
  for (const auto& [name, seek] : sources) {
    for (const Case& c : cases) {
      SCOPED_TRACE(name + " " + c.grade + " " + c.tag);
      const std::filesystem::path source = fixture_video(name);
      const std::string plain = graded_frames(source, c.tag, c.grade, c.plain, seek);
      const std::string graded = graded_frames(source, c.tag, c.grade, std::nullopt, seek);
      EXPECT_LE(mean_absolute_difference(plain, graded), 1.5);
      // The grade shows: the comparison is not between two ungraded pictures.
      EXPECT_GT(mean_absolute_difference(graded_frames(source, c.tag, "none", std::nullopt, seek),
                                         graded),
                0.25);
    }
  }
}

// The same BT.709 pixels graded alike whether or not the source said so: left to FFmpeg, the way
// back from RGB assumed BT.601 and shifted tagged footage by about 6 levels.
TEST(GradesSlow, DoNotDependOnTheSourcesColourTag) {
  const std::filesystem::path source = fixture_video("android_hevc_rotation_location.mp4");
  for (const std::string grade : {"warm", "cool", "cinematic"}) {
    SCOPED_TRACE(grade);
    EXPECT_LE(mean_absolute_difference(graded_frames(source, "bt709", grade, std::nullopt),
                                       graded_frames(source, "unknown", grade, std::nullopt)),
              1.0);
  }
}

TEST(OnWholeFrames, EveryClipEndsOnTheFrameNearestItsPlannedEnd) {
  // Beats of 0.3775 s: alone, every 3.855 s clip would round up to 116 frames and the cuts
  // would fall a frame later with every clip.
  const std::vector<PlanClip> aligned =
      on_whole_frames(std::vector<PlanClip>(4, PlanClip{.duration_seconds = 3.855}));
  std::vector<long long> frames;
  for (const PlanClip& clip : aligned) {
    frames.push_back(round_to_whole(clip.duration_seconds * FILM_FRAME_RATE));
  }
  EXPECT_EQ(frames, (std::vector<long long>{116, 115, 116, 116}));
  EXPECT_EQ(aligned[0].duration_seconds, 3.866666);
}

TEST(SourceColoursLogic, EachSourceIsProbedOnce) {
  FakeMediaTools tools;
  tools.on([](const ToolRun&) -> std::optional<ScriptedAnswer> {
    return ScriptedAnswer{
        0, R"({"streams":[{"width":1080,"height":1920,"color_transfer":"arib-std-b67"}]})", "", {}};
  });
  const SourceColours colours;
  for (const char* source : {"/library/a.mov", "/library/b.mov", "/library/a.mov"}) {
    EXPECT_TRUE(colours.of(tools, source).hdr);
    EXPECT_TRUE(colours.of(tools, source).untagged_hd);
  }
  EXPECT_EQ(tools.runs().size(), 2u);
}

// A stand-in source file (never decoded) and tools that describe it as an SDR video.
class BlurredFill : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file_atomic(source_, "stand-in");
    tools_.on([](const ToolRun&) -> std::optional<ScriptedAnswer> {
      return ScriptedAnswer{0, R"({"streams":[{"width":1440,"height":1080}]})", "", {}};
    });
    profile_.width = 1280;
    profile_.height = 720;
  }

  SegmentJob job_of(const std::string& kind, const MapAsset& asset) const {
    return prepare_segment(tools_, SourceColours(), clip_of(kind, 0.0, 2.0), asset, {}, profile_,
                           folder_.path(), 1);
  }

  TempFolder folder_;
  const std::filesystem::path source_ = folder_.path() / "clip.mp4";
  FakeMediaTools tools_;
  RenderProfile profile_;
};

// In a 1280 x 720 film, videos and moving photos narrower than the frame by more than a sliver
// are set on their blurred copy, by their displayed size; the rest keep the scale-and-pad chain.
TEST_F(BlurredFill, SetsEveryPictureNarrowerThanTheFrameOnItsBlurredCopy) {
  struct Case {
    std::string shape;
    MapAsset asset;
    bool filled;
  };
  const std::vector<Case> cases = {
      {"4:3", asset_of(source_, 1440, 1080, true), true},
      {"1:1", asset_of(source_, 1080, 1080, true), true},
      {"9:16", asset_of(source_, 1080, 1920, true), true},
      {"16:10", asset_of(source_, 1920, 1200, true), true},
      {"rotated phone",
       {.path = source_.string(),
        .width = 1920,
        .height = 1080,
        .display_width = 1080,
        .display_height = 1920},
       true},
      {"16:9", asset_of(source_, 1920, 1080, true), false},
      {"two lines more", asset_of(source_, 1280, 722, true), false},
      {"coded 1088 lines", asset_of(source_, 1920, 1088, true), false},
      {"two columns less", asset_of(source_, 1918, 1080, true), false},
      {"panorama", asset_of(source_, 3840, 1080, true), false},
      {"unknown size", asset_of(source_, 0, 0, true), false},
  };
  for (const Case& each : cases) {
    for (const std::string kind : {"video", "photo"}) {
      SCOPED_TRACE(each.shape + " " + kind);
      const VideoFilters filters = video_filters(job_of(kind, each.asset).filters);
      EXPECT_EQ(filters.graph.has_value(), each.filled);
      EXPECT_EQ(filters.filters.empty(), each.filled);
    }
  }
  // Still photos keep their look: only a portrait one is filled.
  profile_.photo_motion = PhotoMotion::STILL;
  EXPECT_FALSE(video_filters(job_of("photo", asset_of(source_, 1440, 1080, false)).filters).graph);
  EXPECT_TRUE(video_filters(job_of("photo", asset_of(source_, 1080, 1920, false)).filters).graph);
}

// A segment made between black bars is never reused for a clip that now gets the fill: the same
// file and window shown at another displayed size (a map made again) gets another key, unless
// the picture would come out the same.
TEST_F(BlurredFill, TheSegmentKeyTellsAFilledPictureFromOneBetweenBars) {
  const std::string wide = job_of("video", asset_of(source_, 1920, 1080, true)).key;
  EXPECT_NE(job_of("video", asset_of(source_, 1440, 1080, true)).key, wide);
  EXPECT_EQ(job_of("video", asset_of(source_, 1920, 1088, true)).key, wide);
}

TEST_F(SegmentsMedia, LandscapeVideoCommandIsTheWorkedExample) {
  RenderProfile profile;
  profile.crf = 18;
  profile.preset = "medium";
  const SegmentJob job = prepare_segment(
      SystemMediaTools(), SourceColours(), clip_of("video", 12.5, 4.0, 0.5, 0.5),
      asset_of(landscape(), 1920, 1080, true), {"Title", "warm"}, profile, resume_, 3);
  std::vector<std::string> expected = {
      "ffmpeg",
      "-hide_banner",
      "-loglevel",
      "error",
      "-y",
      "-ss",
      "12.5",
      "-i",
      landscape().string(),
      "-vf",
      "fps=30,scale=1920:1080:force_original_aspect_ratio=decrease:force_divisible_by=2:"
      "out_range=tv:"
      "out_color_matrix=bt709,pad=1920:1080:(ow-iw)/2:(oh-ih)/2:color=black,setsar=1,"
      "format=yuv420p," +
          grade_filter("warm") +
          ",setparams=colorspace=bt709:color_primaries=bt709:color_trc=bt709:range=tv,"
          "fade=t=in:st=0:d=0.5,fade=t=out:st=3.500:d=0.5",
      "-map",
      "0:v:0",
      "-map",
      "0:a:0",
      "-af",
      "aresample=48000:async=1:first_pts=0,apad,atrim=duration=4.0",
      "-t",
      "4.0"};
  for (const std::string& argument : encoder("medium", "4", "18")) expected.push_back(argument);
  expected.push_back("/out/partial.mp4");
  EXPECT_EQ(segment_command(job, profile, 4, "/out/partial.mp4"), expected);
}

TEST_F(SegmentsMedia, StillPortraitPhotoCommandSetsTheFrameRateBeforeTheOverlay) {
  RenderProfile draft;
  draft.width = 1280;
  draft.height = 720;
  draft.crf = 23;
  draft.preset = "veryfast";
  draft.photo_motion = PhotoMotion::STILL;
  const SegmentJob job = prepare_segment(
      SystemMediaTools(), SourceColours(), clip_of("photo", 0.0, 3.0, 0.0, 0.5),
      asset_of(portrait_photo(), 360, 640, false), {"Title", "none"}, draft, resume_, 1);
  std::vector<std::string> expected = {
      "ffmpeg",
      "-hide_banner",
      "-loglevel",
      "error",
      "-y",
      "-f",
      "image2",
      "-framerate",
      "30",
      "-pattern_type",
      "none",
      "-i",
      portrait_photo().string(),
      "-f",
      "lavfi",
      "-t",
      "3.0",
      "-i",
      "anullsrc=channel_layout=stereo:sample_rate=48000",
      "-filter_complex",
      "[0:v:0]fps=30,split=2[background][foreground];[background]scale=320:180:force_original_"
      "aspect_"
      "ratio=increase:out_range=tv:out_color_matrix=bt709,crop=320:180,boxblur=6:3,eq=brightness="
      "-0.10:saturation=0.72,scale=1280:720:flags=bilinear[blurred];[foreground]scale=1280:720:"
      "force_original_aspect_ratio=decrease:out_range=tv:out_color_matrix=bt709[fit];[blurred]"
      "[fit]overlay=(W-w)/2:(H-h)/2,setsar=1,format=yuv420p,"
      "setparams=colorspace=bt709:color_primaries=bt709:color_trc=bt709:range=tv,"
      "loop=loop=89:size=1:start=0,fade=t=out:st=2.500:d=0.5[v]",
      "-map",
      "[v]",
      "-map",
      "1:a:0",
      "-t",
      "3.0"};
  for (const std::string& argument : encoder("veryfast", "2", "23")) expected.push_back(argument);
  expected.push_back("/out/partial.mp4");
  EXPECT_EQ(segment_command(job, draft, 2, "/out/partial.mp4"), expected);
}

// A moving photo: set on its blurred copy when narrower than the frame, graded and held like a
// still one, then moved; the fades and title come after the move. "still" keeps today's chain.
TEST_F(SegmentsMedia, MovingPhotoCommandsMoveThePictureAfterTheHold) {
  const std::filesystem::path four_three = folder_->path() / "four_three.jpg";
  const std::filesystem::path wide = folder_->path() / "wide.jpg";
  make_photo(four_three, 480, 360);
  make_photo(wide, 640, 360);
  RenderProfile profile;
  profile.width = 640;
  profile.height = 360;
  const PlanClip clip = clip_of("photo", 0.0, 2.0, 0.0, 0.5);
  const auto filters_of = [&](const MapAsset& asset, const PhotoCue& cue) {
    const SegmentJob job = prepare_segment(SystemMediaTools(), SourceColours(), clip, asset, {},
                                           profile, resume_, 1, cue);
    return std::pair(job.key, video_filters(job.filters));
  };
  const std::string tail =
      "setsar=1,format=yuv420p,"
      "setparams=colorspace=bt709:color_primaries=bt709:color_trc=bt709:range=tv,"
      "loop=loop=59:size=1:start=0,";

  // Zooming in towards a focus up and right of the centre.
  const auto [filled_key, filled] =
      filters_of(asset_of(four_three, 480, 360, false), {0, {0.75, 0.25}});
  ASSERT_TRUE(filled.graph);
  EXPECT_EQ(*filled.graph,
            "[0:v:0]fps=30,split=2[background][foreground];[background]scale=160:90:force_"
            "original_aspect_ratio=increase:out_range=tv:out_color_matrix=bt709,crop=160:90,"
            "boxblur=6:3,eq=brightness=-0.10:saturation=0.72,scale=640:360:flags=bilinear"
            "[blurred];[foreground]scale=640:360:force_original_aspect_ratio=decrease:out_range="
            "tv:out_color_matrix=bt709[fit];[blurred][fit]overlay=(W-w)/2:(H-h)/2," +
                tail +
                "perspective=x0=0.0000+0.516546*(in-1):y0=0.0000:x1=640.0000:y1=0.0000:"
                "x2=0.0000+0.516546*(in-1):y2=360.0000-0.290557*(in-1):x3=640.0000:"
                "y3=360.0000-0.290557*(in-1):eval=frame,fade=t=out:st=1.500:d=0.5[v]");

  // A picture as wide as the frame is padded as before, then panned right past the centre.
  const auto [wide_key, padded] = filters_of(asset_of(wide, 640, 360, false), {1, {}});
  EXPECT_EQ(join(padded.filters, ","),
            "fps=30,scale=640:360:force_original_aspect_ratio=decrease:force_divisible_by=2:"
            "out_range=tv:"
            "out_color_matrix=bt709,pad=640:360:(ow-iw)/2:(oh-ih)/2:color=black,setsar=1,"
            "format=yuv420p,setparams=colorspace=bt709:color_primaries=bt709:color_trc=bt709:"
            "range=tv,loop=loop=59:size=1:start=0,"
            "perspective=x0=11.6364+0.591680*(in-1):y0=16.3636:x1=593.4545+0.591680*(in-1):"
            "y1=16.3636:x2=11.6364+0.591680*(in-1):y2=343.6364:x3=593.4545+0.591680*(in-1):"
            "y3=343.6364:eval=frame,fade=t=out:st=1.500:d=0.5");

  profile.photo_motion = PhotoMotion::STILL;
  const auto [still_key, still] =
      filters_of(asset_of(four_three, 480, 360, false), {0, {0.75, 0.25}});
  EXPECT_EQ(join(still.filters, ","),
            "fps=30,scale=640:360:force_original_aspect_ratio=decrease:force_divisible_by=2:"
            "out_range=tv:"
            "out_color_matrix=bt709,pad=640:360:(ow-iw)/2:(oh-ih)/2:color=black,setsar=1,"
            "format=yuv420p,setparams=colorspace=bt709:color_primaries=bt709:color_trc=bt709:"
            "range=tv,loop=loop=59:size=1:start=0,fade=t=out:st=1.500:d=0.5");
  // Another look, another segment: the motion, the fill and the move itself are in the key.
  EXPECT_NE(still_key, filled_key);
  profile.photo_motion = PhotoMotion::KEN_BURNS;
  EXPECT_NE(filters_of(asset_of(four_three, 480, 360, false), {1, {0.75, 0.25}}).first, filled_key);
  EXPECT_EQ(filters_of(asset_of(four_three, 480, 360, false), {0, {0.75, 0.25}}).first, filled_key);
}

// The segment's frames in grey.
std::vector<cv::Mat> grey_frames(const std::filesystem::path& path, int width, int height) {
  const std::string bytes = SystemMediaTools()
                                .run({"ffmpeg", "-v", "error", "-nostdin", "-i", path.string(),
                                      "-f", "rawvideo", "-pix_fmt", "gray", "-"},
                                     FailureCode::RENDER_FAILED)
                                .output;
  const auto size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::vector<cv::Mat> frames;
  for (std::size_t offset = 0; offset + size <= bytes.size(); offset += size) {
    cv::Mat frame(height, width, CV_8U);
    std::copy_n(bytes.data() + offset, size, frame.data);
    frames.push_back(frame);
  }
  return frames;
}

// Rendered, a pan moves the picture by the same fraction of a pixel every frame, never standing
// still and never faster than 4 % of the frame's width a second; a zoom changes every frame
// about as much as the frame before.
TEST_F(SegmentsMedia, MovingPhotoGlidesWithoutStopsOrJumps) {
  const std::filesystem::path photo = folder_->path() / "glide.jpg";
  make_photo(photo, 1280, 720);
  RenderProfile profile;
  profile.width = 640;
  profile.height = 360;
  profile.preset = "ultrafast";
  const double limit = 0.04 * 640 / 30;  // pixels per frame
  for (const std::size_t ordinal : {1, 0}) {
    SCOPED_TRACE(ordinal == 1 ? "pan" : "zoom");
    const SegmentRecord record = render_segment(
        SystemMediaTools(), SourceColours(), clip_of("photo", 0.0, 3.0),
        asset_of(photo, 1280, 720, false), {}, profile, resume_, 1, 2, {ordinal, {0.3, 0.6}});
    const std::vector<cv::Mat> frames = grey_frames(record.path, 640, 360);
    ASSERT_EQ(frames.size(), 90U);
    cv::Mat window;
    cv::createHanningWindow(window, frames[0].size(), CV_64F);
    std::vector<double> steps;
    std::vector<double> changes;
    for (std::size_t i = 1; i < frames.size(); ++i) {
      cv::Mat before;
      cv::Mat after;
      frames[i - 1].convertTo(before, CV_64F);
      frames[i].convertTo(after, CV_64F);
      steps.push_back(std::hypot(cv::phaseCorrelate(before, after, window).x,
                                 cv::phaseCorrelate(before, after, window).y));
      changes.push_back(cv::norm(frames[i - 1], frames[i], cv::NORM_L1) /
                        static_cast<double>(frames[i].total()));
    }
    const auto [least_change, most_change] = std::minmax_element(changes.begin(), changes.end());
    const auto [least_step, most_step] = std::minmax_element(steps.begin(), steps.end());
    EXPECT_GT(*least_change, 0.0);
    EXPECT_LE(*most_step, limit);
    if (ordinal == 1) {
      EXPECT_GE(*least_step, 0.4);
      EXPECT_LE(*most_step - *least_step, 0.2);
    } else {
      EXPECT_LE(*most_change, 2.0 * *least_change);
    }
  }
}

// A 4:3 photo in a 16:9 frame: the blurred copy at its sides, where a still photo has black bars.
TEST_F(SegmentsMedia, FourByThreePhotoIsSetOnItsBlurredCopy) {
  const std::filesystem::path photo = folder_->path() / "four_three_bright.jpg";
  make_photo(photo, 480, 360);
  RenderProfile profile;
  profile.width = 640;
  profile.height = 360;
  profile.preset = "ultrafast";
  const auto side_brightness = [&](PhotoMotion motion) {
    profile.photo_motion = motion;
    const SegmentRecord record =
        render_segment(SystemMediaTools(), SourceColours(), clip_of("photo", 0.0, 1.0),
                       asset_of(photo, 480, 360, false), {}, profile, resume_, 1, 2);
    return plane_mean(record.path, 0.0, 0, "60:360:0:0");
  };
  const double black = side_brightness(PhotoMotion::STILL);
  EXPECT_LT(black, 17.0);
  EXPECT_GT(side_brightness(PhotoMotion::KEN_BURNS), black + 10.0);
}

// Real 4:3 hand-held footage in a 16:9 frame: its blurred copy fills the sides, which black bars
// would leave at the black level of 16.
TEST_F(SegmentsMedia, FourByThreeVideoIsSetOnItsBlurredCopy) {
  RenderProfile profile;
  profile.width = 640;
  profile.height = 360;
  profile.preset = "ultrafast";
  const SegmentRecord record =
      render_segment(SystemMediaTools(), SourceColours(), clip_of("video", 0.0, 1.0),
                     asset_of(fixture_video("kings_cross_handheld_320x240.mp4"), 320, 240, true),
                     {}, profile, resume_, 1, 2);
  EXPECT_GT(plane_mean(record.path, 0.5, 0, "64:360:0:0"), 30.0);
  EXPECT_GT(plane_mean(record.path, 0.5, 0, "64:360:576:0"), 30.0);
}

// Every kind of source gives all its frames and a sound track as long as the picture.
TEST_F(SegmentsSlow, EverySourceKindFillsTheWholeClip) {
  make_photo(folder_->path() / "wide 100%d %%.jpg", 640, 360);
  make_video(folder_->path() / "mute.mp4",
             {.width = 1080, .height = 1920, .seconds = 2.0, .with_sound = false});
  struct Case {
    std::string kind;
    MapAsset asset;
  };
  const std::vector<Case> cases = {
      {"photo", asset_of(portrait_photo(), 360, 640, false)},
      {"photo", asset_of(folder_->path() / "wide 100%d %%.jpg", 640, 360, false)},
      {"video", asset_of(folder_->path() / "mute.mp4", 1080, 1920, false)},
      {"video", asset_of(landscape(), 1920, 1080, true)},  // sound shorter than the clip
      {"video", asset_of(folder_->path() / "mute.mp4", 0, 0, false)},  // unknown size: landscape
  };
  RenderProfile profile;
  profile.width = 320;
  profile.height = 180;
  profile.preset = "ultrafast";
  for (const Case& each : cases) {
    SCOPED_TRACE(each.asset.path);
    const SegmentRecord record =
        render_segment(SystemMediaTools(), SourceColours(), clip_of(each.kind, 0.0, 2.0, 0.0, 0.5),
                       each.asset, {"Title", "none"}, profile, resume_, 1, 2);
    EXPECT_FALSE(record.cached);
    EXPECT_EQ(video_frames(record.path), 60);
    const Json probed = render_test::probe(record.path);
    const Json sound = render_test::stream_of(probed, "audio");
    EXPECT_EQ(sound["sample_rate"], "48000");
    EXPECT_EQ(sound["channels"], 2);
    EXPECT_NEAR(std::stod(sound["duration"].get<std::string>()), 2.0, 0.05);
    EXPECT_EQ(render_test::stream_of(probed, "video")["color_space"], "bt709");
  }
}

TEST_F(SegmentsSlow, FailsBeforeFfmpegForAMissingOrIrregularSourceOrAnEmptyClip) {
  // A pipe put in a source's place would keep FFmpeg waiting for ever.
  const std::filesystem::path pipe = folder_->path() / "pipe.mp4";
  if (!std::filesystem::exists(pipe)) {
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  }
  struct Case {
    PlanClip clip;
    std::filesystem::path source;
    FailureCode code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {clip_of("video", 0, 2), "/nowhere/gone.mp4", FailureCode::SOURCE_MISSING,
       "Source file does not exist: /nowhere/gone.mp4"},
      {clip_of("video", 0, 2), pipe, FailureCode::SOURCE_MISSING,
       "Source file is not a regular file (a pipe, device or folder): " + pipe.string()},
      {clip_of("photo", 0, 2), folder_->path(), FailureCode::SOURCE_MISSING,
       "Source file is not a regular file (a pipe, device or folder): " + folder_->path().string()},
      {clip_of("video", 0, 0), landscape(), FailureCode::PLAN_INVALID,
       "Invalid clip duration for beach.mp4: 0.0"},
  };
  for (const Case& each : cases) {
    std::string message;
    EXPECT_EQ(code_of(
                  [&] {
                    render_segment(SystemMediaTools(), SourceColours(), each.clip,
                                   asset_of(each.source, 1920, 1080, true), {}, {}, resume_, 1, 1);
                  },
                  &message),
              each.code);
    EXPECT_EQ(message, each.message);
  }
  EXPECT_TRUE(std::filesystem::is_empty(resume_));
}

// A source cut short after planning leaves a picture that would freeze in the film while the
// padded sound goes on.
TEST_F(SegmentsMedia, APictureShorterThanItsClipFailsNamingTheClip) {
  const std::filesystem::path short_source = folder_->path() / "replaced.mp4";
  make_video(short_source, {.seconds = 1.0});
  RenderProfile profile;
  profile.width = 320;
  profile.height = 180;
  profile.preset = "ultrafast";
  std::string message;
  EXPECT_EQ(code_of(
                [&] {
                  render_segment(SystemMediaTools(), SourceColours(), clip_of("video", 0.0, 3.0),
                                 asset_of(short_source, 320, 180, true), {}, profile, resume_, 1,
                                 1);
                },
                &message),
            FailureCode::RENDER_INVALID);
  EXPECT_TRUE(message.starts_with("Rendered clip validation failed for replaced.mp4 at 0.00s: "))
      << message;
  EXPECT_NE(message.find("ends early: 30 frames of video for 3.00s (90 frames)"), std::string::npos)
      << message;
}

TEST_F(SegmentsSlow, FinishedSegmentsAreReusedUntilTheirSourceOrMarkerChanges) {
  const std::filesystem::path source = folder_->path() / "reused.mp4";
  make_video(source, {.seconds = 1.0});
  RenderProfile profile;
  profile.width = 320;
  profile.height = 180;
  profile.preset = "ultrafast";
  const PlanClip clip = clip_of("video", 0.0, 1.0);
  const MapAsset asset = asset_of(source, 320, 180, true);
  const SegmentRecord first =
      render_segment(SystemMediaTools(), SourceColours(), clip, asset, {}, profile, resume_, 1, 1);
  const SegmentRecord again =
      render_segment(SystemMediaTools(), SourceColours(), clip, asset, {}, profile, resume_, 1, 1);
  EXPECT_TRUE(again.cached);
  EXPECT_EQ(again.render_seconds, 0.0);
  EXPECT_EQ(again.path, first.path);
  EXPECT_EQ(again.check.to_json(), first.check.to_json());
  // The join compares the stream signatures the checks saw instead of probing every part again.
  EXPECT_EQ(first.check.stream_signature.size(), 11u);
  EXPECT_EQ(first.check.stream_signature[2], "yuv420p");
  EXPECT_EQ(again.check.stream_signature, first.check.stream_signature);

  // A marker from before signatures were kept still resumes, without one.
  const std::filesystem::path marker = std::filesystem::path(first.path).replace_extension(".json");
  Json stored = read_json_file(marker);
  stored.erase("stream_signature");
  write_json_file(marker, stored, JSON_ONE_LINE);
  const SegmentRecord older =
      render_segment(SystemMediaTools(), SourceColours(), clip, asset, {}, profile, resume_, 1, 1);
  EXPECT_TRUE(older.cached);
  EXPECT_TRUE(older.check.stream_signature.is_null());

  // A marker whose size no longer matches its segment.
  std::ofstream(first.path, std::ios::app) << "x";
  EXPECT_FALSE(
      render_segment(SystemMediaTools(), SourceColours(), clip, asset, {}, profile, resume_, 1, 1)
          .cached);

  // A source touched in between gets a new key.
  std::filesystem::last_write_time(
      source, std::filesystem::last_write_time(source) + std::chrono::seconds(5));
  const SegmentRecord touched =
      render_segment(SystemMediaTools(), SourceColours(), clip, asset, {}, profile, resume_, 1, 1);
  EXPECT_FALSE(touched.cached);
  EXPECT_NE(touched.path, first.path);

  const std::string base = segment_key(source, clip, false, profile, "", 0, 0, "none", Json());
  EXPECT_NE(segment_key(source, clip, false, profile, "", 0, 0, "warm", Json()), base);
  EXPECT_NE(segment_key(source, clip, false, profile, "Title", 0, 0, "none", Json()), base);
  EXPECT_NE(segment_key(source, clip, false, profile, "", 0.5, 0, "none", Json()), base);
  EXPECT_EQ(base.size(), 24u);
}

// The title must show as typed even with drawtext's special characters and with a resume folder
// whose name needs escaping; characters the font lacks are left out.
TEST_F(SegmentsSlow, TitleIsDrawnLiterallyFromAnOddlyNamedFolder) {
  const std::filesystem::path odd = folder_->path() / "Ana's trip: 100% C\\x";
  std::filesystem::create_directories(odd);
  const std::filesystem::path black = folder_->path() / "black.mp4";
  make_video(black, {.width = 640, .height = 360, .seconds = 1.0, .source = "color=c=black"});
  RenderProfile profile;
  profile.width = 640;
  profile.height = 360;
  profile.preset = "ultrafast";
  const std::string title = "100% Family | C:\\Music\\two 🎉";
  const SegmentRecord record =
      render_segment(SystemMediaTools(), SourceColours(), clip_of("video", 0.0, 1.0),
                     asset_of(black, 640, 360, true), {title, "none"}, profile, odd, 0, 2);
  EXPECT_EQ(read_file(odd / "intro.txt"), "100% Family | C:\\Music\\two ");
  // The title's box and letters lie in the lower part of the black frame.
  EXPECT_GT(plane_mean(record.path, 0.5, 0, "640:120:0:220"), 25.0);
}

// Untagged HD footage is BT.709 in practice; reading it as BT.601 shifts its colours.
TEST_F(SegmentsSlow, UntaggedHdFootageKeepsItsColours) {
  const std::filesystem::path untagged = folder_->path() / "untagged.mp4";
  make_video(untagged, {.width = 1280,
                        .height = 720,
                        .seconds = 1.0,
                        .with_sound = false,
                        .tagged = false,
                        .source = "color=c=red"});
  EXPECT_TRUE(probe_source_colour(SystemMediaTools(), untagged).untagged_hd);
  EXPECT_FALSE(probe_source_colour(SystemMediaTools(), landscape()).untagged_hd);
  RenderProfile profile;
  profile.width = 1280;
  profile.height = 720;
  profile.preset = "ultrafast";
  const SegmentRecord record =
      render_segment(SystemMediaTools(), SourceColours(), clip_of("video", 0.0, 1.0),
                     asset_of(untagged, 1280, 720, false), {}, profile, resume_, 1, 2);
  EXPECT_NEAR(plane_mean(record.path, 0.5, 1), plane_mean(untagged, 0.5, 1), 1.5);
  EXPECT_NEAR(plane_mean(record.path, 0.5, 2), plane_mean(untagged, 0.5, 2), 1.5);
}

// A phone's HLG clip is tone-mapped to BT.709 and keeps its brightness.
TEST_F(SegmentsSlow, HdrFootageIsToneMappedToBt709) {
  const std::filesystem::path phone = std::filesystem::path(CINEVOLA_FIXTURES_DIR) /
                                      "video/iphone14pro_dolbyvision_hevc_location.MOV";
  EXPECT_TRUE(is_hdr(SystemMediaTools(), phone));
  EXPECT_FALSE(is_hdr(SystemMediaTools(), landscape()));
  RenderProfile profile;
  profile.width = 640;
  profile.height = 360;
  profile.preset = "ultrafast";
  const SegmentRecord record =
      render_segment(SystemMediaTools(), SourceColours(), clip_of("video", 0.0, 0.1),
                     asset_of(phone, 720, 1280, true), {}, profile, resume_, 1, 2);
  const Json video = render_test::stream_of(render_test::probe(record.path), "video");
  EXPECT_EQ(video["color_transfer"], "bt709");
  EXPECT_EQ(video["color_primaries"], "bt709");
  EXPECT_GT(plane_mean(record.path, 0.0, 0), 100.0);
}

}  // namespace
}  // namespace cinevola
