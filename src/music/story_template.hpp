#pragma once

// Story templates: JSON files that give the film's chapters with their share of the running
// time, the rhythm of clip lengths, the transitions and the colour grade.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_io.hpp"

namespace cinevola {

inline constexpr std::array<std::string_view, 3> TRANSITIONS = {"cut", "dip", "fade"};
inline constexpr std::array<std::string_view, 6> GRADES = {"cool", "none",   "soft",
                                                           "warm", "punchy", "cinematic"};
// Selection's bonus for a scene that fits its slot, when the template names none.
inline constexpr double DEFAULT_FIT_BONUS = 0.15;

// The `templates` folder in the program's data folder: one NAME.json per template.
std::filesystem::path templates_folder();

// The validated template with every chapter's "pattern_seconds" filled in. A name with an
// extension is a path to a template file; a name without one is NAME.json in `folder`.
// Invalid templates raise InvalidValue; a file that is not JSON raises JsonSyntaxError.
Json load_template(const std::string& name,
                   const std::filesystem::path& folder = templates_folder());

// The chapter names of a template `load_template` returned, in order.
std::vector<std::string> chapter_names(const Json& story_template);

}  // namespace cinevola
