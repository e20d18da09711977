#pragma once

// How far a run has come, read from the lines the engine prints: the stage in the user's terms,
// a bar that never goes backwards, a status line and, at the end, the film or the failure.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/failure.hpp"
#include "mapping/media_types.hpp"

namespace cinevola {

enum class RunStage { reading, analysing, choosing, cutting, finished, failed };

std::string_view run_stage_name(RunStage stage);
// The engine stage a run stage stands for; none for "finished" and "failed".
std::optional<std::string_view> engine_stage_of(RunStage stage);

struct BarShare {
  double low;
  double high;
};
// The part of the bar a stage owns ("finished" owns 1.0 alone; "failed" owns none).
std::optional<BarShare> bar_share(RunStage stage);

class PipelineProgress {
 public:
  // One line of the engine's combined output.
  void feed(std::string_view line);
  // Marks the run as failed with the code given, or with the engine's failure line's code.
  void fail(std::optional<FailureCode> code = std::nullopt);

  RunStage stage = RunStage::reading;
  double fraction = 0.0;
  std::string message = "Preparing your files";
  std::optional<std::string> movie;
  std::string last_line;
  std::optional<std::string> error;
  std::optional<ParsedFailureLine> failure;
  SkippedCounts unsupported;
  long long total_files = 0;
  long long files_done = 0;
  std::map<std::string, double> partial;
  long long clips_done = 0;
  long long clips_total = 0;

 private:
  void enter(RunStage entered, std::string status);
};

}  // namespace cinevola
