/*
 * Builds stable asset and scene ids from a file's relative path, size and duration, and rewrites
 * old ids in a plan through an alias table read from a memory map. asset_key builds the text,
 * asset_id hashes it and adds a suffix when the caller's set already holds the result, and
 * scene_id appends a start time. AliasTable::of builds the table, migrate_plan walks the clips,
 * and migrate_clip recurses into grouped members.
 */
#include "mapping/ids.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/failure.hpp"
#include "base/hashing.hpp"
#include "base/numbers.hpp"

namespace cinevola {

std::string asset_key(std::string_view relative_path, std::optional<std::uint64_t> size_bytes,
                      std::optional<double> duration_seconds) {
  std::string path(relative_path);
  // Backslashes become slashes, so "trip\a.mp4" and "trip/a.mp4" give the same key and therefore
  // the same id.
  std::replace(path.begin(), path.end(), '\\', '/');
  // A missing size or duration counts as 0, and the duration is rounded to a tenth, so durations
  // of 12.34 and 12.31 seconds give the same key.
  return path + "|" + std::to_string(size_bytes.value_or(0)) + "|" +
         format_number(round_to(duration_seconds.value_or(0.0), 1));
}

std::string asset_id(std::string_view relative_path, std::optional<std::uint64_t> size_bytes,
                     std::optional<double> duration_seconds, const std::set<std::string>* given) {
  const std::string digest = sha1_hex(asset_key(relative_path, size_bytes, duration_seconds));
  const std::string base = std::string(ASSET_PREFIX) + digest.substr(0, HEX_LENGTH);
  // Without a set, or when the set lacks the plain id, the plain id is returned; the set is only
  // read, never changed.
  if (given == nullptr || !given->contains(base)) return base;
  // Suffixes start at 2, so the second file with the same key gets "<id>-2" and a third gets
  // "<id>-3".
  for (unsigned long long suffix = 2;; ++suffix) {
    std::string candidate = base + "-" + std::to_string(suffix);
    if (!given->contains(candidate)) return candidate;
  }
}

std::string scene_id(std::string_view asset_id, double start_seconds) {
  // The start is rounded to whole milliseconds and zero-padded to 7 digits, so asset "a0123456789"
  // at 12.5 s gives "a0123456789-t0012500".
  return fmt::format("{}-t{:07d}", asset_id, round_to_whole(start_seconds * 1000.0));
}

AliasTable AliasTable::of(const Json& memory_map) {
  std::map<std::string, std::string> aliases;
  // A memory map that is not an object, or that has no "id_aliases", gives an empty table rather
  // than an error.
  if (!memory_map.is_object() || !memory_map.contains("id_aliases")) return AliasTable();
  const Json& listed = memory_map.at("id_aliases");
  // Once "id_aliases" is present, it must be an object whose every value is a string; any other
  // shape raises InvalidValue.
  if (!listed.is_object()) throw InvalidValue("id_aliases must be an object of ids");
  for (const auto& [old_id, stable_id] : listed.items()) {
    if (!stable_id.is_string()) {
      throw InvalidValue("id_aliases." + old_id + " must be an id text");
    }
    aliases[old_id] = stable_id.get<std::string>();
  }
  return AliasTable(std::move(aliases));
}

std::string AliasTable::resolve(const std::string& id) const {
  const auto found = aliases_.find(id);
  // An id with no alias passes through unchanged, so already stable ids migrate to themselves.
  return found == aliases_.end() ? id : found->second;
}

Json AliasTable::migrate_clip(const Json& clip) const {
  Json migrated = clip;
  // A clip that is not an object is copied unchanged.
  if (!migrated.is_object()) return migrated;
  for (const char* field : {"scene_id", "asset_id"}) {
    const auto found = migrated.find(field);
    if (found != migrated.end() && found->is_string()) {
      *found = resolve(found->get<std::string>());
    }
  }
  const auto members = migrated.find("members");
  if (members != migrated.end() && members->is_array()) {
    Json resolved = Json::array();
    // Members go through this same function, so groups nested at any depth are resolved.
    for (const Json& member : *members) resolved.push_back(migrate_clip(member));
    *members = std::move(resolved);
  }
  return migrated;
}

Json AliasTable::migrate_plan(const Json& plan) const {
  Json migrated = plan.is_object() ? plan : Json::object();
  const auto clips = migrated.find("clips");
  // A missing or null "clips" becomes an empty list; a "clips" that is neither null nor an array
  // is kept as it is.
  if (clips == migrated.end() || clips->is_null()) {
    migrated["clips"] = Json::array();
  } else if (clips->is_array()) {
    Json resolved = Json::array();
    for (const Json& clip : *clips) resolved.push_back(migrate_clip(clip));
    *clips = std::move(resolved);
  }
  return migrated;
}

}  // namespace cinevola
