#pragma once

// The FFmpeg tools, always started as child processes with argument lists, and always through
// one MediaTools, so that a test can hand in a stand-in that records what would have run.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.hpp"
#include "base/json_io.hpp"
#include "base/process.hpp"

namespace cinevola {

// Raises EngineFailure "tool_missing" naming every missing tool when ffmpeg or ffprobe is not
// on the search path.
void require_tools();

// The arguments that give FFmpeg or ffprobe the input `argument` as the one file of that name:
// the image reader would take "%d" in a photo's name ("Party 100%03d.jpg") as a numbered
// pattern. FFmpeg accepts the option only for its image reader ("-f image2" before these);
// ffprobe for any file.
std::vector<std::string> literal_input(std::string argument);

struct ToolRun {
  std::vector<std::string> arguments;       // arguments[0] is "ffmpeg" or "ffprobe"
  std::filesystem::path working_directory = {};  // empty: ours
  // Standard output is collected unless it is thrown away (a decode that only checks); the
  // error output always is.
  bool keep_output = true;
};

struct ToolOutput {
  std::string output;
  std::string error_output;
};

class MediaTools {
 public:
  virtual ~MediaTools() = default;

  // Runs the tool to its end; its status is the caller's to judge.
  virtual ProcessResult run_to_end(const ToolRun& run) const = 0;

  // Runs the tool to its end with both streams collected. A non-zero exit status raises
  // ToolRunError with the status and the collected error output; `unrecognised` is its code
  // when the output does not tell the cause (the failure code of the stage that runs the tool).
  ToolOutput run(const std::vector<std::string>& arguments, FailureCode unrecognised) const;

  // An ffprobe run's JSON output, raising as `run` does; `source` names it in a parse error.
  Json probe(const std::vector<std::string>& arguments, FailureCode unrecognised,
             std::string_view source) const;
};

// The tools found on the search path.
class SystemMediaTools final : public MediaTools {
 public:
  ProcessResult run_to_end(const ToolRun& run) const override;
};

}  // namespace cinevola
