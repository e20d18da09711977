#pragma once

// Which analysis layers a memory map holds, and the configuration adapted to them: settings
// that depend on a missing layer are switched off instead of acting on nothing.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_io.hpp"
#include "settings/memory_map.hpp"
#include "settings/parameter_manifest.hpp"

namespace cinevola {

inline constexpr std::array<std::string_view, 5> LAYERS = {"beauty", "faces", "concepts", "audio",
                                                           "tail"};

struct MapLayer {
  std::string name;
  bool present = true;
  bool judged = false;  // false when neither the map's settings nor its content tell
};

// Per layer of LAYERS, in order: the map's own "enabled" setting, else its content.
std::vector<MapLayer> map_layers(const MemoryMap& memory_map);

struct AdaptedConfig {
  Json config;
  std::vector<std::string> switched_off;  // parameter paths, in manifest order
};

// A copy of `config` with every absent layer switched off and every parameter that depends on
// an inactive layer given its off value.
AdaptedConfig adapt_to_map(const Json& config, const MemoryMap& memory_map,
                           const Manifest& manifest = default_manifest());

}  // namespace cinevola
