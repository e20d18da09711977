#include "analysis/frame_analysis.hpp"

#include <gtest/gtest.h>

#include "base/failure.hpp"
#include "settings/parameter_manifest.hpp"

namespace cinevola {
namespace {

Json default_mapper() {
  return default_sections(*load_manifest(CINEVOLA_SOURCE_DIR "/data/parameters")).at("mapper");
}

FrameAnalyzer analyser_for(const Json& mapper) {
  return FrameAnalyzer(read_analyser_switches(mapper),
                       read_frame_beauty_settings(mapper["beauty"]));
}

cv::Mat textured(int width, int height) {
  cv::Mat frame(height, width, CV_8UC3);
  cv::randu(frame, cv::Scalar::all(60), cv::Scalar::all(200));
  return frame;
}

TEST(FrameAnalyzer, BeautySwitchDecidesWhetherMeasuresAreTaken) {
  Json mapper = default_mapper();
  const cv::Mat frame = textured(320, 180);
  const Json on = analyser_for(mapper).analyse_frame(frame);
  EXPECT_TRUE(on.contains("metrics"));

  mapper["beauty"]["enabled"] = false;
  const Json off = analyser_for(mapper).analyse_frame(frame);
  EXPECT_EQ(off.size(), 4U);
  EXPECT_FALSE(off.contains("metrics") || off.contains("gated"));
  EXPECT_EQ(off.at("hash"), on.at("hash"));
}

TEST(FrameAnalyzer, AnalysersNotYetInTheProgramAreRefused) {
  for (const char* analyser : {"faces", "concepts", "audio"}) {
    Json mapper = default_mapper();
    mapper[analyser]["enabled"] = true;
    EXPECT_THROW(analyser_for(mapper), NotBuiltYet) << analyser;
  }
}

TEST(FrameAnalyzer, ThumbnailsAreSmallGreyFloats) {
  const cv::Mat thumbnail = analyser_for(default_mapper()).thumbnail(textured(640, 360));
  EXPECT_EQ(thumbnail.size(), cv::Size(THUMBNAIL_WIDTH, THUMBNAIL_HEIGHT));
  EXPECT_EQ(thumbnail.type(), CV_32F);
}

TEST(FrameAnalyzer, DifferenceRunsFromIdenticalToBlackAgainstWhite) {
  const FrameAnalyzer analyser = analyser_for(default_mapper());
  const cv::Mat black(90, 160, CV_8UC3, cv::Scalar::all(0));
  const cv::Mat white(90, 160, CV_8UC3, cv::Scalar::all(255));
  const cv::Mat grey(90, 160, CV_8UC3, cv::Scalar::all(51));
  const cv::Mat frame = textured(160, 90);
  EXPECT_EQ(analyser.difference(analyser.thumbnail(frame), analyser.thumbnail(frame)), 0.0);
  EXPECT_EQ(analyser.difference(analyser.thumbnail(black), analyser.thumbnail(white)), 1.0);
  EXPECT_EQ(analyser.difference(analyser.thumbnail(white), analyser.thumbnail(grey)), 0.8);
}

}  // namespace
}  // namespace cinevola
