#pragma once

#include <string>
#include <vector>

#include "base/json_io.hpp"

namespace cinevola {

// Values as messages write them: a number as stored (3, 0.5, 1.0), a text in single quotes, a
// list in brackets ("['a', 'b']").
std::string quoted_value(const Json& value);
std::string quoted_list(const std::vector<std::string>& items);
std::string number_text(const Json& number);

}  // namespace cinevola
