#pragma once

// Stable identifiers derived from the footage itself, so a clip keeps its id when the library
// is mapped again or other files come and go, and the table that translates the positional ids
// of older maps into them.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/json_io.hpp"

namespace cinevola {

inline constexpr std::string_view ASSET_PREFIX = "a";
inline constexpr std::size_t HEX_LENGTH = 10;

// The key text "PATH|SIZE|DURATION" (slashes normalised, duration to one decimal place) that
// an asset id digests.
std::string asset_key(std::string_view relative_path, std::optional<std::uint64_t> size_bytes,
                      std::optional<double> duration_seconds);

// "a" and the first 10 hexadecimal digits of the key's SHA-1. When `given` holds that id, the
// first of id-2, id-3, ... that it does not hold; the caller adds the result to its set.
std::string asset_id(std::string_view relative_path, std::optional<std::uint64_t> size_bytes,
                     std::optional<double> duration_seconds,
                     const std::set<std::string>* given = nullptr);

// The asset id, "-t" and the start in whole milliseconds, at least 7 digits.
std::string scene_id(std::string_view asset_id, double start_seconds);

// Old (positional) ids to stable ids, as a memory map lists them in "id_aliases".
class AliasTable {
 public:
  AliasTable() = default;
  explicit AliasTable(std::map<std::string, std::string> aliases) : aliases_(std::move(aliases)) {}

  // The table of a memory map; a map without "id_aliases" gives an empty table. Aliases that
  // are not an object of texts raise InvalidValue.
  static AliasTable of(const Json& memory_map);

  // The stable id listed for an old id, else the id itself.
  std::string resolve(const std::string& id) const;

  // A copy of the plan with every clip's "scene_id" and "asset_id" resolved, and the members
  // of grouped clips migrated the same way. The copy always has a "clips" list.
  Json migrate_plan(const Json& plan) const;

  const std::map<std::string, std::string>& aliases() const { return aliases_; }

 private:
  Json migrate_clip(const Json& clip) const;

  std::map<std::string, std::string> aliases_;
};

}  // namespace cinevola
