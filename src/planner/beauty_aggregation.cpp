/*
 * Turns a scene's sampled frames into the numbers the planner ranks scenes by. frame_score weights
 * each frame's metrics, and scene_beauty sorts those scores and averages the top ones as the
 * settings ask. scene_signals collects concepts, faces, motion, shake, people, sound and attention
 * in one pass over the frames. signal_bonus, shake_penalty and attention_bonus turn those signals
 * into additions to or subtractions from a scene's quality. No state is kept between calls.
 */
#include "planner/beauty_aggregation.hpp"

#include <algorithm>
#include <cmath>
#include <set>

namespace cinevola {
namespace {

// Linear search that returns the first match; a name with no weight gives 0, which never counts as
// an unwanted concept.
double weight_of(const NamedWeights& weights, const std::string& name) {
  for (const auto& [key, weight] : weights) {
    if (key == name) return weight;
  }
  return 0.0;
}

// value / saturation, at most 1.
double saturated(double value, double saturation) {
  // Without a positive saturation, any positive value saturates fully. Otherwise value 3 with
  // saturation 6 gives 0.5, and value 9 gives 1. A negative value stays negative.
  if (saturation <= 0.0) return value > 0.0 ? 1.0 : 0.0;
  return std::min(1.0, value / saturation);
}

}  // namespace

double SceneSignals::concept_score(const std::string& name) const {
  return weight_of(concepts, name);
}

// Weights of zero or less, and metrics the frame lacks, both drop out of the mean. With weights
// sharpness 2 and exposure 1, metrics 80 and 50 give (160 + 50) / 3 = 70. With exposure missing,
// the result is 80.
std::optional<double> frame_score(const NumberMap& metrics, const NamedWeights& weights) {
  double weighted = 0.0;
  double total_weight = 0.0;
  for (const auto& [name, weight] : weights) {
    if (weight <= 0.0) continue;
    const std::optional<double> metric = find_number(metrics, name);
    if (!metric) continue;
    weighted += *metric * weight;
    total_weight += weight;
  }
  if (total_weight <= 0.0) return std::nullopt;
  return weighted / total_weight;
}

std::optional<SceneBeauty> scene_beauty(const std::vector<FrameRecord>& frames,
                                        const BeautySettings& settings) {
  struct Scored {
    double score;
    double time;
  };
  std::vector<Scored> scored;
  for (const FrameRecord& frame : frames) {
    // Frames without metrics, or with no positive weight that matches, count as gated in the
    // result.
    if (!frame.metrics || frame.metrics->empty()) continue;
    if (const std::optional<double> score = frame_score(*frame.metrics, settings.metric_weights)) {
      scored.push_back({*score, frame.t});
    }
  }
  if (scored.empty()) return std::nullopt;

  // A stable descending sort keeps equal scores in frame order, so the best frame time is the
  // earliest of any tied top scores.
  std::stable_sort(scored.begin(), scored.end(),
                   [](const Scored& a, const Scored& b) { return a.score > b.score; });
  // By default every scored frame is averaged; PEAK takes the best one; TOP_N takes the best
  // top_n. For example, scores 90, 70 and 50 with top_n 2 give 80.
  std::size_t chosen = scored.size();
  if (settings.method == SceneAggregation::PEAK) chosen = 1;
  if (settings.method == SceneAggregation::TOP_N) chosen = std::min(settings.top_n, scored.size());
  double sum = 0.0;
  for (std::size_t i = 0; i < chosen; ++i) sum += scored[i].score;

  return SceneBeauty{sum / static_cast<double>(chosen), scored.front().time, scored.size(),
                     frames.size() - scored.size()};
}

bool all_frames_gated(const MapScene& scene) {
  const std::vector<FrameRecord>& frames = scene.sampled_frames();
  // An empty frame list returns false before all_of, which would otherwise be true for it.
  return !frames.empty() && std::all_of(frames.begin(), frames.end(), [](const FrameRecord& frame) {
    return frame.gated && !frame.gated->empty();
  });
}

Attention scene_attention(const std::vector<FrameRecord>& frames,
                          const AttentionSettings& settings) {
  Attention attention;
  std::size_t down_frames = 0;
  std::size_t facing_frames = 0;
  // A frame counts once however many faces it has. It is "down" if any large enough face looks
  // down and "facing" if any looks within max_yaw without looking down, so one frame can be both.
  // For example, 4 visible frames, 1 down and 3 facing give down 0.25 and facing 0.75.
  for (const FrameRecord& frame : frames) {
    if (!frame.faces || !frame.faces->pose) continue;
    bool visible = false;
    bool down = false;
    bool facing = false;
    for (const std::vector<Number>& pose : *frame.faces->pose) {
      // Each pose is read as yaw, down ratio and area; shorter entries are ignored.
      if (pose.size() < 3) continue;
      const double yaw = pose[0];
      const double down_ratio = pose[1];
      const double area = pose[2];
      if (area < settings.min_face_area) continue;
      visible = true;
      const bool looks_down = down_ratio >= settings.down_ratio;
      down = down || looks_down;
      facing = facing || (std::abs(yaw) <= settings.max_yaw && !looks_down);
    }
    if (!visible) continue;
    ++attention.frames;
    if (down) ++down_frames;
    if (facing) ++facing_frames;
  }
  if (attention.frames > 0) {
    const auto frames_seen = static_cast<double>(attention.frames);
    attention.down = static_cast<double>(down_frames) / frames_seen;
    attention.facing = static_cast<double>(facing_frames) / frames_seen;
  }
  return attention;
}

double attention_bonus(const Attention& attention, const AttentionSettings& settings) {
  if (!settings.enabled) return 0.0;
  // For example, facing_bonus 0.1 × 0.75 − looking_down_penalty 0.2 × 0.25 = 0.025; the result can
  // be negative.
  return settings.facing_bonus * attention.facing - settings.looking_down_penalty * attention.down;
}

SceneSignals scene_signals(const MapScene& scene, const SelfieSettings& selfie,
                           const SignalSettings& signals, const AttentionSettings& attention) {
  SceneSignals result;
  const std::vector<FrameRecord>& frames = scene.sampled_frames();
  std::set<std::string> people;
  double motion_sum = 0.0;
  std::size_t motion_count = 0;
  double shake_sum = 0.0;
  std::size_t shake_count = 0;
  for (std::size_t index = 0; index < frames.size(); ++index) {
    const FrameRecord& frame = frames[index];
    const double time = frame.t;

    bool avoid = false;
    if (frame.concepts) {
      for (const ConceptTag& concept_tag : *frame.concepts) {
        const std::string& name = concept_tag.name;
        const double score = concept_tag.score;
        // Keeps each concept's highest score in the order the concept was first seen; the search
        // is linear, per tag.
        const auto seen = std::find_if(result.concepts.begin(), result.concepts.end(),
                                       [&](const auto& entry) { return entry.first == name; });
        if (seen == result.concepts.end()) {
          result.concepts.emplace_back(name, score);
        } else {
          seen->second = std::max(seen->second, score);
        }
        // A frame is a moment to avoid when any concept with a negative weight scores at least
        // AVOID_SCORE in it.
        if (score >= AVOID_SCORE && weight_of(signals.concept_weights, name) < 0.0) avoid = true;
      }
    }
    if (avoid) result.avoid_times.push_back(time);

    const double max_area = frame.faces ? frame.faces->max_area.value_or(0.0).value() : 0.0;
    // Each frame goes to exactly one list. A frame without faces has area 0, so it is a content
    // frame unless min_face_area is 0 or less.
    if (max_area >= selfie.min_face_area) {
      result.selfie_times.push_back(time);
    } else {
      result.content_times.push_back(time);
    }
    if (frame.faces) result.faces = std::max(result.faces, frame.faces->count.value_or(0));

    // The first frame's motion compares with nothing sampled before it.
    if (index > 0 && frame.motion) {
      motion_sum += *frame.motion;
      ++motion_count;
    }
    // Shake is measured from the frame onwards, so the first frame counts too.
    if (frame.shake) {
      shake_sum += *frame.shake;
      ++shake_count;
    }
    // Collected in a std::set so that `people` ends up sorted and distinct, which the
    // binary_search in signal_bonus needs.
    if (frame.people) people.insert(frame.people->begin(), frame.people->end());
  }
  if (motion_count > 0) result.motion = motion_sum / static_cast<double>(motion_count);
  if (shake_count > 0) result.shake = shake_sum / static_cast<double>(shake_count);
  result.people.assign(people.begin(), people.end());
  result.audio = scene_audio(scene.audio, signals.sound);
  result.attention = scene_attention(frames, attention);
  return result;
}

double signal_bonus(const SceneSignals& signals, const SignalSettings& settings,
                    const std::optional<std::string>& protagonist) {
  // Concept and sound weights can be negative, so the total bonus can be negative too.
  double bonus = settings.people *
                 saturated(static_cast<double>(signals.faces), settings.face_count_saturation);
  for (const auto& [name, weight] : settings.concept_weights) {
    bonus += weight * signals.concept_score(name);
  }
  if (signals.motion)
    bonus += settings.motion * saturated(*signals.motion, settings.motion_saturation);
  for (const auto& [name, weight] : settings.sound.audio_weights) {
    bonus += weight * signals.audio.group(name);
  }
  bonus -= settings.wind_penalty * signals.audio.wind_fraction;
  // The protagonist's boost is added once, whatever the number of frames they appear in.
  if (protagonist &&
      std::binary_search(signals.people.begin(), signals.people.end(), *protagonist)) {
    bonus += settings.protagonist_boost;
  }
  return bonus;
}

double shake_penalty(const SceneSignals& signals, const ShakeSettings& settings) {
  if (!signals.shake) return 0.0;
  // The excess over the threshold saturates at the threshold itself. With threshold 0.2, shake 0.3
  // costs half the weight, and shake 0.4 or more costs the full weight.
  return settings.weight *
         saturated(std::max(0.0, *signals.shake - settings.threshold), settings.threshold);
}

}  // namespace cinevola
