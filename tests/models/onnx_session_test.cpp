/*
 * Checks OnnxSession, which opens a model file, checks that the model's input and output carry the
 * two names it is given, and then runs a flat buffer of values with a shape to get a FloatTensor
 * back. The model used here doubles every value it receives. Construction problems (a file that
 * does not parse, a missing file, or names that do not match) are reported as MODEL_UNAVAILABLE. A
 * session that opened but is given input it cannot take fails later, in run, as ANALYSIS_FAILED.
 * failure_of turns a thrown failure into its code and can also capture its message.
 */
#include "models/onnx_session.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/failure.hpp"
#include "engine_failure.hpp"
#include "temp_folder.hpp"

namespace cinevola {
namespace {

// The model names its input 'x' and its output 'y' and doubles each value, as the checks below
// show.
const std::filesystem::path ECHO_SCALE =
    std::filesystem::path(CINEVOLA_STANDIN_MODELS_DIR) / "echo_scale.onnx";

TEST(OnnxSession, RunsTheModelOnItsNamedInputAndOutput) {
  // No thread count, a count of zero and a count of two must all give the same result.
  for (const std::optional<int> threads :
       {std::optional<int>(), std::optional<int>(0), std::optional<int>(2)}) {
    const OnnxSession session(ECHO_SCALE, {"x", "y"}, threads);
    const std::vector<float> input = {1.0F, -2.5F, 3.0F, 0.0F, 4.0F, 8.0F};
    // Six values with shape {2, 3} form two rows of three, so row(1) holds the doubled inputs 0, 4
    // and 8, which are 0, 8 and 16.
    const FloatTensor output = session.run(input, {2, 3});
    EXPECT_EQ(output.shape, (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(output.values, (std::vector<float>{2.0F, -5.0F, 6.0F, 0.0F, 8.0F, 16.0F}));
    EXPECT_EQ(output.rows(), 2U);
    EXPECT_EQ(std::vector<float>(output.row(1).begin(), output.row(1).end()),
              (std::vector<float>{0.0F, 8.0F, 16.0F}));
  }
}

// The message names the file by its file name only, not by its full path.
TEST(OnnxSession, AModelThatCannotBeUsedIsUnavailable) {
  TempFolder folder;
  const std::filesystem::path damaged = folder.path() / "damaged.onnx";
  std::ofstream(damaged) << "not a model";
  std::string message;
  EXPECT_EQ(failure_of(
                [&] {
                  OnnxSession(damaged, {"x", "y"}, std::nullopt);
                },
                &message),
            FailureCode::MODEL_UNAVAILABLE);
  EXPECT_NE(message.find("The model damaged.onnx cannot be used"), std::string::npos) << message;
  EXPECT_EQ(failure_of([&] {
              OnnxSession(folder.path() / "missing.onnx", {"x", "y"}, 1);
            }),
            FailureCode::MODEL_UNAVAILABLE);

  // The expected input name comes first in the pair, and the message quotes the model's own name
  // before the expected one.
  EXPECT_EQ(failure_of(
                [&] {
                  OnnxSession(ECHO_SCALE, {"waveform", "y"}, 1);
                },
                &message),
            FailureCode::MODEL_UNAVAILABLE);
  EXPECT_NE(message.find("it takes 'x' where 'waveform' is expected"), std::string::npos)
      << message;
  EXPECT_EQ(failure_of(
                [&] {
                  OnnxSession(ECHO_SCALE, {"x", "output_0"}, 1);
                },
                &message),
            FailureCode::MODEL_UNAVAILABLE);
  EXPECT_NE(message.find("it gives 'y' where 'output_0' is expected"), std::string::npos)
      << message;
}

// The session opens without trouble, so integer values given to a model that takes floats fail at
// run time with ANALYSIS_FAILED rather than MODEL_UNAVAILABLE.
TEST(OnnxSession, AnInputOfTheWrongTypeFailsTheAnalysis) {
  const OnnxSession session(ECHO_SCALE, {"x", "y"}, 1);
  const std::vector<std::int64_t> ids = {1, 2, 3};
  EXPECT_EQ(failure_of([&] { session.run(ids, {3}); }), FailureCode::ANALYSIS_FAILED);
}

}  // namespace
}  // namespace cinevola
