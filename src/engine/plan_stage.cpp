#include "engine/plan_stage.hpp"

#include "base/json_paths.hpp"
#include "base/output.hpp"
#include "engine/command_line.hpp"
#include "music/analyse_music.hpp"
#include "music/music_playlist.hpp"
#include "planner/auto_profile.hpp"
#include "planner/decision_maker.hpp"
#include "render/cards.hpp"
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

// The credits cards' font size for a 1080-line frame, as the render draws them; the font grows
// with the frame, so a draft's credits take as many cards as the full film's.
constexpr int CREDITS_FONT_SIZE = 30;

// The seconds of the cards the render lays after the clips: the ending card, and a credits
// card for each page of the music's credits. The film's length asked includes them.
double card_seconds(const Json& config,
                    const std::optional<std::vector<std::filesystem::path>>& music) {
  const double ending = get_path(config, "render.end_card_seconds").get<double>();
  const std::size_t credit_cards =
      card_pages(music_credits(music), get_path(config, "render.height").get<long long>(),
                 CREDITS_FONT_SIZE)
          .size();
  return ending + static_cast<double>(credit_cards) *
                      get_path(config, "render.credits_seconds").get<double>();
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
                    resolved.summary(), card_seconds(resolved.config, request.music));
}

}  // namespace cinevola
