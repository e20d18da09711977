#pragma once

// The one object through which the map stage analyses pictures: one call per frame gives the
// whole frame record (beauty, faces, concepts), it holds the sound analyser the video jobs call
// once per file, and small thumbnails measure the motion between sampled frames.

#include <filesystem>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "analysis/audio_analyzer.hpp"
#include "analysis/beauty_scorer.hpp"
#include "analysis/concept_tagger.hpp"
#include "analysis/face_tracker.hpp"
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

// The settings of every analyser the frame analyser may hold.
struct FrameAnalysisSettings {
  AnalyserSwitches switches;
  FrameBeautySettings beauty;
  FaceSettings faces;
  ConceptSettings concepts;
  AudioSettings audio;
};

// Verified model files by model name ("yunet", "clip_vision"...), as the map stage obtained them.
using ModelFiles = std::map<std::string, std::filesystem::path>;

class FrameAnalyzer {
 public:
  // Builds the switched-on analysers in the order sound, faces, concepts, from the model files
  // they need (a missing one is a programming error). `thread_count` sets the intra-operation
  // threads of the concept and sound sessions (none: ONNX Runtime's choice).
  FrameAnalyzer(const FrameAnalysisSettings& settings, const ModelFiles& models,
                std::optional<int> thread_count = std::nullopt);
  ~FrameAnalyzer();

  bool beauty_enabled() const { return switches_.beauty; }

  // The frame record of a BGR frame: the beauty record (with the composition measures, or the
  // gate that rejected the frame, exactly when beauty measures are on), then "faces" and, for
  // recognisable faces, "face_vecs", then "concepts" and "emb".
  Json analyse_frame(const cv::Mat& frame);
  // The frame record of a photo: analyse_frame's, then "focus", where its subject lies.
  Json analyse_photo(const cv::Mat& photo);

  // The sound analyser, or none when sound analysis is off.
  const AudioAnalyzer* audio() const { return audio_.get(); }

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
  std::unique_ptr<AudioAnalyzer> audio_;
  std::unique_ptr<FaceAnalyzer> faces_;
  std::unique_ptr<ConceptTagger> concepts_;

  struct Analysis {
    Json record;
    std::vector<cv::Rect2d> face_boxes;
  };
  Analysis analyse(const cv::Mat& frame);
};

}  // namespace cinevola
