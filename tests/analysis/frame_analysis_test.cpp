/*
 * Tests FrameAnalyzer built from the shipped mapper defaults: which fields a frame record gets for
 * each layer switch and in what order, the focus point that only photos get, from faces or else
 * from saliency, and the thumbnails and differences used to compare frames. Every analyser starts
 * with the faces, concepts and audio layers off, and tests switch them on as needed. faces_centre
 * is also checked directly, with hand-made boxes.
 */
#include "analysis/frame_analysis.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>

#include "analysis/photo_focus.hpp"
#include "settings/parameter_manifest.hpp"
#include "test_models.hpp"

namespace cinevola {
namespace {

// The default mapper section with the model-based layers off.
Json default_mapper() {
  Json mapper =
      default_sections(*load_manifest(CINEVOLA_SOURCE_DIR "/data/parameters")).at("mapper");
  // With these layers off, an analyser needs no model for them unless a test turns the layer back
  // on.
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
  // Random values between 60 and 200 give a busy picture without pure black or white.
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
  // The four fields left are sharpness, brightness, hash and color. The hash must not depend on
  // the beauty switch.
  EXPECT_EQ(off.size(), 4U);
  EXPECT_FALSE(off.contains("metrics") || off.contains("gated"));
  EXPECT_EQ(off.at("hash"), on.at("hash"));
}

TEST(FrameAnalyzer, EachLayerAddsItsFieldsInOrder) {
  Json mapper = default_mapper();
  for (const char* layer : {"faces", "concepts", "audio"}) mapper[layer]["enabled"] = true;
  FrameAnalyzer analyser = analyser_for(mapper);
  // audio() returns an object only while the audio layer is enabled, as the nullptr check at the
  // end shows.
  ASSERT_NE(analyser.audio(), nullptr);
  const cv::Mat photo = cv::imread(CINEVOLA_FIXTURES_DIR "/faces/apollo11_crew_Pilots.jpg");
  ASSERT_FALSE(photo.empty());
  const Json record = analyser.analyse_frame(photo);
  EXPECT_EQ(keys(record),
            (std::vector<std::string>{"sharpness", "brightness", "hash", "color", "metrics",
                                      "faces", "face_vecs", "concepts", "emb"}));
  EXPECT_EQ(record.at("faces").at("count"), 3);
  EXPECT_EQ(record.at("face_vecs").size(), 3U);
  // The concept embedding has 512 values.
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

// Fractions of the picture's width and height covered by a rectangle.
struct Region {
  double left, top, right, bottom;
  // Bounds are inclusive, and focus is an [x, y] pair of fractions of the picture's width and
  // height.
  bool holds(const Json& focus) const {
    const double x = focus.at(0).get<double>();
    const double y = focus.at(1).get<double>();
    return x >= left && x <= right && y >= top && y <= bottom;
  }
};

// A plain picture with a face pasted into its lower right, or with a busy patch in its upper
// left: the focus lies on the face, else on the patch; video frames get no focus.
TEST(PhotoFocus, LiesOnTheFaceElseOnTheSalientRegion) {
  Json mapper = default_mapper();
  mapper["faces"]["enabled"] = true;
  FrameAnalyzer analyser = analyser_for(mapper);

  cv::Mat with_face(720, 960, CV_8UC3, cv::Scalar::all(110));
  cv::Mat face;
  cv::resize(cv::imread(CINEVOLA_FIXTURES_DIR "/faces/face.png"), face, cv::Size(240, 272));
  face.copyTo(with_face(cv::Rect(660, 400, 240, 272)));
  const Json face_record = analyser.analyse_photo(with_face);
  ASSERT_EQ(face_record.at("faces").at("count"), 1);
  // The pasted face covers x 660 to 900 and y 400 to 672 of the 960 by 720 picture.
  EXPECT_TRUE(
      (Region{660 / 960.0, 400 / 720.0, 900 / 960.0, 672 / 720.0}.holds(face_record.at("focus"))))
      << face_record.at("focus");
  EXPECT_EQ(keys(face_record).back(), "focus");
  // The same picture analysed as a video frame has no focus.
  EXPECT_FALSE(analyser.analyse_frame(with_face).contains("focus"));

  cv::Mat with_patch(720, 960, CV_8UC3, cv::Scalar::all(110));
  textured(192, 144).copyTo(with_patch(cv::Rect(96, 72, 192, 144)));
  const Json patch_record = analyser.analyse_photo(with_patch);
  ASSERT_EQ(patch_record.at("faces").at("count"), 0);
  // The patch covers 0.1 to 0.3 of each side, and the region allows a margin of 0.05 around it.
  EXPECT_TRUE((Region{0.05, 0.05, 0.35, 0.35}.holds(patch_record.at("focus"))))
      << patch_record.at("focus");

  // A picture without any saliency keeps its centre.
  EXPECT_EQ(analyser.analyse_photo(cv::Mat(90, 160, CV_8UC3, cv::Scalar::all(90))).at("focus"),
            Json::array({0.5, 0.5}));
}

TEST(PhotoFocus, FacesWeighByTheirAreaAndStayInsideThePicture) {
  const cv::Size frame(1000, 500);
  struct Case {
    std::vector<cv::Rect2d> boxes;
    std::optional<cv::Point2d> centre;
  };
  // With no boxes there is no centre. One 100-pixel box centred at (150, 150) in 1000 by 500 gives
  // (0.15, 0.3).
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{{100, 100, 100, 100}}, cv::Point2d(0.15, 0.3)},
      // Areas 1 and 9: the larger face pulls the centre nine tenths of the way.
      {{{0, 0, 100, 100}, {700, 200, 300, 300}}, cv::Point2d(0.77, 0.64)},
      // A box reaching past the right and bottom edges.
      {{{950, 450, 200, 200}}, cv::Point2d(1.0, 1.0)},
  };
  for (const Case& each : cases) {
    // In the weighted case, the centres (50, 50) and (850, 350) weigh 1 and 9, giving (770, 320),
    // which is (0.77, 0.64). The overhanging box has its centre at (1050, 550), which is held at
    // (1.0, 1.0).
    const std::optional<cv::Point2d> centre = faces_centre(each.boxes, frame);
    ASSERT_EQ(centre.has_value(), each.centre.has_value());
    if (!centre) continue;
    EXPECT_NEAR(centre->x, each.centre->x, 1e-9);
    EXPECT_NEAR(centre->y, each.centre->y, 1e-9);
  }
}

TEST(FrameAnalyzer, ThumbnailsAreSmallGreyFloats) {
  const cv::Mat thumbnail = analyser_for(default_mapper()).thumbnail(textured(640, 360));
  // The thumbnail takes the fixed thumbnail size whatever the frame size, here 640 by 360.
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
  // White against grey 51 differs by 204 of 255 on every pixel, giving 0.8. Black against white
  // gives the maximum of 1.0.
  EXPECT_EQ(analyser.difference(analyser.thumbnail(white), analyser.thumbnail(grey)), 0.8);
}

}  // namespace
}  // namespace cinevola
