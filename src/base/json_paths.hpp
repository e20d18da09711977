#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json_io.hpp"

namespace cinevola {

// "a.b.c" as {"a", "b", "c"}.
std::vector<std::string> split_path(std::string_view path);

// The value at a dotted path, or nullptr when a part is missing.
const Json* find_path(const Json& config, std::string_view path);
// The value at a dotted path; std::out_of_range naming the path when a part is missing.
const Json& get_path(const Json& config, std::string_view path);
// Sets the value at a dotted path, making missing parents empty objects; InvalidValue when a
// parent on the way holds something other than an object.
void set_path(Json& config, std::string_view path, Json value);

}  // namespace cinevola
