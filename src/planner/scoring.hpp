#pragma once

// The small rules selection applies to one asset or scene at a time: technical quality, the
// frame that stands for a scene, what counts as one source, the chronological key, and where a
// clip's window starts inside a video scene. The validator shares the source rule.

#include <compare>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "base/json_io.hpp"
#include "planner/beauty_aggregation.hpp"
#include "planner/decision_settings.hpp"
#include "settings/memory_map.hpp"

namespace cinevola {

// The map's assets by id.
using AssetsById = std::unordered_map<std::string, MapAsset>;

struct QualityAssessment {
  double score = 0.0;  // 0 to 1
  std::string label;   // "high", "medium", "low" or "unknown"
  std::vector<std::string> notes;
};

QualityAssessment quality_assessment(const MapAsset& asset);

// The sampled frame nearest to the scene's best moment (or to its first frame without a beauty
// record), the earliest on equal distance; null when the scene has no frames.
const FrameRecord* best_frame(const MapScene& scene, const std::optional<SceneBeauty>& best);

// The identity of a clip's source. With identical files treated as one, copies of a file in two
// folders share it: the asset id is then left empty and the file's figures decide.
struct SourceKey {
  std::string asset_id;
  long long size_bytes = 0;
  double duration_tenths = 0.0;  // seconds rounded to 1 decimal; 0 when missing
  std::optional<long long> width;
  std::optional<long long> height;

  auto operator<=>(const SourceKey&) const = default;
};

SourceKey source_key(const MapAsset& asset, bool treat_identical_files_as_one);

// (capture time text, relative path, scene start): capture times compare as text.
using SceneTimeKey = std::tuple<std::string, std::string, double>;
SceneTimeKey scene_time_key(const MapScene& scene, const AssetsById& assets);

// The start (source-file time) of a window of `duration` inside a video scene: centred on the
// best moment, on a frame without a dominating face, near a face when `wants_face`, and clear
// of the scene's unwanted moments.
double window_start(const MapScene& scene, double duration, const std::optional<SceneBeauty>& best,
                    const SceneSignals& signals, const DecisionSettings& settings, bool wants_face);

// The start moved clear of the `avoid` times, to the nearest clean start within
// [scene_start, latest]; unchanged when it is clean or no clean start exists.
double clear_of(double start, double duration, const std::vector<double>& avoid, double scene_start,
                double latest);

}  // namespace cinevola
