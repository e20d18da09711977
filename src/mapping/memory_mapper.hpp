#pragma once

// The map stage: from a footage folder to memory_map.json.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace cinevola {

// Reference photos by person name, in the order the names were first given.
using References = std::vector<std::pair<std::string, std::filesystem::path>>;

// Sets (or replaces) the photo of a name, keeping the name's first position.
void set_reference(References& references, const std::string& name,
                   const std::filesystem::path& photo);

// Texts of the form NAME=PHOTO into absolute photo paths; a later text for the same name
// replaces an earlier one. A malformed text raises InvalidValue.
References parse_references(const std::vector<std::string>& texts);

}  // namespace cinevola
