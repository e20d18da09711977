#pragma once

// The program's own choice of a film's feeling when nobody chose one: a few features of the
// mapped library pick the "fun" or "peaceful" profile and, for very lively or people-heavy
// footage, a template to go with it. The choice becomes the recipe's first layer, "auto".

#include <optional>
#include <string>
#include <vector>

#include "base/json_io.hpp"
#include "settings/memory_map.hpp"

namespace cinevola {

// decision.auto, read once from the resolved configuration.
struct AutoSettings {
  std::vector<std::string> fun_concepts;
  std::vector<std::string> calm_concepts;
  long long min_frames;
  double fun_margin;
  double motion_high;
  double faces_high;
};

// `auto_section` is the configuration's decision.auto object.
AutoSettings read_auto_settings(const Json& auto_section);

struct AutoChoice {
  std::optional<std::string> profile;        // none: the plain defaults apply
  std::optional<std::string> template_name;  // none: the profile's own template
  std::string reason;
};

AutoChoice choose(const MemoryMap& memory_map, const AutoSettings& settings);

// {"name": "auto", "profile": ..., "note": "chosen from the library: ...", "set": {...}}, or
// none when the chooser declines.
std::optional<Json> auto_layer(const MemoryMap& memory_map, const AutoSettings& settings);

}  // namespace cinevola
