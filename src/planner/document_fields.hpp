#pragma once

// Reading optional fields of the map and the plan: documents have passed their contracts, so a
// field is either absent, null or of its declared kind.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/json_io.hpp"

namespace cinevola {

// The map's assets by id.
using AssetsById = std::unordered_map<std::string, Json>;

// The field's number, or none when it is absent or null.
inline std::optional<double> optional_number(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return std::nullopt;
  return found->get<double>();
}

inline double number_or(const Json& object, std::string_view key, double fallback) {
  return optional_number(object, key).value_or(fallback);
}

inline std::optional<long long> optional_whole(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return std::nullopt;
  return found->get<long long>();
}

inline std::string text_or(const Json& object, std::string_view key, std::string fallback = {}) {
  if (!object.is_object()) return fallback;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return fallback;
  return found->get<std::string>();
}

// The field itself, or null when it is absent.
inline const Json& field_or_null(const Json& object, std::string_view key) {
  static const Json NONE;
  if (!object.is_object()) return NONE;
  const auto found = object.find(key);
  return found == object.end() ? NONE : *found;
}

}  // namespace cinevola
