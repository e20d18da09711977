#include "engine/plan_stage.hpp"

#include "base/json_paths.hpp"
#include "base/output.hpp"
#include "engine/command_line.hpp"
#include "music/analyse_music.hpp"
#include "music/music_playlist.hpp"
#include "planner/auto_profile.hpp"
#include "planner/decision_maker.hpp"
#include "settings/contracts.hpp"
#include "settings/memory_map.hpp"
#include "settings/recipe.hpp"

namespace cinevola {
namespace {

// The map as the chooser reads it; none for a map its contract refuses, which the planner then
// reports.
std::optional<MemoryMap> map_to_choose_from(const std::filesystem::path& memory_map_path) {
  const Json document = read_json_file(memory_map_path);
  try {
    return read_memory_map(contracts::MEMORY_MAP.sanitize(document).document);
  } catch (const contracts::ContractError&) {
    return std::nullopt;
  }
}

// The chooser reads the map, so its layer is only known once the map exists.
Json with_own_choice(const std::filesystem::path& memory_map_path, Json layers) {
  const std::optional<MemoryMap> memory_map = map_to_choose_from(memory_map_path);
  if (!memory_map) return layers;
  const Json settings = resolve(recipe_of(layers)).config;
  const AutoSettings auto_settings = read_auto_settings(get_path(settings, "decision.auto"));
  if (auto chosen = auto_layer(*memory_map, auto_settings)) {
    print_line(chose_by_itself_line(*chosen));
    layers.insert(layers.begin(), std::move(*chosen));
  }
  return layers;
}

}  // namespace

std::optional<std::vector<std::filesystem::path>> usable_music(
    const std::optional<std::vector<std::string>>& written) {
  if (!written) return std::nullopt;
  std::vector<std::filesystem::path> tracks;
  for (const std::string& track : *written) {
    tracks.push_back(std::filesystem::absolute(track).lexically_normal());
  }
  analyse_music::require_tracks(tracks);
  return playable_tracks(SystemMediaTools(), tracks);
}

void make_plan(const PlanRequest& request,
               const std::function<void(const Json& recipe)>& offer_recipe) {
  const Json recipe = recipe_of(
      request.may_choose ? with_own_choice(request.memory_map, request.layers) : request.layers);
  const Resolved resolved = resolve(recipe);
  if (offer_recipe) offer_recipe(recipe);
  if (request.music) analyse_music::ensure_beats(*request.music);
  create_movie_plan(request.memory_map, request.movie_plan, resolved.questionnaire,
                    request.templates, resolved.config, request.earlier_plans, request.music,
                    resolved.summary());
}

}  // namespace cinevola
