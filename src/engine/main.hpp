#pragma once

// The engine driver: runs the stages a command line asks for, in their fixed order, and turns
// any failure into the failure line and exit status 1.

#include <string>
#include <vector>

namespace cinevola {

// The engine's arguments without the program name; returns the process's exit status.
int engine_main(const std::vector<std::string>& arguments);

}  // namespace cinevola
