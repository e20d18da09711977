#include "base/media_tools.hpp"

#include <array>
#include <utility>

#include "base/failure.hpp"
#include "base/process.hpp"
#include "base/text.hpp"

namespace cinevola {

void require_tools() {
  static constexpr std::array<const char*, 2> TOOLS = {"ffmpeg", "ffprobe"};
  std::vector<std::string> missing;
  for (const char* tool : TOOLS) {
    if (!find_executable(tool)) missing.push_back(tool);
  }
  if (!missing.empty()) {
    throw EngineFailure(FailureCode::TOOL_MISSING, "Missing command(s): " + join(missing, ", ") +
                                                       ". Install the ffmpeg package.");
  }
}

std::vector<std::string> literal_input(std::string argument) {
  return {"-pattern_type", "none", "-i", std::move(argument)};
}

ToolOutput run(const std::vector<std::string>& arguments, bool capture, FailureCode unrecognised) {
  ProcessOptions spec;
  spec.arguments = arguments;
  spec.stdout_mode = capture ? OutputMode::capture : OutputMode::inherit;
  spec.stderr_mode = capture ? OutputMode::capture : OutputMode::inherit;
  ProcessResult result = run_process(spec);
  if (result.exit_status != 0) {
    throw ToolRunError(arguments, result.exit_status, std::move(result.output),
                       std::move(result.error_output), unrecognised);
  }
  return {std::move(result.output), std::move(result.error_output)};
}

}  // namespace cinevola
