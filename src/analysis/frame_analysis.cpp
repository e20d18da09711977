#include "analysis/frame_analysis.hpp"

#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>

#include "analysis/beauty_scorer.hpp"
#include "base/numbers.hpp"

namespace cinevola {
namespace {

bool switched_on(const Json& mapper_section, const char* analyser) {
  return mapper_section.at(analyser).at("enabled").get<bool>();
}

}  // namespace

FrameAnalyzer::FrameAnalyzer(const Json& mapper_section, std::optional<int> /*thread_count*/)
    : beauty_enabled_(switched_on(mapper_section, "beauty")) {
  for (const char* analyser : {"audio", "faces", "concepts"}) {
    if (switched_on(mapper_section, analyser)) {
      throw std::logic_error(std::string("Not built yet: the ") + analyser + " analyser");
    }
  }
}

Json FrameAnalyzer::analyse_frame(const cv::Mat& frame, const Json& beauty_section) {
  return cinevola::analyse_frame(frame, beauty_section, beauty_enabled_);
}

std::optional<cv::Mat> FrameAnalyzer::load_photo(const std::filesystem::path& path,
                                                 int analysis_width,
                                                 std::optional<long long> stored_width) const {
  return cinevola::load_photo(path, analysis_width, stored_width);
}

cv::Mat FrameAnalyzer::thumbnail(const cv::Mat& frame) const {
  cv::Mat grey;
  cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
  cv::Mat small;
  cv::resize(grey, small, cv::Size(THUMBNAIL_WIDTH, THUMBNAIL_HEIGHT), 0, 0, cv::INTER_AREA);
  cv::Mat result;
  small.convertTo(result, CV_32F);
  return result;
}

double FrameAnalyzer::difference(const cv::Mat& first, const cv::Mat& second) const {
  const double mean_difference =
      cv::norm(first, second, cv::NORM_L1) / static_cast<double>(first.total());
  return round_to(mean_difference / 255.0, 3);
}

}  // namespace cinevola
