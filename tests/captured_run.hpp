#pragma once

#include <string>
#include <vector>

#include "base/process.hpp"

namespace cinevola {

// Runs a program to its end with both of its streams captured.
inline ProcessResult run_captured(std::vector<std::string> arguments) {
  ProcessOptions spec;
  spec.arguments = std::move(arguments);
  spec.stdout_mode = OutputMode::capture;
  spec.stderr_mode = OutputMode::capture;
  return run_process(spec);
}

}  // namespace cinevola
