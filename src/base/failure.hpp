#pragma once

// The closed set of failure codes, the errors that carry them, and the failure line that
// ends a failed run.

#include <array>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace cinevola {

enum class FailureCode {
  TOOL_MISSING,
  INPUT_MISSING,
  NO_MEDIA,
  MODEL_UNAVAILABLE,
  ANALYSIS_FAILED,
  MUSIC_UNUSABLE,
  PLAN_FAILED,
  PLAN_INVALID,
  DOCUMENT_INVALID,
  SETTINGS_INVALID,
  RENDER_FAILED,
  RENDER_INVALID,
  SOURCE_MISSING,
  DISK_FULL,
  DISK_LOW,
  ACCESS_DENIED,
  OUT_OF_MEMORY,
  IO_ERROR,
  CRASHED,
  STALLED,
  UNEXPECTED,
};

inline constexpr std::array ALL_FAILURE_CODES = {
    FailureCode::TOOL_MISSING,      FailureCode::INPUT_MISSING,   FailureCode::NO_MEDIA,
    FailureCode::MODEL_UNAVAILABLE, FailureCode::ANALYSIS_FAILED, FailureCode::MUSIC_UNUSABLE,
    FailureCode::PLAN_FAILED,       FailureCode::PLAN_INVALID,    FailureCode::DOCUMENT_INVALID,
    FailureCode::SETTINGS_INVALID,  FailureCode::RENDER_FAILED,   FailureCode::RENDER_INVALID,
    FailureCode::SOURCE_MISSING,    FailureCode::DISK_FULL,       FailureCode::DISK_LOW,
    FailureCode::ACCESS_DENIED,     FailureCode::OUT_OF_MEMORY,   FailureCode::IO_ERROR,
    FailureCode::CRASHED,           FailureCode::STALLED,         FailureCode::UNEXPECTED,
};

// The stages of a run, in run order; a failure line is only trusted with one of these.
inline constexpr std::array<std::string_view, 4> STAGES = {"prepare", "map", "plan", "render"};

// The code's lower-case value, as the failure line carries it ("disk_full").
std::string_view failure_code_value(FailureCode code);
std::optional<FailureCode> failure_code_from_value(std::string_view value);

// The program's error that carries a failure code chosen where the failure was detected.
class EngineFailure : public std::runtime_error {
 public:
  EngineFailure(FailureCode code, const std::string& message)
      : std::runtime_error(message), code_(code) {}
  FailureCode code() const { return code_; }

 private:
  FailureCode code_;
};

// An invalid value: the general kind of bad settings and documents. Kinds that need a failure
// code of their own (ContractError, RecipeError, ManifestError, PlanInvalid) name themselves in
// kind_names(), so that classification needs none of the modules that define them.
class InvalidValue : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
  // The names of this error's kind and of the kinds it derives from, most derived first.
  virtual std::vector<std::string_view> kind_names() const { return {}; }
};

// A JSON text that cannot be parsed; the message names the text's source and the position.
class JsonSyntaxError : public InvalidValue {
 public:
  using InvalidValue::InvalidValue;
};

// An external tool that ended with a non-zero exit status.
class ToolRunError : public std::runtime_error {
 public:
  ToolRunError(std::vector<std::string> arguments, long long exit_status, std::string output,
               std::string error_output);
  const std::vector<std::string>& arguments() const { return arguments_; }
  // The exit code, or the negated signal number when a signal ended the tool.
  long long exit_status() const { return exit_status_; }
  const std::string& output() const { return output_; }
  const std::string& error_output() const { return error_output_; }

 private:
  std::vector<std::string> arguments_;
  long long exit_status_;
  std::string output_;
  std::string error_output_;
};

// The failure code of any error; the first matching rule decides.
FailureCode classify(const std::exception& error);
// The same for an error in flight, including ones that are not std::exception.
FailureCode classify(const std::exception_ptr& error);

// The code of a failed FFmpeg or ffprobe run, from its error output and exit status.
FailureCode ffmpeg_failure(std::string_view error_output, long long exit_status);
FailureCode ffmpeg_failure(const ToolRunError& run);

std::string failure_line(FailureCode code, std::string_view stage);

struct ParsedFailureLine {
  FailureCode code;
  std::string stage;
  bool operator==(const ParsedFailureLine&) const = default;
};
std::optional<ParsedFailureLine> parse_failure_line(std::string_view line);

// The sentence shown to the user, followed by the code's value in parentheses.
std::string user_message(FailureCode code);

}  // namespace cinevola
