#include "planner/layers.hpp"

#include <algorithm>

#include "base/json_paths.hpp"
#include "planner/document_fields.hpp"

namespace cinevola {
namespace {

// Whether any sampled frame of any scene satisfies `test`.
template <typename Test>
bool any_frame(const Json& memory_map, Test test) {
  const Json& scenes = field_or_null(memory_map, "scenes");
  if (!scenes.is_array()) return false;
  return std::any_of(scenes.begin(), scenes.end(), [&](const Json& scene) {
    const Json& frames = field_or_null(field_or_null(scene, "beauty"), "frames");
    return frames.is_array() && std::any_of(frames.begin(), frames.end(), test);
  });
}

bool non_empty(const Json& value) {
  return (value.is_array() || value.is_object()) && !value.empty();
}

}  // namespace

std::vector<MapLayer> map_layers(const Json& memory_map) {
  const Json& mapper = field_or_null(field_or_null(memory_map, "scoring_config"), "mapper");
  std::vector<MapLayer> layers;
  for (std::string_view name : LAYERS) {
    MapLayer layer{std::string(name), true, true};
    const Json& enabled = field_or_null(field_or_null(mapper, name), "enabled");
    if (enabled.is_boolean()) {
      layer.present = enabled.get<bool>();
    } else if (name == "beauty") {
      layer.present = any_frame(memory_map, [](const Json&) { return true; });
    } else if (name == "faces") {
      layer.present = any_frame(memory_map, [](const Json& frame) {
        return non_empty(field_or_null(frame, "faces")) ||
               non_empty(field_or_null(frame, "people"));
      });
    } else if (name == "concepts") {
      layer.present = any_frame(memory_map, [](const Json& frame) {
        return non_empty(field_or_null(frame, "concepts"));
      });
    } else if (name == "audio") {
      const Json& scenes = field_or_null(memory_map, "scenes");
      layer.present =
          scenes.is_array() && std::any_of(scenes.begin(), scenes.end(), [](const Json& scene) {
            return non_empty(field_or_null(scene, "audio"));
          });
    } else {
      layer.judged = false;
    }
    layers.push_back(layer);
  }
  return layers;
}

AdaptedConfig adapt_to_map(const Json& config, const Json& memory_map, const Manifest& manifest) {
  AdaptedConfig adapted{config, {}};
  for (const MapLayer& layer : map_layers(memory_map)) {
    if (layer.judged && !layer.present) {
      set_path(adapted.config, "mapper." + layer.name + ".enabled", false);
    }
  }
  adapted.switched_off = neutralise(manifest, adapted.config);
  return adapted;
}

}  // namespace cinevola
