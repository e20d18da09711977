// Face detection runs on every sampled frame and photo, so its time per frame at the analysis
// width sets much of the map stage's cost with faces on. The counter "ms_per_frame" is the wall
// time of one detection, with the shipped analysis width and score threshold.
//
// Video frames all have one size. Photos keep their own aspect ratios, and OpenCV's dnn module
// prepares the network again whenever the input size changes: the second benchmark measures
// photos of the fixtures one after the other, each at its own height.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

#include "analysis/beauty_scorer.hpp"
#include "analysis/yunet_detector.hpp"
#include "settings/parameter_manifest.hpp"
#include "settings/settings_section.hpp"

namespace cinevola {
namespace {

namespace fs = std::filesystem;

const fs::path FACES = fs::path(CINEVOLA_FIXTURES_DIR) / "faces";
const fs::path YUNET_MODEL =
    fs::path(CINEVOLA_FIXTURES_DIR) / "models" / "face_detection_yunet_2023mar.onnx";
const std::vector<const char*> PHOTOS = {"solvay_conference_1927_1280x881.jpg",
                                         "apollo11_crew_Pilots.jpg",
                                         "soccer.jpg",
                                         "dog-human.jpg",
                                         "woman.png",
                                         "face.png",
                                         "jockey.jpg",
                                         "a-pen-i-am.jpg"};

struct Shipped {
  int analysis_width = 0;
  float score_threshold = 0.0F;
};

const Shipped& shipped() {
  static const Shipped values = [] {
    const Json mapper_section = default_sections(default_manifest()).at("mapper");
    const SettingsSection mapper(mapper_section, "mapper");
    return Shipped{static_cast<int>(mapper.whole("analysis_width")),
                   static_cast<float>(mapper.section("faces").number("score_threshold"))};
  }();
  return values;
}

// The fixtures' photos at the analysis width, each at its own height.
std::vector<cv::Mat> photos() {
  std::vector<cv::Mat> frames;
  for (const char* photo : PHOTOS) {
    frames.push_back(*load_photo(FACES / photo, shipped().analysis_width, std::nullopt));
  }
  return frames;
}

// The same photos as 16:9 video frames: centred and cut or padded to one size.
std::vector<cv::Mat> video_frames() {
  const int width = shipped().analysis_width;
  const int height = width * 9 / 16;
  std::vector<cv::Mat> frames;
  for (const cv::Mat& photo : photos()) {
    cv::Mat frame(height, width, CV_8UC3, cv::Scalar::all(0));
    const int rows = std::min(height, photo.rows);
    photo(cv::Rect(0, (photo.rows - rows) / 2, photo.cols, rows))
        .copyTo(frame(cv::Rect(0, (height - rows) / 2, photo.cols, rows)));
    frames.push_back(frame);
  }
  return frames;
}

void detect_each(benchmark::State& state, const std::vector<cv::Mat>& frames) {
  YunetDetector detector(YUNET_MODEL, frames.front().size(), shipped().score_threshold);
  std::size_t next = 0;
  for (auto _ : state) {
    const cv::Mat& frame = frames[next];
    next = (next + 1) % frames.size();
    detector.set_input_size(frame.size());
    benchmark::DoNotOptimize(detector.detect(frame));
  }
  // Seconds per thousandth of a frame: milliseconds per frame.
  state.counters["ms_per_frame"] = benchmark::Counter(
      0.001, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_DetectVideoFrames(benchmark::State& state) {
  detect_each(state, video_frames());
}
BENCHMARK(BM_DetectVideoFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DetectPhotosOfMixedHeights(benchmark::State& state) {
  detect_each(state, photos());
}
BENCHMARK(BM_DetectPhotosOfMixedHeights)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace cinevola

BENCHMARK_MAIN();
