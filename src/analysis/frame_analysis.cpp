#include "analysis/frame_analysis.hpp"

#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>

#include "analysis/beauty_scorer.hpp"
#include "base/failure.hpp"
#include "base/numbers.hpp"
#include "settings/settings_section.hpp"

namespace cinevola {
AnalyserSwitches read_analyser_switches(const Json& mapper_section) {
  const SettingsSection mapper(mapper_section, "mapper");
  const auto enabled = [&](const char* analyser) {
    return mapper.section(analyser).flag("enabled");
  };
  return {enabled("beauty"), enabled("faces"), enabled("concepts"), enabled("audio")};
}

FrameAnalyzer::FrameAnalyzer(const AnalyserSwitches& switches, const FrameBeautySettings& beauty,
                             std::optional<int> /*thread_count*/)
    : switches_(switches), beauty_(beauty) {
  const std::pair<bool, const char*> unbuilt[] = {
      {switches.audio, "audio"}, {switches.faces, "faces"}, {switches.concepts, "concepts"}};
  for (const auto& [on, analyser] : unbuilt) {
    if (on) throw NotBuiltYet(std::string("the ") + analyser + " analyser");
  }
}

Json FrameAnalyzer::analyse_frame(const cv::Mat& frame) {
  return cinevola::analyse_frame(frame, beauty_, switches_.beauty);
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
