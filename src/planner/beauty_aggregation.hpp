#pragma once

// What the planner scores a scene with, from the raw per-frame measures of the memory map: a
// beauty score per frame and per scene, where faces look, the scene's signals and the bonus
// they give. Pure functions of their arguments.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "analysis/sound_summary.hpp"
#include "base/json_io.hpp"
#include "planner/decision_settings.hpp"
#include "settings/memory_map.hpp"

namespace cinevola {

// A frame whose score for an unwanted concept is at least this is a moment to avoid.
inline constexpr double AVOID_SCORE = 0.3;

struct SceneBeauty {
  double score = 0.0;  // 0 to 100
  double best_frame_seconds = 0.0;
  std::size_t frames_scored = 0;
  std::size_t frames_gated = 0;
};

struct Attention {
  std::size_t frames = 0;  // frames with a clearly visible face
  double down = 0.0;       // share of those where a face looks down
  double facing = 0.0;     // share where a face looks at the camera and not down
};

struct SceneSignals {
  // The scene's highest score for the concept, 0 when no frame has it.
  double concept_score(const std::string& name) const;

  std::vector<double> avoid_times;
  std::optional<double> motion;
  std::optional<double> shake;      // mean over the frames that measured it
  long long faces = 0;              // the largest face count of any frame
  std::vector<std::string> people;  // sorted, distinct
  NamedWeights concepts;            // highest score over the frames, in the order first seen
  std::vector<double> selfie_times;
  std::vector<double> content_times;
  SoundSummary audio;
  Attention attention;
};

// The weighted mean of the frame's metrics over the positive weights it has a metric for; none
// when there is no such weight.
std::optional<double> frame_score(const NumberMap& metrics, const NamedWeights& weights);

// The scene's aggregate of its scored frames; none when every frame was gated.
std::optional<SceneBeauty> scene_beauty(const std::vector<FrameRecord>& frames,
                                        const BeautySettings& settings);

// Every sampled frame of the scene was gated as too dark, blurry or too bright. A scene without
// sampled frames is unknown, not gated.
bool all_frames_gated(const MapScene& scene);

Attention scene_attention(const std::vector<FrameRecord>& frames,
                          const AttentionSettings& settings);
double attention_bonus(const Attention& attention, const AttentionSettings& settings);

// The signals of a map scene; a scene without frames or sound gives empty signals.
SceneSignals scene_signals(const MapScene& scene, const SelfieSettings& selfie,
                           const SignalSettings& signals, const AttentionSettings& attention);

// What the scene's faces, concepts, motion and sound add to its quality.
double signal_bonus(const SceneSignals& signals, const SignalSettings& settings,
                    const std::optional<std::string>& protagonist);

// What the scene's camera shake takes from its quality; 0 when shake was not measured.
double shake_penalty(const SceneSignals& signals, const ShakeSettings& settings);

}  // namespace cinevola
