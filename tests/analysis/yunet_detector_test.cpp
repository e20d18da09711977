#include "analysis/yunet_detector.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "analysis/beauty_scorer.hpp"
#include "base/failure.hpp"
#include "face_fixtures.hpp"

namespace cinevola {
namespace {

struct PhotoWidth {
  int analysis_width;
  double score_threshold;
  long long min_face_px;
};

// Every photo of the reference list: at least its clearly visible faces and at most those plus
// the ones only partly visible.
void expect_reference_counts(const PhotoWidth& width, const std::string& left_out = "") {
  FaceSettings settings = default_face_settings(false);
  settings.score_threshold = width.score_threshold;
  settings.min_face_px = width.min_face_px;
  FaceAnalyzer analyser = face_analyser(settings);
  const Json reference = read_json_file(FACE_PHOTOS / "reference.json");
  ASSERT_FALSE(reference.empty());
  for (const auto& [photo, expected] : reference.items()) {
    if (photo == left_out) continue;
    const auto frame = load_photo(FACE_PHOTOS / photo, width.analysis_width, std::nullopt);
    ASSERT_TRUE(frame) << photo;
    const long long found = analyser.analyse(*frame).summary.at("count").get<long long>();
    const long long clear = expected.at("faces").get<long long>();
    EXPECT_GE(found, clear) << photo << " at " << width.analysis_width << " pixels";
    EXPECT_LE(found, clear + expected.at("partial").get<long long>())
        << photo << " at " << width.analysis_width << " pixels";
  }
}

// The group photo's faces are 14 to 19 pixels wide at the shipped analysis width; the shipped
// thresholds find them there and at 1280 pixels.
TEST(FacePhotosMedia, EveryClearFaceIsFoundWithTheShippedThresholds) {
  const FaceSettings shipped = default_face_settings(false);
  for (const int width :
       {static_cast<int>(shipped_mapper().at("analysis_width").get<int>()), 1280}) {
    expect_reference_counts({width, shipped.score_threshold, shipped.min_face_px});
  }
}

TEST(FacePhotosMedia, RowsHoldBoxLandmarksAndScoreBestFirst) {
  const cv::Mat frame = cv::imread((FACE_PHOTOS / "apollo11_crew_Pilots.jpg").string());
  YunetDetector detector(YUNET_MODEL, frame.size(), 0.85F);
  const cv::Mat faces = detector.detect(frame);
  ASSERT_EQ(faces.rows, 3);
  ASSERT_EQ(faces.cols, FACE_ROW_SIZE);
  ASSERT_EQ(faces.type(), CV_32F);
  for (int index = 0; index < faces.rows; ++index) {
    const auto* row = faces.ptr<float>(index);
    const cv::Rect2f box(row[0], row[1], row[2], row[3]);
    for (int point = 0; point < 5; ++point) {
      EXPECT_TRUE(box.contains({row[4 + 2 * point], row[5 + 2 * point]})) << index << " " << point;
    }
    // The right eye is on the picture's left; eyes above the nose, the nose above the mouth.
    EXPECT_LT(row[4], row[6]);
    EXPECT_LT(std::max(row[5], row[7]), row[9]);
    EXPECT_LT(row[9], std::min(row[11], row[13]));
    EXPECT_LT(row[10], row[12]);
    EXPECT_GE(row[14], 0.85F);
    EXPECT_LE(row[14], 1.0F);
    if (index > 0) {
      EXPECT_LE(row[14], faces.at<float>(index - 1, 14));
    }
  }
  // Three separate people: the suppression kept one box each.
  EXPECT_GT(std::abs(faces.at<float>(0, 0) - faces.at<float>(1, 0)), faces.at<float>(0, 2));
}

TEST(FacePhotosMedia, FramesWithoutFacesGiveNoRowsAndOtherSizesAreRefused) {
  YunetDetector detector(YUNET_MODEL, cv::Size(200, 100), 0.85F);
  const cv::Mat grey(100, 200, CV_8UC3, cv::Scalar::all(128));
  const cv::Mat faces = detector.detect(grey);
  EXPECT_EQ(faces.rows, 0);
  EXPECT_EQ(faces.cols, FACE_ROW_SIZE);
  EXPECT_THROW(detector.detect(cv::Mat(120, 200, CV_8UC3, cv::Scalar::all(0))),
               std::invalid_argument);
}

TEST(YunetDetector, UnusableModelsAreUnavailable) {
  for (const std::filesystem::path& model :
       {FACE_PHOTOS / "missing.onnx", FACE_PHOTOS / "reference.json", STANDIN_SFACE_MODEL}) {
    try {
      YunetDetector detector(model, cv::Size(320, 320), 0.85F);
      ADD_FAILURE() << model << " was loaded";
    } catch (const EngineFailure& error) {
      EXPECT_EQ(error.code(), FailureCode::MODEL_UNAVAILABLE) << model;
    }
  }
}

}  // namespace
}  // namespace cinevola
