#pragma once

// The one object through which the map stage analyses pictures: one call per frame gives the
// whole frame record, and small thumbnails measure the motion between sampled frames.

#include <filesystem>
#include <opencv2/core.hpp>
#include <optional>

#include "base/json_io.hpp"

namespace cinevola {

inline constexpr int THUMBNAIL_WIDTH = 32;
inline constexpr int THUMBNAIL_HEIGHT = 18;

class FrameAnalyzer {
 public:
  // `mapper_section` is the configuration's "mapper" object. The face, concept and sound
  // analysers are not part of the program yet: switching one of them on raises
  // std::logic_error rather than giving records that silently lack what was asked for.
  explicit FrameAnalyzer(const Json& mapper_section,
                         std::optional<int> thread_count = std::nullopt);

  bool beauty_enabled() const { return beauty_enabled_; }

  // The frame record of a BGR frame: the beauty record, with the composition measures (or the
  // gate that rejected the frame) exactly when beauty measures are on.
  Json analyse_frame(const cv::Mat& frame, const Json& beauty_section);

  std::optional<cv::Mat> load_photo(const std::filesystem::path& path, int analysis_width,
                                    std::optional<long long> stored_width) const;

  // The frame in grey, THUMBNAIL_WIDTH × THUMBNAIL_HEIGHT, as 32-bit floats.
  cv::Mat thumbnail(const cv::Mat& frame) const;

  // Mean absolute difference of two thumbnails over 255, rounded to 3 decimals: 0 for identical
  // pictures, 1 for black against white.
  double difference(const cv::Mat& first, const cv::Mat& second) const;

 private:
  bool beauty_enabled_;
};

}  // namespace cinevola
