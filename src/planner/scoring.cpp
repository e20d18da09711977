#include "planner/scoring.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/numbers.hpp"

namespace cinevola {
namespace {

constexpr double FULL_HD_PIXELS = 1920.0 * 1080.0;
constexpr double FULL_PHOTO_PIXELS = 8000000.0;
constexpr double FULL_BITRATE = 4000000.0;
constexpr double LOW_BITRATE = 700000.0;
constexpr double LOW_RESOLUTION_EDGE = 640.0;
constexpr double HIGH_QUALITY = 0.78;
constexpr double MEDIUM_QUALITY = 0.42;
constexpr double UNKNOWN_QUALITY = 0.35;
// The window's centre stays at least this far inside it when it moves to keep a face.
constexpr double CENTRE_MARGIN = 0.5;
// A window moved clear of an unwanted moment keeps this distance from it.
constexpr double AVOID_MARGIN = 0.5;

double displayed(const Json& asset, const char* display_key, const char* stored_key) {
  const double shown = number_or(asset, display_key, 0.0);
  return shown != 0.0 ? shown : number_or(asset, stored_key, 0.0);
}

// The first of `times` nearest to `target`, or none when there are none.
std::optional<double> nearest(const std::vector<double>& times, double target) {
  std::optional<double> best;
  for (double time : times) {
    if (!best || std::abs(time - target) < std::abs(*best - target)) best = time;
  }
  return best;
}

}  // namespace

QualityAssessment quality_assessment(const Json& asset) {
  const double width = displayed(asset, "display_width", "width");
  const double height = displayed(asset, "display_height", "height");
  const double pixels = width * height;
  if (pixels == 0.0) return {UNKNOWN_QUALITY, "unknown", {"resolution unavailable"}};

  QualityAssessment quality;
  if (text_or(asset, "media_type") == "video") {
    quality.score = std::min(1.0, std::sqrt(pixels / FULL_HD_PIXELS));
    const double bitrate = number_or(asset, "video_bitrate_bps", 0.0);
    if (bitrate != 0.0) {
      quality.score *= 0.75 + 0.25 * std::min(1.0, bitrate / FULL_BITRATE);
      if (bitrate < LOW_BITRATE) quality.notes.emplace_back("low video bitrate");
    } else {
      quality.notes.emplace_back("video bitrate unavailable");
    }
  } else {
    quality.score = std::min(1.0, std::sqrt(pixels / FULL_PHOTO_PIXELS));
  }

  if (std::max(width, height) < LOW_RESOLUTION_EDGE) {
    quality.label = "low";
    quality.notes.emplace_back("low resolution");
  } else if (quality.score >= HIGH_QUALITY) {
    quality.label = "high";
  } else if (quality.score >= MEDIUM_QUALITY) {
    quality.label = "medium";
  } else {
    quality.label = "low";
  }
  return quality;
}

const Json* best_frame(const Json& scene, const std::optional<SceneBeauty>& best) {
  const Json& frames = field_or_null(field_or_null(scene, "beauty"), "frames");
  if (!frames.is_array() || frames.empty()) return nullptr;
  const double target = best ? best->best_frame_seconds : number_or(frames.front(), "t", 0.0);
  const Json* chosen = nullptr;
  double chosen_distance = std::numeric_limits<double>::infinity();
  for (const Json& frame : frames) {
    const double distance = std::abs(number_or(frame, "t", 0.0) - target);
    if (distance < chosen_distance) {
      chosen = &frame;
      chosen_distance = distance;
    }
  }
  return chosen;
}

SourceKey source_key(const Json& asset, bool treat_identical_files_as_one) {
  SourceKey key;
  if (!treat_identical_files_as_one) {
    key.asset_id = asset.at("id").get<std::string>();
    return key;
  }
  key.size_bytes = optional_whole(asset, "size_bytes").value_or(0);
  key.duration_tenths = round_to(number_or(asset, "duration_seconds", 0.0), 1);
  key.width = optional_whole(asset, "width");
  key.height = optional_whole(asset, "height");
  return key;
}

SceneTimeKey scene_time_key(const Json& scene, const AssetsById& assets) {
  const auto asset = assets.find(text_or(scene, "asset_id"));
  static const Json NONE;
  const Json& found = asset == assets.end() ? NONE : asset->second;
  return {text_or(found, "capture_time"), text_or(found, "relative_path"),
          number_or(scene, "start_seconds", 0.0)};
}

double window_start(const Json& scene, double duration, const std::optional<SceneBeauty>& best,
                    const SceneSignals& signals, const DecisionSettings& settings,
                    bool wants_face) {
  const double scene_start = number_or(scene, "start_seconds", 0.0);
  const double scene_length = number_or(scene, "duration_seconds", 0.0);
  if (scene_length <= duration) return scene_start;
  const double latest = scene_start + scene_length - duration;

  double centre = scene_start + scene_length / 2.0;
  if (best && settings.clip_window.center_on_best_frame) centre = best->best_frame_seconds;
  if (settings.clip_window.center_on_audio && signals.audio.best_seconds) {
    centre = *signals.audio.best_seconds;
  }

  // In a scene with selfie and content frames, centre on a frame without a dominating face.
  const bool mixed = !signals.selfie_times.empty() && !signals.content_times.empty();
  if (mixed) {
    const double selfie = *nearest(signals.selfie_times, centre);
    const double content = *nearest(signals.content_times, centre);
    if (std::abs(selfie - centre) <= std::abs(content - centre)) centre = content;
  }

  double start = std::min(std::max(centre - duration / 2.0, scene_start), latest);

  const double keep = settings.selfie.keep_face_seconds;
  const auto holds = [&](double window, double time) {
    return window <= time && time <= window + duration;
  };
  const bool face_in_view = std::any_of(signals.selfie_times.begin(), signals.selfie_times.end(),
                                        [&](double time) { return holds(start, time); });
  if (mixed && wants_face && keep > 0.0 && !face_in_view) {
    const double face = *nearest(signals.selfie_times, start + duration / 2.0);
    const double candidate =
        face < start ? std::max({start - keep, scene_start, centre - duration + CENTRE_MARGIN})
                     : std::min({start + keep, latest, centre - CENTRE_MARGIN});
    if (holds(candidate, face)) start = candidate;
  }

  return clear_of(start, duration, signals.avoid_times, scene_start, latest);
}

double clear_of(double start, double duration, const std::vector<double>& avoid, double scene_start,
                double latest) {
  const auto clean = [&](double candidate) {
    return std::none_of(avoid.begin(), avoid.end(), [&](double time) {
      return candidate <= time && time <= candidate + duration;
    });
  };
  if (clean(start)) return start;
  std::optional<double> chosen;
  for (double time : avoid) {
    for (double candidate : {time + AVOID_MARGIN, time - duration - AVOID_MARGIN}) {
      candidate = std::min(std::max(candidate, scene_start), latest);
      if (!clean(candidate)) continue;
      if (!chosen || std::abs(candidate - start) < std::abs(*chosen - start)) chosen = candidate;
    }
  }
  return chosen.value_or(start);
}

}  // namespace cinevola
