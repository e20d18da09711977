#pragma once

// The FFmpeg tools, always started as child processes with argument lists.

#include <string>
#include <vector>

namespace cinevola {

// Raises EngineFailure "tool_missing" naming every missing tool when ffmpeg or ffprobe is not
// on the search path.
void require_tools();

struct ToolOutput {
  std::string output;
  std::string error_output;
};

// Runs the tool to its end. With `capture`, both streams are collected and returned; without,
// they go to the engine's own streams. A non-zero exit status raises ToolRunError with the
// status and the collected error output.
ToolOutput run(const std::vector<std::string>& arguments, bool capture);

}  // namespace cinevola
