// Milliseconds per frame for the CLIP vision model with one and two intra-operation threads,
// and for cutting a 1080p frame down to the model's input.
//
// The real model (about 90 MB) is used when CINEVOLA_CLIP_VISION names its file; otherwise the
// stand-in that the tests generate, which only measures the session's own overhead.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <opencv2/core.hpp>
#include <vector>

#include "analysis/concept_tagger.hpp"
#include "models/onnx_session.hpp"

namespace cinevola {
namespace {

std::filesystem::path vision_model() {
  const char* real = std::getenv("CINEVOLA_CLIP_VISION");
  if (real && *real) return real;
  return std::filesystem::path(CINEVOLA_STANDIN_MODELS_DIR) / "clip_vision.onnx";
}

void VisionModel(benchmark::State& state) {
  const std::filesystem::path model = vision_model();
  const OnnxSession session(model, {"pixel_values", "image_embeds"},
                            static_cast<int>(state.range(0)));
  std::vector<float> pixels(3 * CLIP_INPUT_SIDE * CLIP_INPUT_SIDE);
  cv::randn(cv::Mat(1, static_cast<int>(pixels.size()), CV_32F, pixels.data()), 0.0, 1.0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(session.run(pixels, {1, 3, CLIP_INPUT_SIDE, CLIP_INPUT_SIDE}));
  }
  state.SetLabel(model.filename().string());
}
BENCHMARK(VisionModel)->Arg(1)->Arg(2)->ArgName("threads")->Unit(benchmark::kMillisecond);

void InputFrameFrom1080p(benchmark::State& state) {
  cv::Mat frame(1080, 1920, CV_8UC3);
  cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(256));
  for (auto _ : state) benchmark::DoNotOptimize(clip_input_frame(frame));
}
BENCHMARK(InputFrameFrom1080p)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cinevola

BENCHMARK_MAIN();
