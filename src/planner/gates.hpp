#pragma once

// The planner's first stage: the hard rules that decide which scenes of the memory map may
// appear in the film at all, with a count of what each rule removed, the trip's main dates,
// the protagonist, and the scores and signals of the scenes that go on.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "planner/context.hpp"
#include "planner/decision_settings.hpp"
#include "settings/memory_map.hpp"

namespace cinevola {

// Runs every gate on the context's map and fills in its assets, scenes, beauty_by_scene,
// signals_by_scene, protagonist, left_out and trip_dates. Raises EngineFailure (unexpected)
// when nothing can be planned, for an unknown protagonist, and when the map's concept
// vocabulary lacks a concept a gate acts on.
void apply_gates(PlanContext& ctx);

// The person id the requested id or label names, none for an empty request. Labels match under
// Unicode case folding and before ids.
std::optional<std::string> resolve_protagonist(const std::string& requested,
                                               const MemoryMap& memory_map,
                                               const LocalLabels& labels_local);

// Whether earlier movies use the scene: any range of a photo's source, or a range that
// overlaps a video scene (touching is not overlapping).
bool scene_used(const MapScene& scene, const MapAsset& asset, const UsedRanges& used);

struct OffTrip {
  std::set<std::string> asset_ids;
  std::string range;  // "{first} to {last}" of the main cluster; empty without clusters
};

// Assets dated far from the main stretch of the trip, judged over the map's whole asset list.
OffTrip off_trip_assets(const std::vector<MapAsset>& assets, const TripWindowSettings& settings);

}  // namespace cinevola
