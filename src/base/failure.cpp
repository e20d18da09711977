/*
 * Keeps one table that ties each FailureCode to the lower-case value written in failure lines and
 * to the sentence shown to the user, and turns any exception into one of those codes. classify
 * asks a CodedError for its own code first and otherwise goes by the standard exception kind,
 * mapping operating-system error numbers and reading FFmpeg error text through ffmpeg_failure.
 * failure_line and parse_failure_line write and read "Failure: code=VALUE stage=NAME", and parsing
 * only accepts values that failure_code_from_value and stage_from_name know. ToolRunError builds
 * its message once, from the command and the tail of its error output, but works out its code each
 * time it is asked.
 */
#include "base/failure.hpp"

#include <algorithm>
#include <cerrno>
#include <new>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/text.hpp"

namespace cinevola {
namespace {

// One table row: the code, its value for failure lines and the sentence the user sees for it.
struct CodeInfo {
  FailureCode code;
  std::string_view value;
  std::string_view message;
};

// Shared by the three codes for errors in the program's own plan, document and settings data,
// which the user cannot act on.
constexpr std::string_view INTERNAL_PROBLEM =
    "The program hit an internal problem. The details are in app.log.";

// Rows must stay in FailureCode declaration order, because info() indexes by the enum value and
// the static_assert below rejects a reordering at compile time. Every value is distinct, so the
// first match in failure_code_from_value is the only one.
constexpr std::array<CodeInfo, 21> CODE_TABLE = {{
    {FailureCode::TOOL_MISSING, "tool_missing",
     "A required component is missing. Please download the app again."},
    {FailureCode::INPUT_MISSING, "input_missing",
     "The footage folder cannot be found. Choose it again."},
    {FailureCode::NO_MEDIA, "no_media", "No supported videos or photos were found in that folder."},
    {FailureCode::MODEL_UNAVAILABLE, "model_unavailable",
     "A required component could not be loaded. Please download the app again."},
    {FailureCode::ANALYSIS_FAILED, "analysis_failed",
     "Your files could not be processed. The details are in app.log."},
    {FailureCode::MUSIC_UNUSABLE, "music_unusable",
     "The music could not be used. Choose a different music folder."},
    {FailureCode::PLAN_FAILED, "plan_failed",
     "There was not enough usable material to make a film."},
    {FailureCode::PLAN_INVALID, "plan_invalid", INTERNAL_PROBLEM},
    {FailureCode::DOCUMENT_INVALID, "document_invalid", INTERNAL_PROBLEM},
    {FailureCode::SETTINGS_INVALID, "settings_invalid", INTERNAL_PROBLEM},
    {FailureCode::RENDER_FAILED, "render_failed",
     "The film could not be assembled. The details are in app.log."},
    {FailureCode::RENDER_INVALID, "render_invalid",
     "The finished film did not pass its checks. The details are in app.log."},
    {FailureCode::SOURCE_MISSING, "source_missing",
     "A file disappeared while it was being processed. Keep the folders in place until it "
     "finishes."},
    {FailureCode::DISK_FULL, "disk_full", "The disk is full. Free some space and start again."},
    {FailureCode::DISK_LOW, "disk_low",
     "There is not enough free disk space (5 GB are needed). Free some space and choose the "
     "folders again."},
    {FailureCode::ACCESS_DENIED, "access_denied",
     "A file or folder could not be accessed. Check its permissions or choose another folder."},
    {FailureCode::OUT_OF_MEMORY, "out_of_memory",
     "The computer ran out of memory. Close other programs and try again."},
    {FailureCode::IO_ERROR, "io_error",
     "A file could not be read or written. Check the disk and the folders."},
    {FailureCode::CRASHED, "crashed", "The program stopped unexpectedly."},
    {FailureCode::STALLED, "stalled",
     "The program stopped making progress and was stopped. Please try again."},
    {FailureCode::UNEXPECTED, "unexpected",
     "The program hit an unexpected problem. The details are in app.log."},
}};

// True only when, for every row i, the row holds the code whose enum value is i.
constexpr bool table_follows_enum_order() {
  for (std::size_t i = 0; i < CODE_TABLE.size(); ++i) {
    if (static_cast<std::size_t>(CODE_TABLE[i].code) != i) return false;
  }
  return true;
}
static_assert(table_follows_enum_order());

// Constant-time lookup that relies on the order checked above.
const CodeInfo& info(FailureCode code) {
  return CODE_TABLE[static_cast<std::size_t>(code)];
}

// Indexed by the Stage enum value, so the names follow Stage's declaration order: PREPARE is
// "prepare" and RENDER is "render".
constexpr std::array<std::string_view, ALL_STAGES.size()> STAGE_NAMES = {"prepare", "map", "plan",
                                                                         "render"};

// Only these two categories carry error numbers such as ENOENT; a code from another category could
// share a number with an unrelated meaning, so classify leaves such errors as unexpected.
bool is_operating_system_error(const std::system_error& error) {
  const std::error_category& category = error.code().category();
  return category == std::generic_category() || category == std::system_category();
}

// EPERM also covers require_replaceable_file's refusal (operation_not_permitted), so that refusal
// reaches the user as access_denied; any number not listed becomes io_error.
FailureCode code_of_os_error(int error_number) {
  switch (error_number) {
    case ENOENT:
      return FailureCode::SOURCE_MISSING;
    case ENOSPC:
      return FailureCode::DISK_FULL;
    case EACCES:
    case EPERM:
      return FailureCode::ACCESS_DENIED;
    default:
      return FailureCode::IO_ERROR;
  }
}

// Takes a non-empty run of characters accepted by `allowed` from the front of `text`.
template <typename Allowed>
std::optional<std::string_view> take_run(std::string_view& text, Allowed allowed) {
  // On an empty run nothing is consumed, so the caller sees `text` as it was.
  std::size_t length = 0;
  while (length < text.size() && allowed(text[length])) ++length;
  if (length == 0) return std::nullopt;
  std::string_view run = text.substr(0, length);
  text.remove_prefix(length);
  return run;
}

// Consumes `literal` only when `text` begins with it; otherwise `text` is left untouched.
bool take_literal(std::string_view& text, std::string_view literal) {
  if (!text.starts_with(literal)) return false;
  text.remove_prefix(literal.size());
  return true;
}

// The end of a tool's error output is where it says what went wrong; the whole of it can be
// megabytes.
std::string tool_run_message(const std::vector<std::string>& arguments, long long exit_status,
                             const std::string& error_output) {
  constexpr std::size_t TAIL_CHARACTERS = 2000;
  // Example: arguments {"ffmpeg", "-i", ...}, status 1 and 5000 characters of error output give
  // "ffmpeg failed with exit status 1: " followed by the last 2000 trimmed characters. With no
  // arguments the name is "tool", and with blank error output the colon part is left off.
  std::string message = arguments.empty() ? std::string("tool") : arguments.front();
  message += " failed with exit status " + std::to_string(exit_status);
  std::string_view tail = trim(error_output);
  if (tail.size() > TAIL_CHARACTERS) tail = tail.substr(tail.size() - TAIL_CHARACTERS);
  if (!tail.empty()) {
    message += ": ";
    message += tail;
  }
  return message;
}

}  // namespace

std::string_view stage_name(Stage stage) {
  return STAGE_NAMES[static_cast<std::size_t>(stage)];
}

// Linear search over the stages; an unknown or differently cased name gives nullopt.
std::optional<Stage> stage_from_name(std::string_view name) {
  for (Stage stage : ALL_STAGES) {
    if (stage_name(stage) == name) return stage;
  }
  return std::nullopt;
}

InvalidValue::InvalidValue(SettingFault fault)
    : std::invalid_argument(fault.path + " " + fault.detail), fault_(std::move(fault)) {}

InvalidValue::InvalidValue(const std::string& message, SettingFault fault)
    : std::invalid_argument(message), fault_(std::move(fault)) {}

std::string_view failure_code_value(FailureCode code) {
  return info(code).value;
}

std::optional<FailureCode> failure_code_from_value(std::string_view value) {
  for (const CodeInfo& entry : CODE_TABLE) {
    if (entry.value == value) return entry.code;
  }
  return std::nullopt;
}

// As with InvalidValue, std::runtime_error is initialised first, so tool_run_message reads
// `arguments` and `error_output` before they are moved into the members.
ToolRunError::ToolRunError(std::vector<std::string> arguments, long long exit_status,
                           std::string output, std::string error_output, FailureCode unrecognised)
    : std::runtime_error(tool_run_message(arguments, exit_status, error_output)),
      arguments_(std::move(arguments)),
      exit_status_(exit_status),
      output_(std::move(output)),
      error_output_(std::move(error_output)),
      unrecognised_(unrecognised) {}

// Not cached: the error output is lower-cased and searched again on each call.
FailureCode ToolRunError::failure_code() const {
  return ffmpeg_failure(error_output_, exit_status_, unrecognised_);
}

// Order matters: JsonSyntaxError is also a std::invalid_argument, and asking CodedError first lets
// it report document_invalid. A filesystem_error from the file helpers is a std::system_error in
// the generic category, so its error number decides the code; ENOSPC, for example, gives
// disk_full.
FailureCode classify(const std::exception& error) {
  if (auto* coded = dynamic_cast<const CodedError*>(&error)) return coded->failure_code();
  if (dynamic_cast<const std::bad_alloc*>(&error)) return FailureCode::OUT_OF_MEMORY;
  // An nlohmann parse error that did not pass through parse_json, which converts its own.
  if (dynamic_cast<const nlohmann::json::parse_error*>(&error)) {
    return FailureCode::DOCUMENT_INVALID;
  }
  if (auto* system = dynamic_cast<const std::system_error*>(&error)) {
    if (is_operating_system_error(*system)) return code_of_os_error(system->code().value());
  }
  return FailureCode::UNEXPECTED;
}

// Rethrowing recovers the dynamic type; anything that is not a std::exception, such as a thrown
// int, is unexpected.
FailureCode classify(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    return classify(caught);
  } catch (...) {
    return FailureCode::UNEXPECTED;
  }
}

FailureCode ffmpeg_failure(std::string_view error_output, long long exit_status,
                           FailureCode unrecognised) {
  struct Marker {
    std::string_view text;
    FailureCode code;
  };
  // Searched in this order against the lower-cased output, and the first marker found wins, so
  // output that names both a full disk and memory trouble gives disk_full. Example:
  // "av_interleaved_write_frame(): No space left on device" gives disk_full.
  static constexpr std::array<Marker, 6> MARKERS = {{
      {"no space left on device", FailureCode::DISK_FULL},
      {"there is not enough space on the disk", FailureCode::DISK_FULL},
      {"cannot allocate memory", FailureCode::OUT_OF_MEMORY},
      {"out of memory", FailureCode::OUT_OF_MEMORY},
      {"not enough memory", FailureCode::OUT_OF_MEMORY},
      {"permission denied", FailureCode::ACCESS_DENIED},
  }};
  const std::string lowered = ascii_lower_case(error_output);
  for (const Marker& marker : MARKERS) {
    if (lowered.find(marker.text) != std::string::npos) return marker.code;
  }
  // Killed by SIGKILL (as a process library and as a shell report it), or the Windows
  // no-memory status read unsigned and signed.
  static constexpr std::array<long long, 4> OUT_OF_MEMORY_STATUSES = {-1073741801LL, -9LL,
                                                                      3221225495LL, 137LL};
  // Only reached when no marker matched, so the text takes precedence over the exit status.
  if (std::find(OUT_OF_MEMORY_STATUSES.begin(), OUT_OF_MEMORY_STATUSES.end(), exit_status) !=
      OUT_OF_MEMORY_STATUSES.end()) {
    return FailureCode::OUT_OF_MEMORY;
  }
  // The caller's fallback, render_failed by default.
  return unrecognised;
}

// Example: DISK_FULL at Stage::RENDER gives "Failure: code=disk_full stage=render", which
// parse_failure_line reads back.
std::string failure_line(FailureCode code, Stage stage) {
  std::string line = "Failure: code=";
  line += failure_code_value(code);
  line += " stage=";
  line += stage_name(stage);
  return line;
}

// Surrounding whitespace is trimmed, but inside the line spacing and case must match exactly: the
// code run takes only a-z and '_', the stage only a-z, and nothing may follow the stage. "Failure:
// code=disk_full stage=render " parses, while "Failure: code=Disk_full stage=render", a line
// ending "stage=render!" and a well-formed line with an unknown code or stage all give nullopt.
std::optional<ParsedFailureLine> parse_failure_line(std::string_view line) {
  std::string_view rest = trim(line);
  if (!take_literal(rest, "Failure: code=")) return std::nullopt;
  auto code_text = take_run(rest, [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
  if (!code_text || !take_literal(rest, " stage=")) return std::nullopt;
  auto stage = take_run(rest, [](char c) { return c >= 'a' && c <= 'z'; });
  if (!stage || !rest.empty()) return std::nullopt;
  const std::optional<Stage> known_stage = stage_from_name(*stage);
  auto code = failure_code_from_value(*code_text);
  if (!known_stage || !code) return std::nullopt;
  return ParsedFailureLine{*code, *known_stage};
}

// Example: DISK_FULL gives "The disk is full. Free some space and start again. (disk_full)".
std::string user_message(FailureCode code) {
  std::string message(info(code).message);
  message += " (";
  message += info(code).value;
  message += ")";
  return message;
}

}  // namespace cinevola
