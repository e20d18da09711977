/*
 * Tests PipelineProgress, which reads the engine's output through feed, one line at a time. It
 * tracks a stage, a bar fraction from 0 to 1, a message for the user, and details such as file
 * counts, partial file shares, clip totals, skipped types, the film path and the engine's error.
 * fed builds a progress from a list of lines, and LinesCase pairs such a list with the stage,
 * fraction and message expected after it. fail() ends a run, taking its code from a Failure line
 * fed earlier or from its argument.
 */
#include "app/app_progress.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace cinevola {
namespace {

PipelineProgress fed(const std::vector<std::string>& lines) {
  PipelineProgress progress;
  for (const std::string& line : lines) progress.feed(line);
  return progress;
}

struct LinesCase {
  std::vector<std::string> lines;
  RunStage stage;
  double fraction;
  std::string message;
};

TEST(PipelineProgress, LinesMoveTheStageTheBarAndTheMessage) {
  // Analysis fills the bar from 0.03 to 0.45 by files done plus partial shares: 4 files with
  // beach.mp4 at 0.5 give 0.03 + 0.42 × 0.5 / 4 = 0.0825. Rendering fills it from 0.5 to 0.99, so
  // clip 3 of 10 gives 0.5 + 0.49 × 0.3 = 0.647. A later Probed line can move the stage back to
  // analysing while the bar stays at 0.5.
  const std::vector<LinesCase> cases = {
      {{}, RunStage::reading, 0.0, "Preparing your files"},
      {{"Probed 40 files"}, RunStage::analysing, 0.03, "Processing your files on this computer"},
      {{"Probed 4 files", "Progress beach.mp4 0.5"},
       RunStage::analysing,
       0.0825,
       "Processing your files on this computer"},
      {{"Probed 4 files", "Progress beach.mp4 0.5", "[1/4] Analysed beach.mp4"},
       RunStage::analysing,
       0.135,
       "Processing your files on this computer"},
      // The partial share of a file is replaced by a whole file when it is analysed.
      {{"Probed 2 files", "Progress a b.mp4 0.5", "Progress c.mp4 0.25", "[1/2] Analysed a b.mp4"},
       RunStage::analysing,
       0.03 + 0.42 * 1.25 / 2,
       "Processing your files on this computer"},
      {{"Probed 1 files", "Analysing beats of x.m4a ..."},
       RunStage::choosing,
       0.45,
       "Preparing the music"},
      {{"Memory map: /x/memory_map.json"}, RunStage::choosing, 0.45, "Selecting the best moments"},
      {{"Movie plan: /x/movie_plan_film.json (42 clips, about 900s)"},
       RunStage::cutting,
       0.5,
       "Assembling the film"},
      {{"Rendered and validated 3/10: a.mp4"},
       RunStage::cutting,
       0.5 + 0.49 * 0.3,
       "Assembling the film: clip 3 of 10"},
      {{"Rendered and validated 10/10: a.mp4"}, RunStage::cutting, 0.99, "Finishing the film"},
      {{"Rendered and validated 3/10: a.mp4", "Movie: /x/film.mp4"},
       RunStage::finished,
       1.0,
       "Your film is ready"},
      // Never backwards: fewer files done later leaves the bar where it was.
      {{"Probed 2 files", "[2/2] Analysed b.mp4", "[1/2] Analysed a.mp4"},
       RunStage::analysing,
       0.45,
       "Processing your files on this computer"},
      {{"Movie plan: /x/p.json (4 clips, about 9s)", "Probed 4 files"},
       RunStage::analysing,
       0.5,
       "Processing your files on this computer"},
      // Lines that match no rule, or nearly match one, change nothing.
      {{"Probed many files", "Progress x.mp4 .", "Analysing 3 files with 2 processes",
        "  Movie plan: no clips", "Rendered and validated 99999999999999999999/1"},
       RunStage::reading,
       0.0,
       "Preparing your files"},
  };
  for (const LinesCase& c : cases) {
    const PipelineProgress progress = fed(c.lines);
    // The cases have no names, so the last line fed identifies a failing one.
    const std::string context = c.lines.empty() ? "(no lines)" : c.lines.back();
    EXPECT_EQ(progress.stage, c.stage) << context;
    // DOUBLE_EQ allows for rounding in the computed fractions such as 0.03 + 0.42 × 1.25 / 2.
    EXPECT_DOUBLE_EQ(progress.fraction, c.fraction) << context;
    EXPECT_EQ(progress.message, c.message) << context;
  }
}

TEST(PipelineProgress, ReadsNamesNumbersAndTheFilm) {
  // Spaces around a line are ignored, and a file name may hold spaces because the share is the
  // last word.
  PipelineProgress progress =
      fed({"  Probed 4 files  ", "Progress my beach day.mp4 0.75", "Progress other.mp4 0.5",
           "[1/4] Analysed other.mp4", "Movie plan: /x/movie_plan_film.json (42 clips, about 9s)"});
  // other.mp4 leaves partial once it is analysed, so only the unfinished file remains.
  EXPECT_EQ(progress.partial, (std::map<std::string, double>{{"my beach day.mp4", 0.75}}));
  EXPECT_EQ(progress.files_done, 1);
  EXPECT_EQ(progress.total_files, 4);
  EXPECT_EQ(progress.clips_total, 42);
  // Everything after "Movie: " is the path, colons and spaces included.
  progress.feed("Movie: /home/me/Videos/Cinevola/My film: the best.mp4");
  EXPECT_EQ(progress.movie, "/home/me/Videos/Cinevola/My film: the best.mp4");
}

TEST(PipelineProgress, WarningsAndEmptyLinesAreIgnoredEntirely) {
  // A line starting with "[ WARN" and a blank line leave last_line at the previous line.
  PipelineProgress progress = fed({"something said", "[ WARN:0@1.2] global loader", "   "});
  EXPECT_EQ(progress.last_line, "something said");
  progress.feed("Probed 2 files");
  EXPECT_EQ(progress.last_line, "Probed 2 files");
}

TEST(PipelineProgress, KeepsUnsupportedCountsAndTheEnginesError) {
  const PipelineProgress progress =
      fed({"Skipped files of unsupported types: .heic=120 .cr2=3",
           "Pipeline error: Missing command(s): ffmpeg: install it  "});
  // An error line keeps its text after the prefix without trailing spaces and sets no failure.
  EXPECT_EQ(progress.unsupported, (SkippedCounts{{".cr2", 3}, {".heic", 120}}));
  EXPECT_EQ(progress.error, "Missing command(s): ffmpeg: install it");
  EXPECT_FALSE(progress.failure);
}

TEST(PipelineProgress, FailUsesTheFailureLineOrTheCodeGiven) {
  PipelineProgress engine_said = fed({"Probed 2 files", "Movie plan: /x/p.json (3 clips, about 9s)",
                                      "Failure: code=disk_full stage=render"});
  // A Failure line is only stored; the stage still follows the Movie plan line.
  EXPECT_EQ(engine_said.stage, RunStage::cutting) << "the line alone ends nothing";
  const double fraction = engine_said.fraction;
  // Without an argument, fail() uses the stored code and stage, and it leaves the bar where it
  // was.
  engine_said.fail();
  EXPECT_EQ(engine_said.stage, RunStage::failed);
  EXPECT_EQ(engine_said.failure, (ParsedFailureLine{FailureCode::DISK_FULL, "render"}));
  EXPECT_EQ(engine_said.message, user_message(FailureCode::DISK_FULL));
  EXPECT_EQ(engine_said.fraction, fraction);

  PipelineProgress stalled = fed({"Probed 2 files"});
  stalled.fail(FailureCode::STALLED);
  // With no Failure line the stage is taken from the run's stage: analysing maps to "map".
  EXPECT_EQ(stalled.failure, (ParsedFailureLine{FailureCode::STALLED, "map"}));
  EXPECT_TRUE(stalled.message.ends_with("(stalled)")) << stalled.message;

  PipelineProgress before_start;
  before_start.fail(FailureCode::DISK_LOW);
  // Before any line the stage is "prepare".
  EXPECT_EQ(before_start.failure, (ParsedFailureLine{FailureCode::DISK_LOW, "prepare"}));
}

TEST(PipelineProgress, UntrustedFailureLinesAreOrdinaryLines) {
  // An unknown code or an unknown stage makes the line ordinary text.
  for (const std::string line :
       {"Failure: code=bad_luck stage=render", "Failure: code=disk_full stage=upload"}) {
    const PipelineProgress progress = fed({line});
    EXPECT_FALSE(progress.failure) << line;
    EXPECT_EQ(progress.last_line, line);
  }
}

}  // namespace
}  // namespace cinevola
