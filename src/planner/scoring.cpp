/*
 * Computes the per-asset and per-scene rules that selection applies: a technical quality score
 * from pixel count and video bitrate, the sampled frame nearest a scene's best moment, a source
 * identity key, a chronological sort key, and where a clip window sits inside a video scene.
 * window_start chooses a centre, clamps the window inside the scene, may shift it toward a selfie
 * face, and then hands the result to clear_of, which moves it off unwanted moments. The functions
 * share no state beyond the constants below.
 */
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

// The first of `times` nearest to `target`, or none when there are none.
std::optional<double> nearest(const std::vector<double>& times, double target) {
  std::optional<double> best;
  for (double time : times) {
    if (!best || std::abs(time - target) < std::abs(*best - target)) best = time;
  }
  return best;
}

}  // namespace

QualityAssessment quality_assessment(const MapAsset& asset) {
  const auto [width, height] = asset.displayed_size();
  const double pixels = static_cast<double>(width) * static_cast<double>(height);
  if (pixels == 0.0) return {UNKNOWN_QUALITY, "unknown", {"resolution unavailable"}};

  QualityAssessment quality;
  if (asset.media_type == MediaType::VIDEO) {
    // Resolution scales by the square root of the pixel share of full HD, capped at 1: 1280x720
    // gives sqrt(921600 / 2073600) ≈ 0.667.
    quality.score = std::min(1.0, std::sqrt(pixels / FULL_HD_PIXELS));
    const auto bitrate = static_cast<double>(asset.video_bitrate_bps.value_or(0));
    if (bitrate != 0.0) {
      // The bitrate scales the score between 0.75 and 1: at 2 Mbps the factor is 0.75 + 0.25 × 0.5
      // = 0.875, so a 720p clip scores 0.667 × 0.875 ≈ 0.583, which is "medium".
      quality.score *= 0.75 + 0.25 * std::min(1.0, bitrate / FULL_BITRATE);
      if (bitrate < LOW_BITRATE) quality.notes.emplace_back("low video bitrate");
    } else {
      quality.notes.emplace_back("video bitrate unavailable");
    }
  } else {
    // Photos compare against 8 megapixels with no bitrate factor: a 2-megapixel photo scores
    // sqrt(0.25) = 0.5.
    quality.score = std::min(1.0, std::sqrt(pixels / FULL_PHOTO_PIXELS));
  }

  // A short longest edge labels the asset "low" whatever its score, so 600x400 is low even though
  // the score itself is not used for the label.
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

const FrameRecord* best_frame(const MapScene& scene, const std::optional<SceneBeauty>& best) {
  const std::vector<FrameRecord>& frames = scene.sampled_frames();
  if (frames.empty()) return nullptr;
  // Strict < in the loop keeps the first frame in list order when two frames are equally far from
  // the target.
  const double target = best ? best->best_frame_seconds : frames.front().t.value();
  const FrameRecord* chosen = nullptr;
  double chosen_distance = std::numeric_limits<double>::infinity();
  for (const FrameRecord& frame : frames) {
    const double distance = std::abs(frame.t - target);
    if (distance < chosen_distance) {
      chosen = &frame;
      chosen_distance = distance;
    }
  }
  return chosen;
}

SourceKey source_key(const MapAsset& asset, bool treat_identical_files_as_one) {
  SourceKey key;
  // Without merging identical files only the asset id is set, and the other fields stay at their
  // defaults, so keys differ exactly when ids differ.
  if (!treat_identical_files_as_one) {
    key.asset_id = asset.id;
    return key;
  }
  // With merging, the id stays empty, so the defaulted <=> compares size, duration and dimensions:
  // two copies of one file in different folders give equal keys.
  key.size_bytes = asset.size_bytes;
  // Rounding to tenths lets durations such as 12.34 and 12.31 both become 12.3; a missing duration
  // counts as 0.
  key.duration_tenths = round_to(asset.duration_seconds.value_or(0.0), 1);
  key.width = asset.width.value();
  key.height = asset.height.value();
  return key;
}

SceneTimeKey scene_time_key(const MapScene& scene, const AssetsById& assets) {
  const auto asset = assets.find(scene.asset_id);
  // A scene whose asset is missing gets empty texts, which sort before any non-empty capture time
  // or path.
  if (asset == assets.end()) return {std::string(), std::string(), scene.start_seconds};
  return {asset->second.capture_time.value_or(std::string()), asset->second.relative_path,
          scene.start_seconds};
}

double window_start(const MapScene& scene, double duration, const std::optional<SceneBeauty>& best,
                    const SceneSignals& signals, const DecisionSettings& settings,
                    bool wants_face) {
  const double scene_start = scene.start_seconds;
  const double scene_length = scene.duration_seconds.value_or(0.0);
  // A scene no longer than the window is used from its start; otherwise latest is the last start
  // that keeps the whole window inside the scene.
  if (scene_length <= duration) return scene_start;
  const double latest = scene_start + scene_length - duration;

  // Precedence of the centre: scene midpoint, overridden by the best frame when enabled,
  // overridden by the audio peak when enabled and present.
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
    // The centre moves to the nearest content frame when the nearest selfie frame is at least as
    // close: centre 10, selfie at 9, content at 13 gives centre 13.
    if (std::abs(selfie - centre) <= std::abs(content - centre)) centre = content;
  }

  // Clamped into [scene_start, latest]: a 0 to 20 s scene, a 6 s window and centre 19 give 16,
  // limited to latest 14.
  double start = std::min(std::max(centre - duration / 2.0, scene_start), latest);

  const double keep = settings.selfie.keep_face_seconds;
  const auto holds = [&](double window, double time) {
    return window <= time && time <= window + duration;
  };
  const bool face_in_view = std::any_of(signals.selfie_times.begin(), signals.selfie_times.end(),
                                        [&](double time) { return holds(start, time); });
  // The shift toward a face applies only in a mixed scene, when a face is wanted,
  // keep_face_seconds is positive and no selfie time already lies in the window; it is kept only
  // if the nearest face then falls inside.
  if (mixed && wants_face && keep > 0.0 && !face_in_view) {
    const double face = *nearest(signals.selfie_times, start + duration / 2.0);
    const double candidate =
        face < start ? std::max({start - keep, scene_start, centre - duration + CENTRE_MARGIN})
                     : std::min({start + keep, latest, centre - CENTRE_MARGIN});
    if (holds(candidate, face)) start = candidate;
  }

  // Avoidance runs last, so it may undo the face shift when the shifted window covers an unwanted
  // moment.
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
    // Each unwanted time offers two starts: just after it, or ending just before it; clamping can
    // push a candidate back over some time, so each is rechecked, and the closest to the original
    // start wins, the earlier found on ties.
    for (double candidate : {time + AVOID_MARGIN, time - duration - AVOID_MARGIN}) {
      candidate = std::min(std::max(candidate, scene_start), latest);
      if (!clean(candidate)) continue;
      if (!chosen || std::abs(candidate - start) < std::abs(*chosen - start)) chosen = candidate;
    }
  }
  return chosen.value_or(start);
}

}  // namespace cinevola
