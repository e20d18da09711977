#include "engine/plan_stage.hpp"

#include "base/json_paths.hpp"
#include "base/output.hpp"
#include "engine/command_line.hpp"
#include "music/analyse_music.hpp"
#include "music/music_playlist.hpp"
#include "planner/auto_profile.hpp"
#include "planner/decision_maker.hpp"
#include "settings/recipe.hpp"

namespace cinevola {
namespace {

// The chooser reads the map, so its layer is only known once the map exists.
Json with_own_choice(const std::filesystem::path& memory_map_path, Json layers) {
  const Json memory_map = read_json_file(memory_map_path);
  const Json settings = resolve(recipe_of(layers)).config;
  const AutoSettings auto_settings = read_auto_settings(get_path(settings, "decision.auto"));
  if (auto chosen = auto_layer(memory_map, auto_settings)) {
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
