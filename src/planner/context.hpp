#pragma once

// The one record every planner stage works on: each stage takes what it needs and fills in
// the fields that belong to it.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json_io.hpp"
#include "music/beat_grid.hpp"
#include "music/slot_plan.hpp"
#include "planner/beauty_aggregation.hpp"
#include "planner/decision_settings.hpp"
#include "planner/scoring.hpp"
#include "settings/document_values.hpp"
#include "settings/memory_map.hpp"

namespace cinevola {

// Source path -> (start, end) seconds that earlier movies already use.
using UsedRanges = std::map<std::string, std::vector<std::pair<double, double>>>;
// Person id -> label kept only on this computer, in the order of the labels file.
using LocalLabels = std::vector<std::pair<std::string, std::string>>;
// Gate reason -> scenes it removed, in the order the gates recorded them.
using LeftOut = std::vector<std::pair<std::string, long long>>;

// The answers about the film, from a questionnaire that passed its contract.
struct Questionnaire {
  std::optional<double> movie_length_minutes{};
  std::optional<std::string> protagonist{};
  std::optional<std::string> template_name{};
  std::optional<std::string> style{};
  std::optional<std::string> destination{};
  std::optional<std::string> family_name{};
};

Questionnaire read_questionnaire(const Json& sanitized);

// A scene that passed the gates: the map's scene, cut short where its dead footage begins.
struct GatedScene : MapScene {
  bool payoff = false;  // cut to end on its payoff moment
};

struct PlanContext {
  // Set at creation.
  MemoryMap memory_map;
  Questionnaire questionnaire;
  Json config;                // adapted to the map
  DecisionSettings decision;  // the config's decision section, read once
  UsedRanges used;
  LocalLabels labels_local;
  std::optional<std::vector<std::filesystem::path>> music_paths;
  double card_seconds = 0.0;  // the ending and credits cards the render adds after the clips

  // Set by the gates.
  LeftOut left_out;
  std::optional<std::string> trip_dates;
  AssetsById assets;
  std::vector<GatedScene> scenes;  // the scenes that passed, in map order
  std::unordered_map<std::string, SceneBeauty> beauty_by_scene;
  std::unordered_map<std::string, SceneSignals> signals_by_scene;
  std::optional<std::string> protagonist;

  // Set by the template set-up.
  std::optional<std::string> grid_source;
  std::vector<std::string> chapters;
  std::optional<Json> story_template;
  std::optional<BeatGrid> grid;
  std::optional<std::vector<SlotDefinition>> slot_defs;
  PhotoSettings photos_config;
  PhotoGroupSettings photo_groups;
  std::size_t target_clip_count = 1;
  double fit_bonus = 0.0;
  // The seconds the clips are to fill: the film's length less the cards the render adds.
  double clips_seconds = 0.0;

  // Set by selection.
  std::unordered_map<std::string, std::vector<double>> scene_colors;
  std::unordered_map<std::string, const GatedScene*> scenes_by_id;
};

}  // namespace cinevola
