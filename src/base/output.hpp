#pragma once

// Printed lines are an interface: the desktop app parses them while the engine runs, so each
// line is written whole and flushed at once.

#include <string_view>

namespace cinevola {

void print_line(std::string_view line);
void print_error_line(std::string_view line);

}  // namespace cinevola
