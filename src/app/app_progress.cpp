/*
 * Turns the engine's printed lines into the state of a PipelineProgress. feed trims each line,
 * ignores blank and "[ WARN" lines, and tries the known line shapes in a fixed order, where the
 * first one that applies updates its fields and returns. Lines about files, scenes and clips call
 * enter, which sets the stage and status message and moves fraction forward inside the share of
 * the bar that bar_share gives that stage. The final "Movie:" line sets the finished state
 * directly, and fail settles the failure code, stage and user message when a run ends without a
 * film.
 */
#include "app/app_progress.hpp"

#include <algorithm>
#include <charconv>
#include <regex>

#include "base/text.hpp"

namespace cinevola {
namespace {

// Succeeds only when all of the text is a number: "12" gives 12, while "12a" or "" give none, so
// feed moves on to the later patterns.
template <typename Number>
std::optional<Number> read_number(const std::string& text) {
  Number value{};
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// match_continuous anchors the pattern at the start of the line but allows trailing text, so
// "Probed 12 files in 3 s" still matches PROBED.
bool starts_with_pattern(const std::string& line, const std::regex& pattern, std::smatch& match) {
  return std::regex_search(line, match, pattern, std::regex_constants::match_continuous);
}

// Every prefix feed passes here contains a colon, so the text returned is whatever follows that
// colon, trimmed.
std::string after_first_colon(std::string_view line) {
  return std::string(trim(line.substr(line.find(':') + 1)));
}

const std::string ANALYSING_MESSAGE = "Processing your files on this computer";

}  // namespace

std::string_view run_stage_name(RunStage stage) {
  switch (stage) {
    case RunStage::reading:
      return "reading";
    case RunStage::analysing:
      return "analysing";
    case RunStage::choosing:
      return "choosing";
    case RunStage::cutting:
      return "cutting";
    case RunStage::finished:
      return "finished";
    case RunStage::failed:
      return "failed";
  }
  // Reached only for a value outside the enumerators, which the switch covers one by one.
  return "failed";
}

std::optional<std::string_view> engine_stage_of(RunStage stage) {
  switch (stage) {
    case RunStage::reading:
      return "prepare";
    case RunStage::analysing:
      return "map";
    case RunStage::choosing:
      return "plan";
    case RunStage::cutting:
      return "render";
    default:
      return std::nullopt;
  }
}

std::optional<BarShare> bar_share(RunStage stage) {
  switch (stage) {
    case RunStage::reading:
      return BarShare{0.00, 0.03};
    case RunStage::analysing:
      return BarShare{0.03, 0.45};
    case RunStage::choosing:
      return BarShare{0.45, 0.50};
    case RunStage::cutting:
      return BarShare{0.50, 0.99};
    case RunStage::finished:
      return BarShare{1.0, 1.0};
    case RunStage::failed:
      return std::nullopt;
  }
  return std::nullopt;
}

void PipelineProgress::enter(RunStage entered, std::string status) {
  stage = entered;
  message = std::move(status);
  // inner is the progress inside the entered stage, from 0 to 1; for choosing, and for cutting
  // before a clip count, it stays 0.
  double inner = 0.0;
  if (entered == RunStage::analysing) {
    double partial_sum = 0.0;
    for (const auto& [name, part] : partial) partial_sum += part;
    // With 3 of 10 files done and two more each at 0.5, inner is (3 + 1) / 10 = 0.4, so fraction
    // becomes 0.03 + 0.42 * 0.4 = 0.198; the max with 1 keeps the divisor non-zero before any
    // probe line.
    inner = std::min(1.0, (static_cast<double>(files_done) + partial_sum) /
                              static_cast<double>(std::max<long long>(total_files, 1)));
  } else if (entered == RunStage::cutting && clips_total != 0) {
    inner = static_cast<double>(clips_done) / static_cast<double>(clips_total);
  }
  // enter is called only with analysing, choosing or cutting, each of which has a share.
  const BarShare share = *bar_share(entered);
  // The max keeps the bar from going back when a later line enters an earlier stage or reports
  // less progress.
  fraction = std::max(fraction, share.low + (share.high - share.low) * inner);
}

void PipelineProgress::feed(std::string_view raw_line) {
  static const std::regex PROBED(R"(Probed (\d+) files)");
  static const std::regex PARTIAL(R"(Progress (.+) ([0-9.]+)$)");
  static const std::regex ANALYSED(R"(\[(\d+)/(\d+)\] Analysed (.+)$)");
  static const std::regex PLANNED(R"(Movie plan: .*\((\d+) clips)");
  static const std::regex RENDERED(R"(Rendered and validated (\d+)/(\d+))");
  static const std::regex MOVIE(R"(Movie: (.+)$)");

  const std::string line(trim(raw_line));
  // last_line holds the latest line that was neither blank nor a warning.
  if (line.empty() || line.starts_with("[ WARN")) return;
  last_line = line;

  std::smatch match;
  if (starts_with_pattern(line, PROBED, match)) {
    if (const auto count = read_number<long long>(match[1])) {
      total_files = *count;
      enter(RunStage::analysing, ANALYSING_MESSAGE);
      return;
    }
  }
  if (starts_with_pattern(line, PARTIAL, match)) {
    if (const auto part = read_number<double>(match[2])) {
      // Keyed by file name, so a newer value for the same file replaces the older one.
      partial[match[1]] = *part;
      enter(RunStage::analysing, ANALYSING_MESSAGE);
      return;
    }
  }
  if (starts_with_pattern(line, ANALYSED, match)) {
    const auto done = read_number<long long>(match[1]);
    const auto total = read_number<long long>(match[2]);
    if (done && total) {
      files_done = *done;
      total_files = *total;
      // Drops the finished file's partial value so it is not counted in both files_done and
      // partial.
      partial.erase(match[3]);
      enter(RunStage::analysing, ANALYSING_MESSAGE);
      return;
    }
  }
  if (line.starts_with("Analysing beats")) {
    enter(RunStage::choosing, "Preparing the music");
    return;
  }
  if (line.starts_with("Skipped files of unsupported types:")) {
    unsupported = parse_unsupported(after_first_colon(line));
    return;
  }
  // Checked before the "Pipeline error:" and later shapes, so a recognised failure line is
  // recorded and nothing else is done with it.
  if (auto parsed = parse_failure_line(line)) {
    failure = std::move(*parsed);
    return;
  }
  if (line.starts_with("Pipeline error:")) {
    error = after_first_colon(line);
    return;
  }
  if (line.starts_with("Memory map:")) {
    enter(RunStage::choosing, "Selecting the best moments");
    return;
  }
  if (starts_with_pattern(line, PLANNED, match)) {
    if (const auto clips = read_number<long long>(match[1])) {
      clips_total = *clips;
      enter(RunStage::cutting, "Assembling the film");
      return;
    }
  }
  if (starts_with_pattern(line, RENDERED, match)) {
    const auto done = read_number<long long>(match[1]);
    const auto total = read_number<long long>(match[2]);
    if (done && total) {
      clips_done = *done;
      clips_total = *total;
      // Once clips_done reaches clips_total, e.g. 12 of 12, the message changes to the finishing
      // text.
      enter(RunStage::cutting, clips_done >= clips_total
                                   ? std::string("Finishing the film")
                                   : "Assembling the film: clip " + std::to_string(clips_done) +
                                         " of " + std::to_string(clips_total));
      return;
    }
  }
  if (starts_with_pattern(line, MOVIE, match)) {
    movie = match[1];
    // Set directly instead of through enter, because the finished share holds only 1.0.
    stage = RunStage::finished;
    fraction = 1.0;
    message = "Your film is ready";
  }
}

void PipelineProgress::fail(std::optional<FailureCode> code) {
  // The engine stage of where the run stood before failing; prepare when the stage was already
  // finished or failed.
  const std::string_view own_stage = engine_stage_of(stage).value_or("prepare");
  stage = RunStage::failed;
  // Without a code and without a failure line the engine ended without saying why.
  const FailureCode chosen = code ? *code : failure ? failure->code : FailureCode::CRASHED;
  // Keeps the failure line's stage when there is one, otherwise the run's own stage: a failure
  // while cutting without a line is recorded against "render".
  failure = ParsedFailureLine{chosen, failure ? failure->stage : std::string(own_stage)};
  message = user_message(chosen);
}

}  // namespace cinevola
