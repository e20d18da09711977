#pragma once

// The plan stage from the recipe's layers to the written plan, one entry for the engine and the
// plan tool, so that the same options give the same plan whichever of them runs it.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json_io.hpp"

namespace cinevola {

struct PlanRequest {
  std::filesystem::path memory_map;
  std::filesystem::path movie_plan;
  Json layers = Json::array();  // from the options, or the stored recipe's
  // No --recipe, --profile or --config: the program may put a profile of its own choice first.
  bool may_choose = false;
  Json templates;  // chapters per style; null for the defaults
  std::optional<std::vector<std::filesystem::path>> music;  // from usable_music
  std::vector<std::filesystem::path> earlier_plans;         // absolute
};

// The tracks as written on the command line, made absolute. A track that is not there stops
// the run (music_unusable) and one that cannot be played is left out, before any stage starts.
std::optional<std::vector<std::filesystem::path>> usable_music(
    const std::optional<std::vector<std::string>>& written);

// Puts the program's own choice first when it may choose and does (printing what it chose),
// resolves the recipe and hands it to `offer_recipe` (when set), makes sure every track has its
// beats, then plans and writes the plan.
void make_plan(const PlanRequest& request,
               const std::function<void(const Json& recipe)>& offer_recipe = {});

}  // namespace cinevola
