#pragma once

// Slot selection: the gates' scenes in chronological order, cut into one bucket per slot; each
// slot takes the best-scoring scene of its bucket (or the nearest suitable one elsewhere) under
// the duplicate rule, and the clip's window, gains and the reasons it won are fixed here. The
// photo groups and closing collections work on the same state afterwards.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "planner/context.hpp"
#include "planner/scoring.hpp"
#include "settings/movie_plan.hpp"

namespace cinevola {

class Selection {
 public:
  // Sorts the context's scenes chronologically, indexes them and reads their representative
  // frames, chooses the finale and the photos held back for the closing collections.
  explicit Selection(PlanContext& ctx);

  SourceKey source_key(const MapScene& scene) const;
  // The scene's best moment, or its middle without a beauty record.
  double anchor(const MapScene& scene) const;
  long long allowed_clips(const MapScene& scene) const;
  bool is_duplicate(const GatedScene& scene) const;
  bool selfie_dominant(const MapScene& scene) const;
  bool good_photo(const MapScene& scene) const;
  bool is_portrait(const MapScene& scene) const;
  // Books a scene as used without a slot (a photo group member): no anchor is recorded.
  void take(const MapScene& scene);

  // The scene's asset; an asset without figures when the map lacks it.
  const MapAsset& asset_of(const MapScene& scene) const;
  std::optional<SceneBeauty> beauty_of(const MapScene& scene) const;
  const SceneSignals& signals_of(const MapScene& scene) const;

  PlanContext& ctx;
  std::vector<GatedScene>& scenes;  // the context's scenes, in chronological order
  std::size_t slot_count = 0;
  std::size_t bucket_size = 0;
  std::vector<PlanClip> selected;  // clip records in slot order
  std::set<std::string> selected_assets;
  std::set<std::string> selected_scenes;
  std::vector<std::uint64_t> selected_hashes;
  std::map<SourceKey, long long> source_counts;
  std::map<SourceKey, std::vector<double>> source_anchors;
  std::unordered_map<std::string, std::optional<std::uint64_t>> scene_hashes;
  std::unordered_map<std::string, NumberMap> score_log;
  const GatedScene* finale_scene = nullptr;
  std::optional<SourceKey> finale_key;
  std::optional<double> people_cutoff;
  std::optional<double> scenic_cutoff;
  std::set<std::string> held_back;
};

// Fills the slots in order, one clip record per filled slot.
void fill_slots(Selection& sel);

// Turns some single-photo clips into photo groups (in place) and returns the closing dump
// clips, numbered from 1.
std::vector<PlanClip> add_photo_groups(Selection& sel);

}  // namespace cinevola
