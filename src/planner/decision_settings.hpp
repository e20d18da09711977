#pragma once

// The decision section of the configuration, read once where planning starts. The planner's
// functions take these typed settings; nothing below the entry looks settings up by name.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "analysis/sound_summary.hpp"
#include "base/json_io.hpp"
#include "settings/settings_section.hpp"

namespace cinevola {

struct ClipLimits {
  double min_video_seconds = 2.0;
  double max_video_seconds = 8.0;
};

struct ClipWindowSettings {
  bool center_on_best_frame = true;
  bool center_on_audio = true;
};

enum class SceneAggregation { PEAK, MEAN, TOP_N };

struct BeautySettings {
  NamedWeights metric_weights;
  SceneAggregation method = SceneAggregation::TOP_N;
  std::size_t top_n = 3;
};

struct BlendSettings {
  double technical = 1.0;
  double beauty = 2.0;
};

struct SignalSettings {
  NamedWeights concept_weights;
  SoundSettings sound;  // audio weights and wind threshold
  double people = 0.0;
  double face_count_saturation = 1.0;
  double motion = 0.0;
  double motion_saturation = 1.0;
  double wind_penalty = 0.0;
  double protagonist_boost = 0.0;
};

// Shake costs nothing up to `threshold` and `weight` from twice the threshold on.
struct ShakeSettings {
  double threshold = 0.8;  // percent of the frame width
  double weight = 0.0;
};

struct SelfieSettings {
  double min_face_area = 0.1;
  double max_share = 0.2;
  double keep_face_seconds = 0.0;
};

struct AttentionSettings {
  bool enabled = false;
  double facing_bonus = 0.0;
  double looking_down_penalty = 0.0;
  double min_face_area = 0.0;
  double down_ratio = 1.0;
  double max_yaw = 0.0;
};

struct DuplicateSettings {
  bool treat_identical_files_as_one = true;
  long long max_clips_per_asset = 1;
  double seconds_per_extra_clip = 30.0;
  double min_gap_seconds = 10.0;
  long long max_hamming_distance = 8;
  double reuse_penalty = 0.0;
};

struct TripWindowSettings {
  bool enabled = false;
  double gap_days = 3.0;
  double max_outlier_share = 0.2;
};

struct OffTopicSettings {
  bool enabled = false;
  std::vector<std::string> concepts;
  double min_score = 0.5;
};

struct FinaleSettings {
  bool enabled = false;
  double hold_seconds = 0.0;
};

struct PhotoSettings {
  std::vector<std::string> object_concepts;
  double object_score = 0.5;
  double share = 0.0;
  double seconds = 3.0;
  double top_fraction = 0.6;
  double scenic_fraction = 0.4;
  bool beauty_only = false;
  double protagonist_boost = 0.0;
};

struct PhotoGroupSettings {
  bool enabled = false;
  double group_share = 0.5;
  double group_seconds = 4.0;
  long long max_members = 3;
  long long dump_clips = 1;
  long long dump_members = 4;
  double dump_window_minutes = 20.0;
};

struct GroupingSettings {
  bool enabled = false;
  double gps_radius_meters = 300.0;
  double max_time_gap_minutes = 45.0;
  double min_visual_similarity = 0.85;
  double high_visual_similarity = 0.97;
};

struct DecisionSettings {
  std::string template_name;
  ClipLimits clip_limits;
  ClipWindowSettings clip_window;
  BeautySettings beauty;
  BlendSettings blend;
  SignalSettings signals;
  ShakeSettings shake;
  SelfieSettings selfie;
  AttentionSettings attention;
  DuplicateSettings duplicates;
  TripWindowSettings trip_window;
  OffTopicSettings off_topic;
  FinaleSettings finale;
  PhotoSettings photos;
  PhotoGroupSettings photo_groups;
  GroupingSettings grouping;
  // The `decision.music` section as the music gains read it.
  Json music = Json::object();
};

// The settings of a complete, checked configuration's "decision" section. A section that lacks
// a setting or holds one of the wrong kind raises InvalidValue naming its dotted path.
DecisionSettings read_decision_settings(const Json& decision);

}  // namespace cinevola
