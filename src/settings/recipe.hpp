#pragma once

// A film's wishes as a recipe: an ordered list of layers (the program's own choice, a person's
// plain wishes and taste, a config file or the command line, corrections after a draft)
// resolved over the defaults into one configuration. Each output folder keeps the history of
// its recipes in recipe.json; versions are only ever added, so no working version is lost.

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/failure.hpp"
#include "base/json_io.hpp"
#include "settings/scoring_config.hpp"

namespace cinevola {

// The parameter tiers each layer may set, in the layers' only allowed order.
inline constexpr std::array<std::pair<std::string_view, std::array<std::string_view, 4>>, 5>
    SETTABLE_TIERS = {{
        {"auto", {"basic", "medium", "advanced"}},
        {"basic", {"basic"}},
        {"medium", {"basic", "medium"}},
        {"advanced", {"basic", "medium", "advanced", "internal"}},
        {"patch", {"basic", "medium", "advanced"}},
    }};

// Most parameters one patch layer may set: a correction should stay small enough to judge.
inline constexpr std::size_t MAX_PATCH_PATHS = 12;
inline constexpr long long STORE_VERSION = 1;
// Longest reason kept with a version, in characters.
inline constexpr std::size_t MAX_REASON_CHARACTERS = 500;

enum class RecipeCode {
  UNKNOWN_PARAMETER,
  WRONG_TIER,
  LAYER_ORDER,
  TOO_MANY_CHANGES,
  INEFFECTIVE,
  INVALID_VALUE,
  UNKNOWN_VERSION,
  UNKNOWN_FIELD,
};

// The code as written in errors ("wrong_tier").
std::string_view recipe_code_value(RecipeCode code);

// A recipe that cannot be used, precise enough to correct the layer: "[CODE] PATH: MESSAGE".
class RecipeError : public InvalidValue {
 public:
  RecipeError(RecipeCode code, std::string path, std::string message);

  RecipeCode code() const { return code_; }
  const std::string& path() const { return path_; }
  const std::string& message() const { return message_; }

 private:
  RecipeCode code_;
  std::string path_;
  std::string message_;
};

// {"schema_version": 1, "layers": []}
Json empty_recipe();

struct Resolved {
  Json config;         // the complete configuration
  Json questionnaire;  // the merged answers
  // One per layer: {"name": NAME, "note": NOTE, "paths": [...]}, the paths being the
  // parameters the layer set or changed, then "questionnaire.KEY" for each answer it gave.
  Json layers = Json::array();

  // What the plan records of the recipe: {"layers": [...]}.
  Json summary() const { return {{"layers", layers}}; }
};

// Raises RecipeError, or ContractError for a document that is not a recipe at all.
Resolved resolve(const Json& recipe, const ConfigSource& source = ConfigSource::program());

// What differs in effect, as [{"path": P, "from": OLD, "to": NEW}, ...]: the parameters in
// manifest order, then the questionnaire answers by key ("questionnaire.KEY", null when
// missing).
Json diff(const Resolved& old_recipe, const Resolved& new_recipe,
          const ConfigSource& source = ConfigSource::program());

// The version a store operation ended on and what it changed in effect.
struct StoreResult {
  Json version;  // {"id": N, "reason": TEXT, "recipe": {...}}
  Json changes = Json::array();

  long long id() const { return version.at("id").get<long long>(); }
};

// The recipe history of one output folder. A new version is kept only for an effective change
// (or as the first); a refused proposal leaves the file untouched, and the file is replaced in
// one step, so it is never left half written.
class RecipeStore {
 public:
  // A missing file is an empty history.
  explicit RecipeStore(std::filesystem::path file, ConfigSource source = ConfigSource::program());

  const std::filesystem::path& file() const { return file_; }
  const std::vector<Json>& versions() const { return versions_; }

  // The last version's recipe, or the empty recipe.
  Json current() const;

  StoreResult propose(const Json& recipe, const std::string& reason);
  // The current recipe with one more layer, proposed.
  StoreResult add_layer(const Json& layer, const std::string& reason);
  // Proposes an earlier version's recipe again, as a new version.
  StoreResult revert(long long id);
  // What changes in effect from version `from` to version `to`.
  Json diff_versions(long long from, long long to) const;

 private:
  const Json& version(long long id, bool with_range) const;
  void save(const std::vector<Json>& versions) const;

  std::filesystem::path file_;
  ConfigSource source_;
  std::vector<Json> versions_;
};

}  // namespace cinevola
