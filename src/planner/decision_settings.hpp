#pragma once

// The decision section of the configuration, read once where planning starts. The planner's
// functions take these typed settings; nothing below the entry looks settings up by name. The
// structs hold no defaults of their own: the parameter manifest is the one source of those.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "analysis/sound_summary.hpp"
#include "base/json_io.hpp"
#include "settings/settings_section.hpp"

namespace cinevola {

struct ClipLimits {
  double min_video_seconds;
  double max_video_seconds;
};

struct ClipWindowSettings {
  bool center_on_best_frame;
  bool center_on_audio;
};

enum class SceneAggregation { PEAK, MEAN, TOP_N };

struct BeautySettings {
  NamedWeights metric_weights;
  SceneAggregation method;
  std::size_t top_n;
};

struct BlendSettings {
  double technical;
  double beauty;
};

struct SignalSettings {
  NamedWeights concept_weights;
  SoundSettings sound;  // audio weights and wind threshold
  double people;
  double face_count_saturation;
  double motion;
  double motion_saturation;
  double wind_penalty;
  double protagonist_boost;
};

// Shake costs nothing up to `threshold` and `weight` from twice the threshold on.
struct ShakeSettings {
  double threshold;  // percent of the frame width
  double weight;
};

struct SelfieSettings {
  double min_face_area;
  double max_share;
  double keep_face_seconds;
};

struct AttentionSettings {
  bool enabled;
  double facing_bonus;
  double looking_down_penalty;
  double min_face_area;
  double down_ratio;
  double max_yaw;
};

struct DuplicateSettings {
  bool treat_identical_files_as_one;
  long long max_clips_per_asset;
  double seconds_per_extra_clip;
  double min_gap_seconds;
  long long max_hamming_distance;
  double reuse_penalty;
};

struct TripWindowSettings {
  bool enabled;
  double gap_days;
  double max_outlier_share;
};

struct OffTopicSettings {
  bool enabled;
  std::vector<std::string> concepts;
  double min_score;
};

struct FinaleSettings {
  bool enabled;
  double hold_seconds;
};

struct PhotoSettings {
  std::vector<std::string> object_concepts;
  double object_score;
  double share;
  double seconds;
  double top_fraction;
  double scenic_fraction;
  bool beauty_only;
  double protagonist_boost;
};

struct PhotoGroupSettings {
  bool enabled;
  double group_share;
  double group_seconds;
  long long max_members;
  long long dump_clips;
  long long dump_members;
  double dump_window_minutes;
};

struct GroupingSettings {
  bool enabled;
  double gps_radius_meters;
  double max_time_gap_minutes;
  double min_visual_similarity;
  double high_visual_similarity;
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
  Json music;
};

// The settings of a complete, checked configuration's "decision" section. A section that lacks
// a setting or holds one of the wrong kind raises InvalidValue naming its dotted path.
DecisionSettings read_decision_settings(const Json& decision);

}  // namespace cinevola
