// Feeds arbitrary text to the readers of the files that the program keeps between runs and that
// a crash, a full disk or a hand edit may damage: the memory map, the movie plan, the analysis
// cache and the recipe history. Each must refuse what it cannot use with an error of its own
// kind; a crash, a hang or any other exception is a finding. A map or plan that passes its
// contract must also read into its records and write back as the same text.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "base/failure.hpp"
#include "base/json_io.hpp"
#include "settings/contracts.hpp"
#include "settings/memory_map.hpp"
#include "settings/movie_plan.hpp"
#include "settings/recipe.hpp"
#include "settings/scoring_config.hpp"

namespace {

using namespace cinevola;

const ConfigSource& shipped_source() {
  static const ConfigSource source = ConfigSource::from(CINEVOLA_SOURCE_DIR "/data/parameters",
                                                        CINEVOLA_SOURCE_DIR "/data/profiles");
  return source;
}

const std::filesystem::path& history_file() {
  static const std::filesystem::path file =
      std::filesystem::temp_directory_path() /
      ("cinevola-fuzz-recipe-" + std::to_string(::getpid()) + ".json");
  return file;
}

template <typename Record>
void read_as(const contracts::Contract& contract, const Json& document,
             Record (*read)(const Json&)) {
  Json sanitized;
  try {
    contracts::Sanitized result = contract.sanitize(document);
    contracts::flags_to_json(result.flags);
    sanitized = std::move(result.document);
  } catch (const contracts::ContractError&) {
    return;
  }
  const Json written = read(sanitized);
  if (to_json_text(written, JSON_ONE_LINE) != to_json_text(sanitized, JSON_ONE_LINE)) std::abort();
}

void read_as_cache(const Json& document) {
  if (!document.is_object()) return;
  for (const auto& [key, entry] : document.items()) {
    try {
      contracts::check_cache_entry(entry);
    } catch (const contracts::ContractError&) {
    }
  }
}

void read_as_history(std::string_view text) {
  // A plain write: the atomic one syncs to the disk, which would slow every input down.
  std::ofstream(history_file(), std::ios::binary | std::ios::trunc)
      .write(text.data(), static_cast<std::streamsize>(text.size()));
  try {
    const RecipeStore store(history_file(), shipped_source());
    store.current();
  } catch (const InvalidValue&) {
    // RecipeError, ContractError and syntax errors alike: the history is refused.
  } catch (const EngineFailure&) {
    // A damaged history, refused with its failure code.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  read_as_history(text);
  Json document;
  try {
    document = parse_json(text, "fuzz input");
  } catch (const InvalidValue&) {
    return 0;
  }
  read_as(contracts::MEMORY_MAP, document, &read_memory_map);
  read_as(contracts::PLAN, document, &read_movie_plan);
  read_as_cache(document);
  // What was read must write back as valid JSON.
  parse_json(to_json_text(document, JSON_ONE_LINE));
  return 0;
}
