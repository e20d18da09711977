#include "analysis/frame_analysis.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "settings/parameter_manifest.hpp"
#include "test_models.hpp"

namespace cinevola {
namespace {

// The default mapper section with the model-based layers off.
Json default_mapper() {
  Json mapper =
      default_sections(*load_manifest(CINEVOLA_SOURCE_DIR "/data/parameters")).at("mapper");
  for (const char* layer : {"faces", "concepts", "audio"}) mapper[layer]["enabled"] = false;
  return mapper;
}

FrameAnalyzer analyser_for(const Json& mapper) {
  const FrameAnalysisSettings settings{
      read_analyser_switches(mapper), read_frame_beauty_settings(mapper["beauty"]),
      read_face_settings(mapper["faces"]), read_concept_settings(mapper["concepts"]),
      read_audio_settings(mapper["audio"])};
  return FrameAnalyzer(settings, test_model_files(), 1);
}

std::vector<std::string> keys(const Json& record) {
  std::vector<std::string> names;
  for (const auto& [key, value] : record.items()) names.push_back(key);
  return names;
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

TEST(FrameAnalyzer, EachLayerAddsItsFieldsInOrder) {
  Json mapper = default_mapper();
  for (const char* layer : {"faces", "concepts", "audio"}) mapper[layer]["enabled"] = true;
  FrameAnalyzer analyser = analyser_for(mapper);
  ASSERT_NE(analyser.audio(), nullptr);
  const cv::Mat photo = cv::imread(CINEVOLA_FIXTURES_DIR "/faces/apollo11_crew_Pilots.jpg");
  ASSERT_FALSE(photo.empty());
  const Json record = analyser.analyse_frame(photo);
  EXPECT_EQ(keys(record),
            (std::vector<std::string>{"sharpness", "brightness", "hash", "color", "metrics",
                                      "faces", "face_vecs", "concepts", "emb"}));
  EXPECT_EQ(record.at("faces").at("count"), 3);
  EXPECT_EQ(record.at("face_vecs").size(), 3U);
  EXPECT_EQ(record.at("emb").size(), 512U);

  // Beauty off, faces on: the four fields that are always there, then the faces; a frame with
  // no face large enough to recognise has no vectors.
  mapper["beauty"]["enabled"] = false;
  mapper["concepts"]["enabled"] = false;
  mapper["audio"]["enabled"] = false;
  const Json faceless = analyser_for(mapper).analyse_frame(textured(320, 180));
  EXPECT_EQ(keys(faceless),
            (std::vector<std::string>{"sharpness", "brightness", "hash", "color", "faces"}));
  EXPECT_EQ(faceless.at("faces").at("count"), 0);
  EXPECT_EQ(analyser_for(mapper).audio(), nullptr);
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
