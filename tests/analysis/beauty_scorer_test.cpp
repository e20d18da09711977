/*
 * Tests frame beauty analysis. analyse_frame records sharpness, brightness, a difference hash and
 * a colour signature. It gates frames that are blurry, too dark or too bright, and adds
 * compute_metrics' metric set only to frames that pass. Helper frames (uniform colour, grey column
 * ramps, pixel checkerboards) give inputs whose results can be worked out by hand. Further tests
 * check the saliency map's shape and range, and how load_photo decodes large photos at a reduced
 * size before resizing.
 */
#include "analysis/beauty_scorer.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "settings/parameter_manifest.hpp"
#include "temp_folder.hpp"

namespace cinevola {
namespace {

namespace fs = std::filesystem;

// Defaults from the parameter manifest's mapper.beauty section.
FrameBeautySettings default_beauty() {
  return read_frame_beauty_settings(
      default_sections(*load_manifest(CINEVOLA_SOURCE_DIR "/data/parameters"))["mapper"]["beauty"]);
}

cv::Mat uniform(int width, int height, cv::Scalar colour) {
  return cv::Mat(height, width, CV_8UC3, colour);
}

// A grey frame whose level is `level(column)` in every row.
template <typename Level>
cv::Mat columns(int width, int height, Level level) {
  cv::Mat frame(height, width, CV_8UC3);
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const auto value = static_cast<std::uint8_t>(level(column));
      frame.at<cv::Vec3b>(row, column) = cv::Vec3b(value, value, value);
    }
  }
  return frame;
}

// Fine texture around a chosen mean: a pixel checkerboard of mean ± amplitude.
cv::Mat checkerboard(int width, int height, int mean, int amplitude = 20) {
  cv::Mat frame(height, width, CV_8UC3);
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      // Neighbouring pixels alternate between mean − amplitude and mean + amplitude, so the mean
      // is exact and every pixel differs from its neighbours. The caller must keep both values
      // within 0..255.
      const auto value =
          static_cast<std::uint8_t>((row + column) % 2 == 0 ? mean - amplitude : mean + amplitude);
      frame.at<cv::Vec3b>(row, column) = cv::Vec3b(value, value, value);
    }
  }
  return frame;
}

// The keys in the order the Json object holds them, which the order tests depend on.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> names;
  for (const auto& item : object.items()) names.push_back(item.key());
  return names;
}

TEST(BeautyRecord, UniformGreyFrameHasTheDocumentedEdgeValues) {
  const cv::Mat grey = uniform(320, 180, cv::Scalar(128, 128, 128));
  // A flat frame has no edges, so sharpness 0 gates it as blurry before brightness is checked, and
  // no metrics are added.
  const Json record = analyse_frame(grey, default_beauty());
  EXPECT_EQ(record.at("sharpness"), 0.0);
  EXPECT_EQ(record.at("brightness"), 128.0);
  EXPECT_EQ(record.at("hash"), "0000000000000000");
  EXPECT_EQ(record.at("gated"), "blurry");
  EXPECT_FALSE(record.contains("metrics"));

  // compute_metrics runs on the same flat frame directly, without the gate.
  const Json metrics = compute_metrics(grey);
  EXPECT_EQ(metrics.at("entropy"), 0.0);
  EXPECT_EQ(metrics.at("fractal_dimension"), 0.0);
  EXPECT_EQ(metrics.at("color_harmony"), 80.0);
  EXPECT_EQ(metrics.at("natural_spectrum"), 0.0);
  EXPECT_EQ(metrics.at("symmetry"), 100.0);
  EXPECT_EQ(keys(metrics), std::vector<std::string>(METRIC_NAMES.begin(), METRIC_NAMES.end()));
}

TEST(BeautyRecord, FieldsComeInTheirFixedOrder) {
  const cv::Mat frame = checkerboard(320, 180, 120);
  EXPECT_EQ(keys(analyse_frame(frame, default_beauty())),
            (std::vector<std::string>{"sharpness", "brightness", "hash", "color", "metrics"}));
  // false as the third argument leaves metrics out; the other four fields keep their order.
  EXPECT_EQ(keys(analyse_frame(frame, default_beauty(), false)),
            (std::vector<std::string>{"sharpness", "brightness", "hash", "color"}));
}

TEST(BeautyRecord, GatesTestSharpnessFirstThenDarkThenBright) {
  struct Case {
    const char* name;
    cv::Mat frame;
    const char* gated;  // nullptr: measured
  };
  // The flat dark frame fails sharpness first, so it is blurry rather than too_dark. Checkerboard
  // 22 has pixels of 2 and 42; checkerboard 240 with amplitude 10 has 230 and 250.
  const std::vector<Case> cases = {
      {"flat and dark", uniform(64, 36, cv::Scalar(5, 5, 5)), "blurry"},
      {"sharp and dark", checkerboard(64, 36, 22), "too_dark"},
      {"sharp and bright", checkerboard(64, 36, 240, 10), "too_bright"},
      {"sharp and mid-grey", checkerboard(64, 36, 120), nullptr},
  };
  for (const Case& test : cases) {
    const Json record = analyse_frame(test.frame, default_beauty());
    if (test.gated != nullptr) {
      EXPECT_EQ(record.value("gated", ""), test.gated) << test.name;
      EXPECT_FALSE(record.contains("metrics")) << test.name;
    } else {
      EXPECT_FALSE(record.contains("gated")) << test.name;
      EXPECT_TRUE(record.contains("metrics")) << test.name;
    }
  }
}

TEST(BeautyRecord, GatesUseTheUnroundedValues) {
  // Mean 28.004 is stored as 28.0 but passes a least brightness of 28.002.
  cv::Mat frame = checkerboard(100, 50, 28);
  // Row 0's even columns hold the darker pixels. Raising 20 of the 5000 pixels by 1 lifts the mean
  // by 20/5000 = 0.004.
  for (int pixel = 0; pixel < 20; ++pixel) frame.at<cv::Vec3b>(0, 2 * pixel) += cv::Vec3b(1, 1, 1);
  FrameBeautySettings beauty = default_beauty();
  beauty.min_brightness = 28.002;
  const Json record = analyse_frame(frame, beauty);
  EXPECT_EQ(record.at("brightness"), 28.0);
  EXPECT_FALSE(record.contains("gated"));
}

TEST(DifferenceHash, ReadsRowsLeftToRightWithTheFirstBitMostSignificant) {
  // Each column is one level above its left neighbour, so every comparison in the hash image is
  // brighter and all 64 bits are set; the falling ramp sets none.
  const cv::Mat rising = columns(180, 80, [](int column) { return column; });
  const cv::Mat falling = columns(180, 80, [](int column) { return 255 - column; });
  EXPECT_EQ(analyse_frame(rising, default_beauty()).at("hash"), "ffffffffffffffff");
  EXPECT_EQ(analyse_frame(falling, default_beauty()).at("hash"), "0000000000000000");

  // Only the top row of the 9 × 8 hash image rises.
  cv::Mat top_rising(8, 9, CV_8UC1, cv::Scalar(100));
  // Row 0 rises 0, 10, ..., 80, so its eight brighter comparisons make the first byte ff; the flat
  // rows of 100 give zero bytes.
  for (int column = 0; column < 9; ++column) top_rising.at<std::uint8_t>(0, column) = 10 * column;
  EXPECT_EQ(difference_hash(top_rising), "ff00000000000000");
  // A pixel equal to its left neighbour is not brighter.
  top_rising.at<std::uint8_t>(0, 8) = top_rising.at<std::uint8_t>(0, 7);
  // The last comparison in row 0 is now between equal pixels, which clears the first byte's lowest
  // bit: ff becomes fe.
  EXPECT_EQ(difference_hash(top_rising), "fe00000000000000");
}

TEST(ColourSignature, ScalesBinsAgainstTheLargestAndTruncates) {
  // Three quarters red, one quarter blue, split on a column the 64-wide image keeps sharp.
  cv::Mat frame = uniform(128, 72, cv::Scalar(0, 0, 255));
  // Columns 96 to 127, a quarter of the width, become blue; 96 halves exactly to 48 in a 64-wide
  // copy.
  frame.colRange(96, 128).setTo(cv::Scalar(255, 0, 0));
  const Json signature = colour_signature(frame);
  // 54 bins indexed hue·9 + saturation·3 + value: 6 hue bins of 3×3. Blue's hue of 120 lands in
  // bin 4.
  ASSERT_EQ(signature.size(), 54U);
  std::vector<int> expected(54, 0);
  expected[9 * 0 + 3 * 2 + 2] = 255;  // red: hue bin 0, full saturation and value
  expected[9 * 4 + 3 * 2 + 2] = 85;   // blue (hue 120): a third of red's count
  // Blue's count is a third of red's, so it scales to 255/3 = 85.
  EXPECT_EQ(signature.get<std::vector<int>>(), expected);
}

TEST(ColourSignature, LargestBinIsAlways255) {
  // A grey ramp of odd size; whatever the counts are, the fullest bin scales to 255.
  const cv::Mat ramp = columns(97, 31, [](int column) { return 2 * column + 7; });
  const std::vector<int> values = colour_signature(ramp).get<std::vector<int>>();
  EXPECT_EQ(*std::max_element(values.begin(), values.end()), 255);
}

TEST(Metrics, HandComputedValues) {
  // 128 grey levels used equally often: exactly 7 bits, the entropy target.
  EXPECT_EQ(compute_metrics(columns(256, 64, [](int column) { return column / 2; })).at("entropy"),
            100.0);
  // 256 equally used levels: 8 bits, one sigma from the target.
  EXPECT_EQ(compute_metrics(columns(256, 64, [](int column) { return column; })).at("entropy"),
            60.65);

  // Red and a yellow-green 90 degrees away, half and half: a triad template rotated to touch
  // both leaves 30 degrees on one of them, 15 on average.
  cv::Mat two_hues = uniform(128, 72, cv::Scalar(0, 0, 255));
  two_hues.colRange(64, 128).setTo(cv::Scalar(0, 255, 128));
  EXPECT_EQ(compute_metrics(two_hues).at("color_harmony"), 62.5);
  // One hue on the 5-degree rotation grid (green, 120 degrees), and one 2 degrees off it.
  EXPECT_EQ(compute_metrics(uniform(128, 72, cv::Scalar(0, 255, 0))).at("color_harmony"), 100.0);
  // Scores fall with the hues' mean distance from the rotated template: 0 degrees gives 100, 2
  // degrees gives 95, and 15 degrees gives 62.5.
  EXPECT_EQ(compute_metrics(uniform(128, 72, cv::Scalar(40, 200, 90))).at("color_harmony"), 95.0);

  // Mirror-symmetric from left to right.
  const cv::Mat symmetric =
      columns(256, 144, [](int column) { return std::min(column, 255 - column); });
  // min(column, 255 − column) is equal at columns c and 255 − c, an exact left-right mirror across
  // the 256-wide frame.
  EXPECT_EQ(compute_metrics(symmetric).at("symmetry"), 100.0);
}

TEST(Metrics, OneSalientSpotHoldsAllAttention) {
  cv::Mat frame = uniform(256, 256, cv::Scalar(90, 90, 90));
  // A bright disc of radius 12 centred at (85, 85), about a third of 256 along each axis, on a
  // flat background.
  cv::circle(frame, cv::Point(85, 85), 12, cv::Scalar(250, 250, 250), cv::FILLED);
  const Json metrics = compute_metrics(frame);
  // All salient weight sits in the one spot, and attention_flow scores 100.
  EXPECT_EQ(metrics.at("attention_flow"), 100.0);
  // The spot sits on a thirds point, up and left of the centre.
  EXPECT_GT(metrics.at("rule_of_thirds").get<double>(), 50.0);
  EXPECT_LT(metrics.at("balance").get<double>(), 100.0);
}

// A random grey input of 120×150 must come out as a SALIENCY_SIZE square of floats stretched to
// span exactly 0 to 1.
TEST(Saliency, IsASquareMapFromZeroToOne) {
  cv::Mat grey(120, 150, CV_8UC1);
  cv::randu(grey, cv::Scalar(0), cv::Scalar(255));
  const cv::Mat map = saliency_map(grey);
  ASSERT_EQ(map.size(), cv::Size(SALIENCY_SIZE, SALIENCY_SIZE));
  ASSERT_EQ(map.type(), CV_32F);
  double lowest = 0.0;
  double highest = 0.0;
  cv::minMaxLoc(map, &lowest, &highest);
  EXPECT_EQ(lowest, 0.0);
  EXPECT_EQ(highest, 1.0);
}

class PhotoLoading : public ::testing::Test {
 protected:
  // Blurred random noise, saved in the format the file name's extension selects.
  fs::path write_photo(const std::string& name, int width, int height) {
    cv::Mat photo(height, width, CV_8UC3);
    cv::randu(photo, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::GaussianBlur(photo, photo, cv::Size(0, 0), 3.0);
    const fs::path path = folder_.path() / name;
    cv::imwrite(path.string(), photo);
    return path;
  }

  static cv::Mat resized_to(const cv::Mat& image, int width) {
    cv::Mat result;
    // The reference each loaded photo is compared with. Height scales by integer division, and
    // INTER_AREA is used for shrinking.
    cv::resize(image, result, cv::Size(width, image.rows * width / image.cols), 0, 0,
               cv::INTER_AREA);
    return result;
  }

  static bool same(const cv::Mat& first, const cv::Mat& second) {
    // Same size, and no pixel differs at all (infinity norm 0).
    return first.size() == second.size() && cv::norm(first, second, cv::NORM_INF) == 0.0;
  }

  TempFolder folder_;
};
using PhotoLoadingMedia = PhotoLoading;

TEST_F(PhotoLoadingMedia, LargePhotosAreDecodedReducedThenResized) {
  const fs::path path = write_photo("wide.jpg", 4000, 3000);
  // OpenCV's reduced-by-4 decode gives 1000 columns; this is the reference for a stored width of
  // 4000.
  const cv::Mat quarter = cv::imread(path.string(), cv::IMREAD_REDUCED_COLOR_4);
  ASSERT_EQ(quarter.cols, 1000);

  // Target width 640 with a stored width of 4000. A quarter-size decode keeps 1000 ≥ 640 columns,
  // where an eighth would give 500. The 1000×750 result is then resized to 640×480.
  const std::optional<cv::Mat> loaded = load_photo(path, 640, 4000);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->size(), cv::Size(640, 480));
  EXPECT_TRUE(same(*loaded, resized_to(quarter, 640)));

  // Stored width 1500: ratio 2, half size. Unknown width: a full decode.
  EXPECT_TRUE(same(*load_photo(path, 640, 1500),
                   resized_to(cv::imread(path.string(), cv::IMREAD_REDUCED_COLOR_2), 640)));
  // With no stored width, the photo is fully decoded, which gives different pixels after resizing
  // than the reduced decode.
  const cv::Mat full = *load_photo(path, 640, std::nullopt);
  EXPECT_TRUE(same(full, resized_to(cv::imread(path.string()), 640)));
  EXPECT_FALSE(same(full, *loaded));
}

TEST_F(PhotoLoadingMedia, NarrowPhotosAreUsedAsDecoded) {
  const fs::path path = write_photo("narrow.png", 320, 200);
  // 320 columns is below the 640 target, so the decoded image is returned unresized.
  const std::optional<cv::Mat> loaded = load_photo(path, 640, 320);
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(same(*loaded, cv::imread(path.string())));
}

TEST_F(PhotoLoadingMedia, UndecodableFilesGiveNone) {
  const fs::path text = folder_.path() / "notes.jpg";
  std::ofstream(text) << "not a picture";
  // Text in a .jpg file and a missing file both give nullopt, whether or not a stored width is
  // given.
  EXPECT_FALSE(load_photo(text, 640, std::nullopt));
  EXPECT_FALSE(load_photo(folder_.path() / "missing.jpg", 640, 4000));
}

}  // namespace
}  // namespace cinevola
