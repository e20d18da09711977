#pragma once

// The one object through which the map stage analyses pictures: one call per frame gives the
// whole frame record, and small thumbnails measure the motion between sampled frames.

#include <filesystem>
#include <opencv2/core.hpp>
#include <optional>

#include "analysis/beauty_scorer.hpp"
#include "base/json_io.hpp"

namespace cinevola {

inline constexpr int THUMBNAIL_WIDTH = 32;
inline constexpr int THUMBNAIL_HEIGHT = 18;

// Which analysers the configuration switches on (mapper.beauty.enabled, mapper.faces.enabled...).
struct AnalyserSwitches {
  bool beauty = false;
  bool faces = false;
  bool concepts = false;
  bool audio = false;
};

// `mapper_section` is the configuration's "mapper" object.
AnalyserSwitches read_analyser_switches(const Json& mapper_section);

class FrameAnalyzer {
 public:
  // The face, concept and sound analysers are not part of the program yet: switching one of
  // them on raises NotBuiltYet rather than giving records that silently lack what was asked for.
  FrameAnalyzer(const AnalyserSwitches& switches, const FrameBeautySettings& beauty,
                std::optional<int> thread_count = std::nullopt);

  bool beauty_enabled() const { return switches_.beauty; }

  // The frame record of a BGR frame: the beauty record, with the composition measures (or the
  // gate that rejected the frame) exactly when beauty measures are on.
  Json analyse_frame(const cv::Mat& frame);

  std::optional<cv::Mat> load_photo(const std::filesystem::path& path, int analysis_width,
                                    std::optional<long long> stored_width) const;

  // The frame in grey, THUMBNAIL_WIDTH × THUMBNAIL_HEIGHT, as 32-bit floats.
  cv::Mat thumbnail(const cv::Mat& frame) const;

  // Mean absolute difference of two thumbnails over 255, rounded to 3 decimals: 0 for identical
  // pictures, 1 for black against white.
  double difference(const cv::Mat& first, const cv::Mat& second) const;

 private:
  AnalyserSwitches switches_;
  FrameBeautySettings beauty_;
};

}  // namespace cinevola
