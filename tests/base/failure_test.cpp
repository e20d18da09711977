/*
 * Tests how failures become codes and lines: classify for thrown exceptions, ffmpeg_failure for a
 * tool's error output and exit status, the failure-line writer and its strict parser,
 * user_message, and how ToolRunError shortens long error output. Each classify case throws from a
 * lambda that classify_thrown catches. Codes are compared as their text values so that a mismatch
 * prints readably.
 */
#include "base/failure.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <new>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/json_io.hpp"

namespace cinevola {
namespace {

// An invalid value with a code of its own, as the contracts' and the validator's errors have.
class DocumentFault : public InvalidValue {
 public:
  using InvalidValue::InvalidValue;
  // Overriding failure_code is what sets this kind apart from a plain InvalidValue, which the
  // cases expect to be settings_invalid.
  FailureCode failure_code() const override { return FailureCode::DOCUMENT_INVALID; }
};
// Adds no override of its own, so it must still be classified through DocumentFault's code.
class StrictDocumentFault : public DocumentFault {
 public:
  using DocumentFault::DocumentFault;
};

// Catches anything, including non-exceptions, and hands the live exception to classify. If nothing
// was thrown, it records a failure and returns UNEXPECTED.
FailureCode classify_thrown(const std::function<void()>& raise) {
  try {
    raise();
  } catch (...) {
    return classify(std::current_exception());
  }
  ADD_FAILURE() << "nothing was raised";
  return FailureCode::UNEXPECTED;
}

// Uses the generic category, so the errno value alone decides the code.
std::filesystem::filesystem_error os_error(int number) {
  return std::filesystem::filesystem_error("op", "/some/file",
                                           std::error_code(number, std::generic_category()));
}

TEST(Classify, FollowsTheRuleOrder) {
  struct Case {
    const char* what;
    std::function<void()> raise;
    FailureCode expected;
  };
  const std::vector<Case> cases = {
      {"engine failure keeps its code", [] { throw EngineFailure(FailureCode::NO_MEDIA, "none"); },
       FailureCode::NO_MEDIA},
      {"an invalid value with a code of its own is not settings_invalid",
       [] { throw DocumentFault("bad"); }, FailureCode::DOCUMENT_INVALID},
      {"a kind derived from it keeps the code", [] { throw StrictDocumentFault("bad"); },
       FailureCode::DOCUMENT_INVALID},
      {"a setting at fault",
       [] {
         // An InvalidValue that names a setting is still settings_invalid.
         throw InvalidValue(SettingFault{"render.crf", "is bad"});
       },
       FailureCode::SETTINGS_INVALID},
      {"not built yet", [] { throw NotBuiltYet("people"); }, FailureCode::UNEXPECTED},
      {"failed allocation", [] { throw std::bad_alloc(); }, FailureCode::OUT_OF_MEMORY},
      {"failed tool run",
       [] {
         // "Permission denied" in the error output outranks the code the tool run was given, which
         // yields access_denied.
         throw ToolRunError({"ffmpeg"}, 1, "", "Permission denied", FailureCode::RENDER_FAILED);
       },
       FailureCode::ACCESS_DENIED},
      {"failed render run without a marker",
       [] { throw ToolRunError({"ffmpeg"}, 1, "", "", FailureCode::RENDER_FAILED); },
       FailureCode::RENDER_FAILED},
      {"failed probe of the map stage without a marker",
       [] { throw ToolRunError({"ffprobe"}, 1, "", "", FailureCode::ANALYSIS_FAILED); },
       FailureCode::ANALYSIS_FAILED},
      {"killed probe of the map stage",
       [] { throw ToolRunError({"ffprobe"}, -9, "", "", FailureCode::ANALYSIS_FAILED); },
       FailureCode::OUT_OF_MEMORY},
      {"JSON syntax error", [] { parse_json("{\"a\": ", "test.json"); },
       FailureCode::DOCUMENT_INVALID},
      {"nlohmann parse error", [] { auto parsed = nlohmann::json::parse("[1,"); },
       FailureCode::DOCUMENT_INVALID},
      {"missing file", [] { throw os_error(ENOENT); }, FailureCode::SOURCE_MISSING},
      {"no space", [] { throw os_error(ENOSPC); }, FailureCode::DISK_FULL},
      {"refused access", [] { throw os_error(EACCES); }, FailureCode::ACCESS_DENIED},
      {"not permitted", [] { throw os_error(EPERM); }, FailureCode::ACCESS_DENIED},
      {"other OS error", [] { throw os_error(EIO); }, FailureCode::IO_ERROR},
      {"system_error from the system category",
       [] { throw std::system_error(ENOENT, std::system_category()); },
       FailureCode::SOURCE_MISSING},
      {"plain invalid value", [] { throw InvalidValue("bad setting"); },
       FailureCode::SETTINGS_INVALID},
      // Only the raising site knows what was wrong: a standard invalid argument carries no code.
      {"failed text-to-number conversion", [] { (void)std::stod("abc"); }, FailureCode::UNEXPECTED},
      {"broken precondition", [] { throw std::invalid_argument("beat times must rise"); },
       FailureCode::UNEXPECTED},
      {"plain runtime error", [] { throw std::runtime_error("gate"); }, FailureCode::UNEXPECTED},
      {"logic error", [] { throw std::logic_error("bug"); }, FailureCode::UNEXPECTED},
      {"not an exception", [] { throw 42; }, FailureCode::UNEXPECTED},
  };
  for (const Case& test : cases) {
    // Compared by value text so that a mismatch shows readable names along with the case
    // description.
    EXPECT_EQ(failure_code_value(classify_thrown(test.raise)), failure_code_value(test.expected))
        << test.what;
  }
}

TEST(FfmpegFailure, MarkersInOrderThenExitStatus) {
  struct Case {
    const char* error_output;
    long long status;
    FailureCode expected;
  };
  // Markers are checked in a fixed order, not by where they appear: the first case has "Permission
  // denied" first in the text but still yields disk_full. The exit status decides only when no
  // marker matches, as in 137 with "Permission denied", which stays access_denied.
  const std::vector<Case> cases = {
      {"x: Permission denied\nav_interleaved_write_frame(): No space left on device", 1,
       FailureCode::DISK_FULL},
      {"There is NOT enough space on the disk.", 1, FailureCode::DISK_FULL},
      {"Cannot allocate memory", 1, FailureCode::OUT_OF_MEMORY},
      {"Out of memory", 1, FailureCode::OUT_OF_MEMORY},
      {"not enough memory", 1, FailureCode::OUT_OF_MEMORY},
      {"out.mp4: Permission denied", 1, FailureCode::ACCESS_DENIED},
      {"", 137, FailureCode::OUT_OF_MEMORY},
      {"", -9, FailureCode::OUT_OF_MEMORY},
      {"", 3221225495LL, FailureCode::OUT_OF_MEMORY},
      {"", -1073741801LL, FailureCode::OUT_OF_MEMORY},
      {"Permission denied", 137, FailureCode::ACCESS_DENIED},
      {"", 1, FailureCode::RENDER_FAILED},
      {"Invalid data found when processing input", -15, FailureCode::RENDER_FAILED},
  };
  // Each case reports its error output and status if it fails.
  for (const Case& test : cases) {
    EXPECT_EQ(failure_code_value(ffmpeg_failure(test.error_output, test.status)),
              failure_code_value(test.expected))
        << test.error_output << " / " << test.status;
  }
}

TEST(FailureLine, WritesAndParsesEveryCodeAndStage) {
  // Every code paired with every stage must survive writing and parsing unchanged.
  for (FailureCode code : ALL_FAILURE_CODES) {
    for (Stage stage : ALL_STAGES) {
      const std::string line = failure_line(code, stage);
      const auto parsed = parse_failure_line(line);
      ASSERT_TRUE(parsed) << line;
      EXPECT_EQ(parsed->code, code);
      EXPECT_EQ(parsed->stage, stage);
    }
  }
  EXPECT_EQ(failure_line(FailureCode::TOOL_MISSING, Stage::PREPARE),
            "Failure: code=tool_missing stage=prepare");
}

TEST(FailureLine, ParsesOnlyExactLinesWithKnownValues) {
  // Leading and trailing blanks, including a carriage return and newline, are tolerated around an
  // otherwise exact line.
  const auto parsed = parse_failure_line("  \tFailure: code=disk_full stage=render \r\n");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->code, FailureCode::DISK_FULL);
  EXPECT_EQ(parsed->stage, Stage::RENDER);

  // Rejected, in order: an unknown stage, an unknown code, trailing text, a double space, wrong
  // letter case, an empty code, an empty stage, a prefix before "Failure:", a missing space, and
  // an empty line.
  for (const char* line : {
           "Failure: code=disk_full stage=cleanup",
           "Failure: code=full_disk stage=map",
           "Failure: code=disk_full stage=map extra",
           "Failure: code=disk_full  stage=map",
           "Failure: code=Disk_full stage=map",
           "Failure: code= stage=map",
           "Failure: code=disk_full stage=",
           "Note Failure: code=disk_full stage=map",
           "Failure:code=disk_full stage=map",
           "",
       }) {
    EXPECT_FALSE(parse_failure_line(line)) << line;
  }
}

TEST(UserMessage, EveryCodeHasItsSentenceAndValue) {
  EXPECT_EQ(user_message(FailureCode::DISK_FULL),
            "The disk is full. Free some space and start again. (disk_full)");
  for (FailureCode code : ALL_FAILURE_CODES) {
    const std::string message = user_message(code);
    EXPECT_TRUE(message.ends_with(" (" + std::string(failure_code_value(code)) + ")")) << message;
    EXPECT_GT(message.size(), failure_code_value(code).size() + 10);
  }
  // The plan and settings messages share their first 60 characters, so both begin with the same
  // sentence.
  EXPECT_EQ(user_message(FailureCode::PLAN_INVALID).substr(0, 60),
            user_message(FailureCode::SETTINGS_INVALID).substr(0, 60));
  EXPECT_EQ(failure_code_from_value("stalled"), FailureCode::STALLED);
  // Value lookup is case-sensitive.
  EXPECT_FALSE(failure_code_from_value("STALLED"));
}

TEST(ToolRunError, MessageKeepsTheEndOfALongErrorOutput) {
  const std::string noise(10000, 'x');
  // 10000 bytes of noise followed by the real reason; the message must keep the end of the output,
  // where the reason is.
  const ToolRunError error({"ffmpeg", "-i", "a.mp4"}, 1, "", noise + "\nthe real reason\n",
                           FailureCode::RENDER_FAILED);
  const std::string message = error.what();
  EXPECT_TRUE(message.starts_with("ffmpeg failed with exit status 1: ")) << message.substr(0, 80);
  EXPECT_TRUE(message.ends_with("the real reason"));
  // The message is shortened to under 2100 characters, and its trailing newline is dropped.
  EXPECT_LT(message.size(), 2100u);
  // The full error output is kept: 10000 + 17 characters for "\nthe real reason\n".
  EXPECT_EQ(error.error_output().size(), noise.size() + 17);
}

}  // namespace
}  // namespace cinevola
