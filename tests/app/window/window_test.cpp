// The window on Qt's offscreen platform: clicks with QTest, the folder dialog replaced, and runs
// of the real engine.

#include "app/window/window.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <deque>

#include "app/run_fixtures.hpp"
#include "app/watchdog.hpp"
#include "app/window_text.hpp"
#include "base/files.hpp"
#include "base/json_io.hpp"
#include "temp_folder.hpp"

namespace cinevola {
namespace {

namespace fs = std::filesystem;

// Made once and never destroyed: Qt's own globals may be gone by the time statics end.
QApplication& application() {
  // The statics outlive the application object, which keeps pointers to argc and argv.
  static int argc = 1;
  static char name[] = "window_tests";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Created on the first call only; the platform variable must be set before this line, since
  // later calls never rebuild the application.
  static QApplication* instance = new QApplication(argc, argv);
  return *instance;
}

// Answers the folder dialogs in turn from a list (an empty optional cancels) and notes their
// titles.
struct ScriptedDialog {
  // Consumed from the front, one answer per dialog opened.
  std::deque<std::optional<fs::path>> answers;
  std::vector<QString> titles;

  // The returned function captures `this`, so the ScriptedDialog must outlive the window that uses
  // it.
  FolderDialog dialog() {
    return [this](QWidget*, const QString& title) {
      titles.push_back(title);
      std::optional<fs::path> answer = answers.front();
      answers.pop_front();
      return answer;
    };
  }
};

// Fixture shared by every window test: one set of media and one small config per suite, and a
// fresh output folder per test.
class Window : public ::testing::Test {
 protected:
  // Building footage and music runs FFmpeg, so it is done once for the suite; root_ lives until
  // TearDownTestSuite.
  static void SetUpTestSuite() {
    application();
    root_ = new TempFolder();
    folders_ = make_run_folders(root_->path());
    // The app's own settings file with a small, fast film, so that a whole run stays short.
    Json config = read_json_file(fs::path(CINEVOLA_BIN_DIR) / "promo_config.json");
    config["render"]["width"] = 640;
    config["render"]["height"] = 360;
    config["render"]["preset"] = "ultrafast";
    fs::create_directories(root_->path() / "data");
    write_json_file(root_->path() / "data" / "promo_config.json", config, JSON_DOCUMENT);
  }
  static void TearDownTestSuite() { delete root_; }

  // Starts from a default RunSettings, then points it at the built engine, the shared small config
  // and this test's own output folder.
  RunSettings settings() const {
    RunSettings settings;
    settings.program = fs::path(CINEVOLA_BIN_DIR) / "cinevola";
    settings.data_folder = root_->path() / "data";
    settings.output_base = output_.path();
    return settings;
  }

  static void click(AppWindow& window, WindowButton button) {
    QTest::mouseClick(&window, Qt::LeftButton, {}, AppWindow::centre_of(button).toPoint());
  }
  // The colour painted at an offset from a button's centre, clear of its text.
  static QColor fill_of(AppWindow& window, WindowButton button) {
    const QImage image = window.grab().toImage();
    // 42 pixels below the centre is used as a point clear of the button's label, so the colour
    // read is the fill.
    return image.pixelColor((AppWindow::centre_of(button) + QPointF(0, 42)).toPoint());
  }
  static bool run_until(const std::function<bool()>& done, int seconds) {
    return wait_until(
        done, [] { QApplication::processEvents(QEventLoop::AllEvents, 20); },
        std::chrono::seconds(seconds));
  }

  TempFolder output_;
  static inline TempFolder* root_ = nullptr;
  static inline RunFolders folders_;
};
using WindowMedia = Window;

TEST_F(WindowMedia, ButtonsSitOnAnEquilateralTriangle) {
  const PinLayout layout = pin_layout();
  // Run sits midway between the other two: (220.74 + 392.26) / 2 = 306.5, checked exactly below.
  EXPECT_NEAR(layout.video.x(), 220.74, 0.005);
  EXPECT_NEAR(layout.music.x(), 392.26, 0.005);
  EXPECT_NEAR(layout.run.y(), 373.53, 0.005);
  EXPECT_EQ(layout.run.x(), 306.5);
}

TEST_F(WindowMedia, BarFillsTheNearestSegmentCountWithHalvesToEven) {
  // With 53 segments: 0.5 × 53 = 26.5 rounds to the even 26, 0.03 × 53 = 1.59 gives 2, and 0.99 ×
  // 53 = 52.47 gives 52.
  const std::vector<std::pair<double, int>> cases = {
      {0.0, 0}, {0.5, 26}, {0.03, 2}, {0.99, 52}, {1.0, 53}};
  for (const auto& [fraction, segments] : cases) {
    EXPECT_EQ(filled_segments(fraction), segments) << fraction;
  }
}

TEST_F(WindowMedia, FoldersAreChosenStepByStep) {
  TempFolder empty;
  ScriptedDialog dialogs;
  // In order: an empty folder that the video button rejects, the footage it accepts, a cancelled
  // music dialog, the footage offered as music and rejected, and finally the music.
  dialogs.answers = {empty.path(), folders_.footage, std::nullopt, folders_.footage,
                     folders_.music};
  AppWindow window(settings(), dialogs.dialog());
  window.open();
  EXPECT_EQ(window.status(), "Browse for your video and your music, then press Run.");
  EXPECT_EQ(fill_of(window, WindowButton::run), QColor(TRACK));
  EXPECT_EQ(fill_of(window, WindowButton::video), QColor(DISC));

  click(window, WindowButton::run);
  EXPECT_TRUE(dialogs.titles.empty()) << "Run does nothing before both folders are chosen";

  click(window, WindowButton::video);
  EXPECT_EQ(window.status(),
            "No supported videos or photos were found in that folder. Please choose another one.");
  click(window, WindowButton::video);
  EXPECT_EQ(window.status(), "Now browse for the folder with your music.");
  EXPECT_EQ(fill_of(window, WindowButton::video), QColor(TRACK));
  click(window, WindowButton::music);  // cancelled
  EXPECT_EQ(window.status(), "Now browse for the folder with your music.");
  EXPECT_FALSE(window.app().music_folder());
  click(window, WindowButton::music);
  EXPECT_EQ(window.status(),
            "No music files (mp3, m4a, wav, flac) were found in that folder. Please choose "
            "another one.");
  EXPECT_EQ(window.app().footage(), folders_.footage);
  // Only four titles so far: the Run click opened no dialog, and the last music answer is still
  // queued.
  EXPECT_EQ(dialogs.titles,
            (std::vector<QString>{
                "Choose the folder with your video", "Choose the folder with your video",
                "Choose the folder with your music", "Choose the folder with your music"}));
  click(window, WindowButton::music);
  EXPECT_EQ(window.status(), "Ready. Press Run to make your film.");
  EXPECT_EQ(fill_of(window, WindowButton::run), QColor(GOLD));
  QTest::mouseMove(&window, AppWindow::centre_of(WindowButton::run).toPoint());
  EXPECT_EQ(window.hovered(), WindowButton::run);
  EXPECT_EQ(fill_of(window, WindowButton::run), QColor(GOLD_LIGHT));
}

TEST_F(WindowMedia, ClickingRunMakesTheFilm) {
  ScriptedDialog dialogs;
  dialogs.answers = {folders_.footage, folders_.music};
  AppWindow window(settings(), dialogs.dialog());
  window.open();
  click(window, WindowButton::video);
  click(window, WindowButton::music);
  click(window, WindowButton::run);
  // Shows the status text if the run did not start.
  ASSERT_TRUE(window.app().running()) << window.status().toStdString();
  EXPECT_EQ(fill_of(window, WindowButton::video), QColor(DISC)) << "greyed while running";
  // A spare answer is queued so that a dialog opened by mistake would be recorded in titles, not
  // fail on an empty deque.
  dialogs.answers = {folders_.music};
  click(window, WindowButton::video);
  EXPECT_EQ(dialogs.titles.size(), 2u) << "browsing does nothing during a run";

  // The highest bar count seen during the run; it proves the bar moved before the end, when it is
  // full anyway.
  int most_filled = 0;
  ASSERT_TRUE(run_until(
      [&] {
        if (window.app().running()) {
          most_filled = std::max(most_filled, window.filled_segments());
          EXPECT_TRUE(window.percent().contains("%   ·   ")) << window.percent().toStdString();
        }
        return !window.app().running();
      },
      300));
  const fs::path output = window.app().output_folder();
  EXPECT_GT(most_filled, 0) << "the bar moved during the run";
  // The status shows the output path shortened to 33 characters; on failure the engine's log is
  // printed.
  const std::string saved = "Your film is ready.\nSaved in " + short_path(output, 33);
  EXPECT_EQ(window.status().toStdString(), saved) << read_file(output / "app.log");
  EXPECT_TRUE(window.percent().startsWith("100%   ·   "));
  EXPECT_EQ(window.filled_segments(), SEGMENTS);
  EXPECT_TRUE(fs::exists(output / "film.mp4"));
  EXPECT_EQ(fill_of(window, WindowButton::run), QColor(GOLD)) << "ready for another run";

  const std::string statistics = read_file(output / "run_stats.json");
  EXPECT_FALSE(statistics.ends_with('\n'));
  // The statistics must hold no paths and no names from the footage: the folder "Summer trip", the
  // track "escape.m4a", the clip "beach.mp4".
  for (const std::string& revealing :
       {root_->path().string(), output_.path().string(), std::string("Summer"),
        std::string("escape"), std::string("beach")}) {
    EXPECT_EQ(statistics.find(revealing), std::string::npos) << revealing;
  }
  const Json stats = parse_json(statistics);
  EXPECT_EQ(stats["finished"], true);
  EXPECT_EQ(stats["return_code"], 0);
  EXPECT_EQ(stats["failure"], nullptr);
  EXPECT_EQ(stats["footage"]["video_count"], 2);
  EXPECT_GE(stats["film"]["clips"], 1);
  EXPECT_TRUE(stats["stage_seconds"].contains("cutting"));
  // The first and last positions are equal only when "Movie: " appears at most once in the log.
  EXPECT_EQ(read_file(output / "app.log").find("Movie: "),
            read_file(output / "app.log").rfind("Movie: "));
}

TEST_F(WindowMedia, ClosingDuringARunLeavesNoProcessOfTheRun) {
  ScriptedDialog dialogs;
  dialogs.answers = {folders_.footage, folders_.music};
  AppWindow window(settings(), dialogs.dialog());
  window.open();
  click(window, WindowButton::video);
  click(window, WindowButton::music);
  click(window, WindowButton::run);
  ASSERT_TRUE(window.app().running());
  // The engine's id, read while the run is active; its process tree is watched below.
  const long long engine = *window.app().engine_pid();
  // Close once the engine has started a program of its own (FFmpeg or ffprobe).
  std::set<long long> run_processes;
  ASSERT_TRUE(run_until(
      [&] {
        const auto activity = process_activity(engine);
        // More than one id means the engine has a child of its own; that set is kept so it can be
        // checked after closing.
        if (activity && activity->ids.size() > 1) run_processes = activity->ids;
        return !run_processes.empty() || !window.app().running();
      },
      120));
  ASSERT_FALSE(run_processes.empty()) << "the run ended before it could be closed";
  click(window, WindowButton::close);
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(run_until(
      [&] { return std::none_of(run_processes.begin(), run_processes.end(), process_alive); }, 20));
  EXPECT_FALSE(fs::exists(window.app().output_folder() / "run_stats.json"))
      << "a run ended by closing the app leaves no statistics";
}

}  // namespace
}  // namespace cinevola
