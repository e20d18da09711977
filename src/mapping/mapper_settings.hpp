#pragma once

// The mapper section of the configuration, read once where the map stage (or an analysis
// worker) starts. The stage's functions take these typed parts; the manifest keeps the
// defaults, limits and help.

#include <string>
#include <vector>

#include "analysis/beauty_scorer.hpp"
#include "analysis/frame_analysis.hpp"
#include "base/json_io.hpp"

namespace cinevola {

// mapper.decode: the decoder's shortcuts for the analysis pass.
struct DecodeSettings {
  bool skip_loop_filter = false;
  bool fast_scaling = false;
};

// mapper.scene_detection.
struct SceneDetectionSettings {
  double threshold = 0.0;           // change between consecutive frames at a hard cut
  double adaptive_ratio = 0.0;      // how far that change must stand above the changes around
  double keyframe_threshold = 0.0;  // change between keyframes that makes them worth a look
  double min_gap_seconds = 0.0;
  double min_tail_seconds = 0.0;
  double min_scene_seconds = 0.0;
  double max_scene_seconds = 0.0;
};

// mapper.tail.
struct TailSettings {
  bool enabled = false;
  double seconds = 0.0;
  double fps = 0.0;
  double max_decode_megapixels = 0.0;
  double dense_end_gap_seconds = 0.0;
  double blank_sharpness = 0.0;
  double blank_brightness = 0.0;
  double min_run_seconds = 0.0;
  double drop_motion = 0.0;
};

struct MapperSettings {
  long long workers = 0;  // 0: chosen from the machine
  int analysis_width = 0;
  DecodeSettings decode;
  SceneDetectionSettings scene;
  AnalyserSwitches analysers;
  FrameBeautySettings beauty;
  FaceSettings faces;
  PeopleSettings people;
  ConceptSettings concepts;
  // mapper.matching.photo_video_similarity: the least similarity of a photo-to-video link.
  double photo_video_similarity = 0.0;
  AudioSettings audio;
  TailSettings tail;
  // The sound columns of the map's audio rows: the names of mapper.audio.groups, in order.
  std::vector<std::string> audio_columns;
};

// `config` is the whole validated configuration.
MapperSettings read_mapper_settings(const Json& config);

// What the frame analyser is built from.
FrameAnalysisSettings frame_analysis_settings(const MapperSettings& settings);

// Each part from its own object of the configuration (mapper.scene_detection, mapper.tail).
SceneDetectionSettings read_scene_detection_settings(const Json& scene_section);
TailSettings read_tail_settings(const Json& tail_section);

}  // namespace cinevola
