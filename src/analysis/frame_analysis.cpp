/*
 * Builds the switched-on analysers once from the named model files, then runs them over each
 * picture and gathers their outputs into one JSON record. The private analyse returns both the
 * record and the face boxes: analyse_frame keeps only the record, while analyse_photo also hands
 * the boxes to the focus step. thumbnail and difference work as a pair, so difference expects two
 * thumbnails of the same size and type.
 */
#include "analysis/frame_analysis.hpp"

#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>

#include "analysis/beauty_scorer.hpp"
#include "analysis/photo_focus.hpp"
#include "base/numbers.hpp"
#include "settings/settings_section.hpp"

namespace cinevola {
// Each switch is the "enabled" flag of that analyser's subsection, and the brace list fills
// AnalyserSwitches in field order: beauty, faces, concepts, audio.
AnalyserSwitches read_analyser_switches(const Json& mapper_section) {
  const SettingsSection mapper(mapper_section, "mapper");
  const auto enabled = [&](const char* analyser) {
    return mapper.section(analyser).flag("enabled");
  };
  return {enabled("beauty"), enabled("faces"), enabled("concepts"), enabled("audio")};
}

namespace {

// A missing name throws logic_error, not a user-facing failure, because the map stage is expected
// to supply every model a switched-on analyser needs.
const std::filesystem::path& model_file(const ModelFiles& models, const std::string& name) {
  const auto found = models.find(name);
  if (found == models.end()) throw std::logic_error("The model " + name + " was not obtained");
  return found->second;
}

}  // namespace

FrameAnalyzer::FrameAnalyzer(const FrameAnalysisSettings& settings, const ModelFiles& models,
                             std::optional<int> thread_count)
    : switches_(settings.switches), beauty_(settings.beauty) {
  if (switches_.audio) {
    audio_ = std::make_unique<AudioAnalyzer>(settings.audio, model_file(models, "yamnet"),
                                             model_file(models, "yamnet_classes"), thread_count);
  }
  if (switches_.faces) {
    std::optional<std::filesystem::path> recogniser;
    // The recogniser model is looked up only when recognition is on, so a configuration without
    // recognition needs no "sface" entry.
    if (settings.faces.recognise) recogniser = model_file(models, "sface");
    faces_ =
        std::make_unique<FaceAnalyzer>(settings.faces, model_file(models, "yunet"), recogniser);
  }
  if (switches_.concepts) {
    concepts_ = std::make_unique<ConceptTagger>(
        settings.concepts,
        ConceptModelFiles{model_file(models, "clip_vision"), model_file(models, "clip_text"),
                          model_file(models, "clip_tokenizer")},
        thread_count);
  }
}

FrameAnalyzer::~FrameAnalyzer() = default;

FrameAnalyzer::Analysis FrameAnalyzer::analyse(const cv::Mat& frame) {
  // The beauty record is the base, and the face and concept fields are added onto it, so they
  // replace any beauty key of the same name.
  Analysis analysis{cinevola::analyse_frame(frame, beauty_, switches_.beauty), {}};
  Json& record = analysis.record;
  if (faces_) {
    FaceAnalysis faces = faces_->analyse(frame);
    record["faces"] = std::move(faces.summary);
    // The working field is set only when some face was large enough to recognise; frames without
    // such faces carry no "face_vecs" key.
    if (!faces.vectors.empty()) record[FACE_VECTORS_FIELD] = std::move(faces.vectors);
    analysis.face_boxes = std::move(faces.boxes);
  }
  if (concepts_) {
    ConceptTags tags = concepts_->tag(frame);
    record["concepts"] = std::move(tags.concepts);
    // "emb" is the frame's image embedding, which photo-to-video linking reads and later erases
    // from every frame.
    record["emb"] = std::move(tags.embedding);
  }
  return analysis;
}

Json FrameAnalyzer::analyse_frame(const cv::Mat& frame) {
  return analyse(frame).record;
}

Json FrameAnalyzer::analyse_photo(const cv::Mat& photo) {
  Analysis analysis = analyse(photo);
  // Only photos get a focus, and the face boxes in the photo's own pixels are what photo_focus
  // weights.
  analysis.record["focus"] = photo_focus(photo, analysis.face_boxes);
  return std::move(analysis.record);
}

std::optional<cv::Mat> FrameAnalyzer::load_photo(const std::filesystem::path& path,
                                                 int analysis_width,
                                                 std::optional<long long> stored_width) const {
  return cinevola::load_photo(path, analysis_width, stored_width);
}

cv::Mat FrameAnalyzer::thumbnail(const cv::Mat& frame) const {
  cv::Mat grey;
  // The input must be BGR, since the conversion is fixed to COLOR_BGR2GRAY.
  cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
  cv::Mat small;
  cv::resize(grey, small, cv::Size(THUMBNAIL_WIDTH, THUMBNAIL_HEIGHT), 0, 0, cv::INTER_AREA);
  cv::Mat result;
  small.convertTo(result, CV_32F);
  return result;
}

double FrameAnalyzer::difference(const cv::Mat& first, const cv::Mat& second) const {
  // The L1 norm sums the absolute pixel differences, and dividing by total() gives the mean per
  // pixel. For black against white, each of the 32×18 = 576 pixels differs by 255, so the sum is
  // 576×255, the mean is 255, and the result is 1.
  const double mean_difference =
      cv::norm(first, second, cv::NORM_L1) / static_cast<double>(first.total());
  return round_to(mean_difference / 255.0, 3);
}

}  // namespace cinevola
