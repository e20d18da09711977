// Runs of the real engine, and of one that stalls, through the app's run control.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "app/launcher.hpp"
#include "base/files.hpp"
#include "run_fixtures.hpp"
#include "temp_folder.hpp"

namespace cinevola {
namespace {

namespace fs = std::filesystem;

// Runs use the engine built into CINEVOLA_BIN_DIR, which also serves as the data folder.
RunSettings test_settings(const fs::path& output_base) {
  RunSettings settings;
  settings.program = fs::path(CINEVOLA_BIN_DIR) / "cinevola";
  settings.data_folder = CINEVOLA_BIN_DIR;
  settings.output_base = output_base;
  return settings;
}

class RunControl : public ::testing::Test {
 protected:
  // One TempFolder and one set of run folders serve every test in the suite. The heap-held folder
  // lives until TearDownTestSuite deletes it.
  static void SetUpTestSuite() {
    root_ = new TempFolder();
    folders_ = make_run_folders(root_->path());
  }
  static void TearDownTestSuite() { delete root_; }

  static inline TempFolder* root_ = nullptr;
  static inline RunFolders folders_;
};
using RunControlMedia = RunControl;

// A folder without footage or music is refused without clearing the earlier choice, and ready()
// needs both.
TEST_F(RunControlMedia, FoldersWithoutFootageOrMusicKeepTheEarlierChoice) {
  App app(test_settings(root_->path() / "out"));
  EXPECT_FALSE(app.ready());
  EXPECT_FALSE(app.choose_footage(folders_.music));
  EXPECT_TRUE(app.choose_footage(folders_.footage));
  EXPECT_FALSE(app.choose_footage(folders_.music));
  EXPECT_EQ(app.footage(), folders_.footage);
  EXPECT_FALSE(app.choose_music(folders_.footage));
  EXPECT_FALSE(app.ready());
  EXPECT_TRUE(app.choose_music(folders_.music));
  EXPECT_EQ(app.tracks().size(), 1u);
  EXPECT_TRUE(app.ready());
}

TEST_F(RunControlMedia, AnEngineKilledFromOutsideEndsAsCrashed) {
  TempFolder out;
  App app(test_settings(out.path()));
  app.choose_footage(folders_.footage);
  app.choose_music(folders_.music);
  app.start();
  ASSERT_TRUE(app.running()) << app.status_text();
  EXPECT_FALSE(app.ready());
  // The wait lasts until the stage leaves reading, so the engine has already printed its file
  // count before it is killed.
  ASSERT_TRUE(wait_until([&] { return app.progress().stage != RunStage::reading; },
                         [&] { app.poll(); }, std::chrono::seconds(60)));
  ::kill(static_cast<pid_t>(*app.engine_pid()), SIGKILL);
  ASSERT_TRUE(
      wait_until([&] { return !app.running(); }, [&] { app.poll(); }, std::chrono::seconds(60)));
  EXPECT_EQ(app.progress().stage, RunStage::failed);
  EXPECT_EQ(app.progress().failure->code, FailureCode::CRASHED);
  EXPECT_EQ(app.status_text(), user_message(FailureCode::CRASHED));
  const Json stats = read_json_file(app.output_folder() / "run_stats.json");
  EXPECT_EQ(stats["finished"], false);
  // A child killed by a signal is recorded as minus that signal's number.
  EXPECT_EQ(stats["return_code"], -SIGKILL);
  EXPECT_EQ(stats["failure"]["code"], "crashed");
  EXPECT_EQ(stats["music_tracks_given"], 1);
  const std::string log = read_file(app.output_folder() / "app.log");
  EXPECT_NE(log.find("Probed 2 files\n"), std::string::npos) << log;
  EXPECT_TRUE(app.ready()) << "a new run can start at once";
}

// The stalling script with short timings makes the watch report busy after quiet_seconds, then
// stop the run after stall_seconds.
TEST_F(RunControlMedia, AStalledRunIsStoppedByTheWatchEvenWhenItIgnoresSigterm) {
  TempFolder out;
  RunSettings settings = test_settings(out.path());
  settings.program = fs::path(CINEVOLA_SOURCE_DIR) / "tests/app/stalling_engine.sh";
  settings.watch_interval_seconds = 0.2;
  settings.quiet_seconds = 0.5;
  settings.stall_seconds = 1.5;
  App app(settings);
  app.choose_footage(folders_.footage);
  app.choose_music(folders_.music);
  app.start();
  ASSERT_TRUE(app.running());
  bool busy_seen = false;
  ASSERT_TRUE(wait_until([&] { return !app.running(); },
                         [&] {
                           app.poll();
                           // The busy text is checked only while running, because the text
                           // switches to the stalled message once the run ends.
                           if (app.running() && app.watch_state() == WatchState::busy) {
                             busy_seen =
                                 busy_seen ||
                                 app.status_text() ==
                                     "Processing your files on this computer\nStill working: a "
                                     "large file is taking a while.";
                           }
                         },
                         std::chrono::seconds(30)));
  EXPECT_TRUE(busy_seen);
  EXPECT_EQ(app.progress().failure, (ParsedFailureLine{FailureCode::STALLED, Stage::MAP}));
  EXPECT_EQ(app.status_text(), user_message(FailureCode::STALLED));
  const Json stats = read_json_file(app.output_folder() / "run_stats.json");
  EXPECT_EQ(stats["failure"]["code"], "stalled");
  EXPECT_EQ(stats["failure"]["stage"], "map");
  EXPECT_EQ(stats["watch"]["stalled"], true);
  EXPECT_EQ(stats["watch"]["process_information"], true);
  // The recorded SIGKILL shows the watch went on to kill after SIGTERM was ignored.
  EXPECT_EQ(stats["return_code"], -SIGKILL) << "killed when it did not end on SIGTERM";
  EXPECT_TRUE(stats["stage_seconds"].contains("analysing"));
}

// A missing program fails the run at start with SOURCE_MISSING, leaves no child running and allows
// a new start.
TEST_F(RunControlMedia, AProgramThatCannotStartFailsTheRunWithoutAChild) {
  TempFolder out;
  RunSettings settings = test_settings(out.path());
  settings.program = out.path() / "no-such-engine";
  App app(settings);
  app.choose_footage(folders_.footage);
  app.choose_music(folders_.music);
  app.start();
  EXPECT_FALSE(app.running());
  EXPECT_EQ(app.progress().stage, RunStage::failed);
  EXPECT_EQ(app.progress().failure->code, FailureCode::SOURCE_MISSING);
  EXPECT_TRUE(app.ready());
}

}  // namespace
}  // namespace cinevola
