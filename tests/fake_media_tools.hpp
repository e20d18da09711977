#pragma once

// A stand-in for FFmpeg and ffprobe: every run is recorded and answered from a script, which
// also writes the files the run would have written, so that what the program does around the
// tools is tested without decoding or encoding a frame.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/media_tools.hpp"
#include "base/text.hpp"

namespace cinevola {

struct ScriptedAnswer {
  int exit_status = 0;
  std::string output;
  std::string error_output;
  // Files the run writes: path (from the run's working folder) and contents.
  std::vector<std::pair<std::filesystem::path, std::string>> writes;
};

class FakeMediaTools final : public MediaTools {
 public:
  // Answers the runs it knows; none leaves the run to the rules given before it.
  using Rule = std::function<std::optional<ScriptedAnswer>(const ToolRun& run)>;

  // A rule given later is asked first, so that a test can put one answer over a general one.
  void on(Rule rule) {
    const std::lock_guard lock(mutex_);
    rules_.insert(rules_.begin(), std::move(rule));
  }

  // A run no rule answers fails, as a tool that cannot be found would.
  ProcessResult run_to_end(const ToolRun& run) const override {
    const std::lock_guard lock(mutex_);
    runs_.push_back(run);
    for (const Rule& rule : rules_) {
      std::optional<ScriptedAnswer> answer = rule(run);
      if (!answer) continue;
      for (const auto& [path, contents] : answer->writes) {
        std::ofstream(run.working_directory / path, std::ios::binary) << contents;
      }
      return {answer->exit_status, std::move(answer->output), std::move(answer->error_output)};
    }
    return {127, "", "no scripted answer for: " + join(run.arguments, " ")};
  }

  std::vector<ToolRun> runs() const {
    const std::lock_guard lock(mutex_);
    return runs_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Rule> rules_;
  mutable std::vector<ToolRun> runs_;
};

inline bool has_argument(const ToolRun& run, std::string_view argument) {
  return std::find(run.arguments.begin(), run.arguments.end(), argument) != run.arguments.end();
}

// The argument after the last `option`, or none.
inline std::optional<std::string> argument_after(const ToolRun& run, std::string_view option) {
  const auto found = std::find(run.arguments.rbegin(), run.arguments.rend(), option);
  if (found == run.arguments.rend() || found == run.arguments.rbegin()) return std::nullopt;
  return *std::prev(found);
}

}  // namespace cinevola
