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
enum class Stage { PREPARE, MAP, PLAN, RENDER };
inline constexpr std::array ALL_STAGES = {Stage::PREPARE, Stage::MAP, Stage::PLAN, Stage::RENDER};

// The stage's name, as the failure line carries it ("map").
std::string_view stage_name(Stage stage);
std::optional<Stage> stage_from_name(std::string_view name);

// The code's lower-case value, as the failure line carries it ("disk_full").
std::string_view failure_code_value(FailureCode code);
std::optional<FailureCode> failure_code_from_value(std::string_view value);

// The program's own errors: each kind knows the failure code it ends a run with.
class CodedError {
 public:
  virtual ~CodedError() = default;
  virtual FailureCode failure_code() const = 0;
};

// The program's error that carries a failure code chosen where the failure was detected.
class EngineFailure : public std::runtime_error, public CodedError {
 public:
  EngineFailure(FailureCode code, const std::string& message)
      : std::runtime_error(message), code_(code) {}
  FailureCode code() const { return code_; }
  FailureCode failure_code() const override { return code_; }

 private:
  FailureCode code_;
};

// A step whose subsystem is not part of the program yet. Its message is "Not built yet: " and
// what is missing; the run fails as "unexpected", so nothing passes silently.
class NotBuiltYet : public std::logic_error, public CodedError {
 public:
  explicit NotBuiltYet(const std::string& missing)
      : std::logic_error("Not built yet: " + missing) {}
  FailureCode failure_code() const override { return FailureCode::UNEXPECTED; }
};

// A bad value of one setting: its dotted path and what is wrong with it ("must be at most 51").
struct SettingFault {
  std::string path;
  std::string detail;
};

// An invalid value: the general kind of bad settings and documents ("settings_invalid"); kinds
// with a code of their own override failure_code().
class InvalidValue : public std::invalid_argument, public CodedError {
 public:
  explicit InvalidValue(const std::string& message) : std::invalid_argument(message) {}
  // The message is "PATH DETAIL".
  explicit InvalidValue(SettingFault fault);
  // A message of its own about the setting.
  InvalidValue(const std::string& message, SettingFault fault);

  // The setting at fault, when the error is about one.
  const std::optional<SettingFault>& setting_fault() const { return fault_; }
  FailureCode failure_code() const override { return FailureCode::SETTINGS_INVALID; }

 private:
  std::optional<SettingFault> fault_;
};

// A JSON text that cannot be parsed; the message names the text's source and the position.
class JsonSyntaxError : public InvalidValue {
 public:
  using InvalidValue::InvalidValue;
  FailureCode failure_code() const override { return FailureCode::DOCUMENT_INVALID; }
};

// An external tool that ended with a non-zero exit status. Its code is ffmpeg_failure's, with
// `unrecognised` (the code of the stage that ran the tool) when no marker tells the cause.
class ToolRunError : public std::runtime_error, public CodedError {
 public:
  ToolRunError(std::vector<std::string> arguments, long long exit_status, std::string output,
               std::string error_output, FailureCode unrecognised);
  FailureCode failure_code() const override;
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
  FailureCode unrecognised_;
};

// The failure code of any error: a CodedError's own, else by the standard kind.
FailureCode classify(const std::exception& error);
// The same for an error in flight, including ones that are not std::exception.
FailureCode classify(const std::exception_ptr& error);

// The code of a failed FFmpeg or ffprobe run, from its error output and exit status;
// `unrecognised` when neither tells the cause.
FailureCode ffmpeg_failure(std::string_view error_output, long long exit_status,
                           FailureCode unrecognised = FailureCode::RENDER_FAILED);

std::string failure_line(FailureCode code, Stage stage);

struct ParsedFailureLine {
  FailureCode code;
  Stage stage;
  bool operator==(const ParsedFailureLine&) const = default;
};
std::optional<ParsedFailureLine> parse_failure_line(std::string_view line);

// The sentence shown to the user, followed by the code's value in parentheses.
std::string user_message(FailureCode code);

}  // namespace cinevola
