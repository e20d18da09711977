/*
 * Dotted setting paths such as "a.b.c" are split into keys and walked through nested objects:
 * find_path and get_path only read, stopping at the first missing key or non-object, while
 * set_path creates empty objects for missing parents before storing the value.
 */
#include "base/json_paths.hpp"

#include <stdexcept>

#include "base/failure.hpp"

namespace cinevola {

// Each dot ends a part, so "" gives one empty part and "a..b" gives {"a", "", "b"}; the result is
// never empty, which set_path relies on when it takes the last part.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = path.find('.', start);
    parts.emplace_back(path.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

const Json* find_path(const Json& config, std::string_view path) {
  const Json* node = &config;
  for (const std::string& part : split_path(path)) {
    // An array is not indexed: any part below a node that is not an object counts as missing.
    if (!node->is_object()) return nullptr;
    const auto found = node->find(part);
    if (found == node->end()) return nullptr;
    node = &*found;
  }
  return node;
}

const Json& get_path(const Json& config, std::string_view path) {
  const Json* value = find_path(config, path);
  if (!value) throw std::out_of_range("no setting at " + std::string(path));
  return *value;
}

void set_path(Json& config, std::string_view path, Json value) {
  const std::vector<std::string> parts = split_path(path);
  if (config.is_null()) config = Json::object();
  if (!config.is_object()) {
    throw InvalidValue("cannot set " + std::string(path) + ": the configuration is not an object");
  }
  Json* node = &config;
  std::string walked;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    walked += (i ? "." : "") + parts[i];
    // operator[] inserts a null child for a missing key, which the next line turns into an empty
    // object.
    Json& child = (*node)[parts[i]];
    if (child.is_null()) child = Json::object();
    if (!child.is_object()) {
      throw InvalidValue("cannot set " + std::string(path) + ": " + walked + " is not an object");
    }
    node = &child;
  }
  (*node)[parts.back()] = std::move(value);
}

}  // namespace cinevola
