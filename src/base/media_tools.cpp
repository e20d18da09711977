/*
 * Every tool run goes through run_to_end, which SystemMediaTools implements with run_process. run
 * turns a non-zero status into ToolRunError, and probe parses the captured standard output of such
 * a run as JSON.
 */
#include "base/media_tools.hpp"

#include <array>
#include <utility>

#include "base/text.hpp"

namespace cinevola {

void require_tools() {
  static constexpr std::array<const char*, 2> TOOLS = {"ffmpeg", "ffprobe"};
  std::vector<std::string> missing;
  for (const char* tool : TOOLS) {
    if (!find_executable(tool)) missing.push_back(tool);
  }
  // Both tools are checked before raising, so one message names both when both are missing.
  if (!missing.empty()) {
    throw EngineFailure(FailureCode::TOOL_MISSING, "Missing command(s): " + join(missing, ", ") +
                                                       ". Install the ffmpeg package.");
  }
}

std::vector<std::string> literal_input(std::string argument) {
  return {"-pattern_type", "none", "-i", std::move(argument)};
}

ToolOutput MediaTools::run(const std::vector<std::string>& arguments,
                           FailureCode unrecognised) const {
  // The braces build a ToolRun with default fields: standard output kept and the current working
  // directory. A child ended by a signal has a negative status, so it raises too.
  ProcessResult result = run_to_end({arguments});
  if (result.exit_status != 0) {
    throw ToolRunError(arguments, result.exit_status, std::move(result.output),
                       std::move(result.error_output), unrecognised);
  }
  return {std::move(result.output), std::move(result.error_output)};
}

Json MediaTools::probe(const std::vector<std::string>& arguments, FailureCode unrecognised,
                       std::string_view source) const {
  return parse_json(run(arguments, unrecognised).output, source);
}

ProcessResult SystemMediaTools::run_to_end(const ToolRun& run) const {
  ProcessOptions spec;
  spec.arguments = run.arguments;
  spec.working_directory = run.working_directory;
  spec.stdout_mode = run.keep_output ? OutputMode::capture : OutputMode::discard;
  spec.stderr_mode = OutputMode::capture;
  return run_process(spec);
}

}  // namespace cinevola
