#include "mapping/camera_shake.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "mapping/media_probe.hpp"
#include "temp_folder.hpp"
#include "video_fixtures.hpp"

namespace cinevola {
namespace {

namespace fs = std::filesystem;

const fs::path FIXTURES = CINEVOLA_FIXTURES_DIR;

// A real photo seen through a camera whose view moves by `offsets` (pixels of a 320-pixel-wide
// frame), one frame per offset.
std::vector<cv::Mat> filmed(const std::vector<cv::Point2d>& offsets) {
  const cv::Mat photo = cv::imread((FIXTURES / "faces" / "soccer.jpg").string());
  cv::Mat scaled;
  cv::resize(photo, scaled, cv::Size(400, 400 * photo.rows / photo.cols), 0, 0, cv::INTER_AREA);
  std::vector<cv::Mat> frames;
  for (const cv::Point2d& offset : offsets) {
    const cv::Mat move = (cv::Mat_<double>(2, 3) << 1, 0, -40 - offset.x, 0, 1, -30 - offset.y);
    cv::Mat frame;
    cv::warpAffine(scaled, frame, move, cv::Size(320, 180), cv::INTER_CUBIC);
    frames.push_back(frame);
  }
  return frames;
}

// A burst of the default length.
std::vector<cv::Point2d> path(double speed, double acceleration, double shake_pixels) {
  std::vector<cv::Point2d> offsets;
  for (int frame = 0; frame < 5; ++frame) {
    const double along = speed * frame + acceleration * frame * frame / 2.0;
    const double jitter = shake_pixels * std::sin(2.0 * std::numbers::pi * 7.0 * frame / 30.0);
    offsets.emplace_back(along + jitter, 0.4 * along - jitter);
  }
  return offsets;
}

TEST(BurstShake, EvenMovementIsNoShakeAndJumpsAre) {
  struct Case {
    const char* name;
    std::vector<cv::Point2d> offsets;
    double least;
    double most;
  };
  // 1 % of the 320-pixel width is 3.2 pixels.
  const std::vector<Case> cases = {
      {"tripod", path(0.0, 0.0, 0.0), 0.0, 0.05},
      {"pan", path(2.5, 0.0, 0.0), 0.0, 0.05},
      {"pan gathering speed", path(0.5, 0.1, 0.0), 0.0, 0.1},
      {"steady hand", path(1.0, 0.0, 1.0), 0.2, 0.6},
      {"strong shake", path(1.0, 0.0, 4.0), 1.2, 2.5},
  };
  for (const Case& each : cases) {
    const std::optional<double> shake = burst_shake(filmed(each.offsets));
    ASSERT_TRUE(shake) << each.name;
    EXPECT_GE(*shake, each.least) << each.name;
    EXPECT_LE(*shake, each.most) << each.name;
  }
}

TEST(BurstShake, PicturesThatShowNoCameraGiveNoMeasure) {
  const std::vector<cv::Mat> black(5, cv::Mat(180, 320, CV_8UC3, cv::Scalar::all(2)));
  EXPECT_FALSE(burst_shake(black));
  std::vector<cv::Mat> short_burst = filmed(path(0.0, 0.0, 0.0));
  short_burst.resize(3);
  EXPECT_FALSE(burst_shake(short_burst));
  // A cut before the burst's last frame: the pair across it is left out, the rest still measure.
  std::vector<cv::Mat> cut = filmed(path(1.0, 0.0, 0.0));
  cv::resize(cv::imread((FIXTURES / "faces" / "dog-human.jpg").string()), cut[4], cut[4].size());
  const std::optional<double> shake = burst_shake(cut);
  ASSERT_TRUE(shake);
  EXPECT_LT(*shake, 0.1);
}

TEST(ShakeBurstTimes, OneBurstInTheMiddleOfEveryStartedMinute) {
  EXPECT_TRUE(shake_burst_times(0.5).empty());
  EXPECT_EQ(shake_burst_times(8.0), (std::vector<double>{4.0}));
  EXPECT_EQ(shake_burst_times(60.0), (std::vector<double>{30.0}));
  EXPECT_EQ(shake_burst_times(90.0), (std::vector<double>{22.5, 67.5}));
}

TEST(AddShake, EachSceneTakesTheNearestBurstOfItsOwnShot) {
  // Two shots (a cut at 30), the first split in two scenes by length; the second shot's burst
  // could not be measured. The first shot's burst speaks for both its scenes.
  const std::vector<SceneRange> ranges = {{0.0, 15.0}, {15.0, 30.0}, {30.0, 50.0}};
  std::vector<Json> frames;
  for (const double t : {2.0, 10.0, 14.0, 16.0, 25.0, 40.0}) frames.push_back({{"t", t}});
  add_shake({11.0, 40.0}, {0.8, std::nullopt}, ranges, {30.0}, frames);
  std::vector<double> shaken;
  for (const Json& frame : frames) {
    if (frame.contains("shake")) {
      EXPECT_DOUBLE_EQ(frame["shake"].get<double>(), 0.8);
      shaken.push_back(frame["t"].get<double>());
    }
  }
  EXPECT_EQ(shaken, (std::vector<double>{10.0, 16.0}));
}

// The same real footage filmed steadily and by a shaking hand, through the whole video pass.
TEST(VideoPassShakeMedia, AShakyVideoMeasuresMoreShakeThanASteadyOne) {
  const TempFolder folder;
  const fs::path source = FIXTURES / "video" / "big_buck_bunny_0_30_cuts.webm";
  const auto film = [&](const std::string& name, const std::string& x, const std::string& y) {
    const fs::path output = folder.path() / name;
    // Seconds 2 to 8 of the source hold one shot.
    SystemMediaTools().run(
        {"ffmpeg", "-v", "error", "-ss", "2", "-t", "6", "-i", source.string(), "-vf",
         "scale=1280:720,crop=1120:630:x='" + x + "':y='" + y + "',scale=640:360", "-an", "-c:v",
         "libx264", "-preset", "veryfast", "-g", "30", output.string()},
        FailureCode::ANALYSIS_FAILED);
    const MapperSettings settings = default_mapper_settings();
    FrameAnalyzer analyser = beauty_analyser(settings);
    const VideoPassResult result = analyse_video(output, probe_media(output), settings, &analyser);
    std::vector<double> shakes;
    for (const Json& frame : result.frames) {
      if (frame.contains("shake")) shakes.push_back(frame["shake"].get<double>());
    }
    return shakes;
  };
  const std::vector<double> steady = film("steady.mp4", "40+20*t", "45");
  const std::vector<double> shaky = film("shaky.mp4", "80+12*sin(2*PI*4.3*t)+8*sin(2*PI*7.1*t+1)",
                                         "45+10*sin(2*PI*5.2*t+2)+6*sin(2*PI*8.3*t)");
  ASSERT_EQ(steady.size(), 1U);
  ASSERT_EQ(shaky.size(), 1U);
  EXPECT_LT(steady.front(), 0.2);
  EXPECT_GT(shaky.front(), 1.0);
}

// Eleven minutes of a steady pan that starts to shake in the last minute: each of the eleven
// bursts must measure its own minute.
TEST(VideoPassShakeSlow, EveryBurstOfAVideoOverTenMinutesMeasuresItsOwnMinute) {
  const TempFolder folder;
  const fs::path video = folder.path() / "eleven_minutes.mp4";
  const std::string shaking_x = "if(gte(t,600),12*sin(2*PI*4.3*t)+8*sin(2*PI*7.1*t+1),0)";
  const std::string shaking_y = "if(gte(t,600),10*sin(2*PI*5.2*t+2)+6*sin(2*PI*8.3*t),0)";
  SystemMediaTools().run(
      {"ffmpeg", "-v", "error", "-y", "-i", (FIXTURES / "faces" / "soccer.jpg").string(),
       "-filter_complex",
       "[0:v]scale=480:-2,loop=loop=-1:size=1,setpts=N/30/TB,crop=320:180:x='60+50*sin(t/7)+" +
           shaking_x + "':y='60+" + shaking_y + "',format=yuv420p[v]",
       "-map", "[v]", "-t", "660", "-c:v", "libx264", "-preset", "ultrafast", "-g", "30",
       video.string()},
      FailureCode::ANALYSIS_FAILED);
  const MapperSettings settings = default_mapper_settings();
  FrameAnalyzer analyser = beauty_analyser(settings);
  ::testing::internal::CaptureStdout();
  const VideoPassResult result = analyse_video(video, probe_media(video), settings, &analyser);
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(shake_burst_times(660.0).size(), 11U);
  std::size_t shaken_scenes = 0;
  for (const Json& frame : result.frames) {
    if (!frame.contains("shake")) continue;
    ++shaken_scenes;
    const double shake = frame["shake"].get<double>();
    if (frame["t"].get<double>() < 590.0) {
      EXPECT_LT(shake, 0.5) << frame["t"];
    } else if (frame["t"].get<double>() > 610.0) {
      EXPECT_GT(shake, 1.0) << frame["t"];
    }
  }
  EXPECT_EQ(shaken_scenes, result.ranges.size());
}

}  // namespace
}  // namespace cinevola
