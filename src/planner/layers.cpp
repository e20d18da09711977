/*
 * Works out which analysis layers a memory map actually holds and builds a copy of the scoring
 * configuration with the absent layers switched off. map_layers first trusts a boolean
 * "mapper.<layer>.enabled" in the map's own scoring config and otherwise inspects content: sampled
 * frames, face data, concepts or scene audio. adapt_to_map then writes enabled = false for every
 * layer judged absent and passes the result to neutralise with the manifest, whose returned paths
 * become switched_off.
 */
#include "planner/layers.hpp"

#include <algorithm>

#include "base/json_paths.hpp"

namespace cinevola {
namespace {

// Whether any sampled frame of any scene satisfies `test`.
template <typename Test>
bool any_frame(const MemoryMap& memory_map, Test test) {
  // Returns true as soon as one frame of one scene passes; a map with no scenes, or whose scenes
  // have no sampled frames, gives false.
  return std::any_of(memory_map.scenes.begin(), memory_map.scenes.end(),
                     [&](const MapScene& scene) {
                       const std::vector<FrameRecord>& frames = scene.sampled_frames();
                       return std::any_of(frames.begin(), frames.end(), test);
                     });
}

template <typename Items>
bool non_empty(const std::optional<Items>& items) {
  return items && !items->empty();
}

bool has_faces(const FrameRecord& frame) {
  // A face record counts when any of count, max_area or pose tests true, and a non-empty people
  // list counts on its own.
  const bool faces =
      frame.faces && (frame.faces->count || frame.faces->max_area || frame.faces->pose);
  return faces || non_empty(frame.people);
}

}  // namespace

std::vector<MapLayer> map_layers(const MemoryMap& memory_map) {
  std::vector<MapLayer> layers;
  for (std::string_view name : LAYERS) {
    // Each layer starts as present and judged; only a layer with neither a boolean setting nor a
    // content test ends up unjudged, which among LAYERS is "tail".
    MapLayer layer{std::string(name), true, true};
    const Json* enabled =
        find_path(memory_map.scoring_config, "mapper." + std::string(name) + ".enabled");
    // A setting that is not boolean is ignored in favour of the content test.
    if (enabled != nullptr && enabled->is_boolean()) {
      layer.present = enabled->get<bool>();
    } else if (name == "beauty") {
      // Any sampled frame at all counts as beauty data.
      layer.present = any_frame(memory_map, [](const FrameRecord&) { return true; });
    } else if (name == "faces") {
      layer.present = any_frame(memory_map, has_faces);
    } else if (name == "concepts") {
      layer.present =
          any_frame(memory_map, [](const FrameRecord& frame) { return non_empty(frame.concepts); });
    } else if (name == "audio") {
      layer.present = std::any_of(
          memory_map.scenes.begin(), memory_map.scenes.end(), [](const MapScene& scene) {
            // Audio counts only when the scene's audio JSON is a non-empty array or object.
            return (scene.audio.is_array() || scene.audio.is_object()) && !scene.audio.empty();
          });
    } else {
      layer.judged = false;
    }
    layers.push_back(layer);
  }
  return layers;
}

AdaptedConfig adapt_to_map(const Json& config, const MemoryMap& memory_map,
                           const Manifest& manifest) {
  AdaptedConfig adapted{config, {}};
  for (const MapLayer& layer : map_layers(memory_map)) {
    // Unjudged layers are left as the config has them.
    if (layer.judged && !layer.present) {
      set_path(adapted.config, "mapper." + layer.name + ".enabled", false);
    }
  }
  adapted.switched_off = neutralise(manifest, adapted.config);
  return adapted;
}

}  // namespace cinevola
