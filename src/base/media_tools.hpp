#pragma once

// The FFmpeg tools, always started as child processes with argument lists.

#include <string>
#include <vector>

#include "base/failure.hpp"

namespace cinevola {

// Raises EngineFailure "tool_missing" naming every missing tool when ffmpeg or ffprobe is not
// on the search path.
void require_tools();

// The arguments that give FFmpeg or ffprobe the input `argument` as the one file of that name:
// the image reader would take "%d" in a photo's name ("Party 100%03d.jpg") as a numbered
// pattern. FFmpeg accepts the option only for its image reader ("-f image2" before these);
// ffprobe for any file.
std::vector<std::string> literal_input(std::string argument);

struct ToolOutput {
  std::string output;
  std::string error_output;
};

// Runs the tool to its end. With `capture`, both streams are collected and returned; without,
// they go to the engine's own streams. A non-zero exit status raises ToolRunError with the
// status and the collected error output; `unrecognised` is its code when the output does not
// tell the cause (the failure code of the stage that runs the tool).
ToolOutput run(const std::vector<std::string>& arguments, bool capture, FailureCode unrecognised);

}  // namespace cinevola
