// Screenshots of the real window for the documentation, taken from the display (run it under
// Xvfb: scripts/window_screenshots): idle, with both folders chosen, running, and finished.
//   window_screenshots OUTPUT_FOLDER

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <iostream>

#include "app/run_fixtures.hpp"
#include "app/window/window.hpp"
#include "base/json_io.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace cinevola;

// Pumps Qt events for up to 20 ms per step between wait_until's 20 ms sleeps, so the window keeps
// painting and the run keeps reporting. Throws when the limit passes, which makes main exit with
// 1.
void wait_for(const std::function<bool()>& done, int seconds) {
  if (!wait_until(
          done, [] { QApplication::processEvents(QEventLoop::AllEvents, 20); },
          std::chrono::seconds(seconds))) {
    throw std::runtime_error("the window never reached the state to show");
  }
}

void shoot(const AppWindow& window, const fs::path& file) {
  QApplication::processEvents();
  // A short wait lets pending repaints reach the display before the grab.
  QTest::qWait(300);
  // Window id 0 grabs from the whole screen, so the rectangle is the window's place on the
  // display, as a user would see it.
  const QPixmap pixels = QGuiApplication::primaryScreen()->grabWindow(
      0, window.x(), window.y(), window.width(), window.height());
  if (!pixels.save(QString::fromStdString(file.string()))) {
    throw std::runtime_error("cannot write " + file.string());
  }
  std::cout << "wrote " << file.string() << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: window_screenshots OUTPUT_FOLDER\n";
    return 2;
  }
  try {
    const fs::path output = fs::absolute(argv[1]);
    QApplication application(argc, argv);
    TempFolder root;
    const RunFolders folders = make_run_folders(root.path());
    // A smaller film than the app's own, so that the run is short.
    Json config = read_json_file(fs::path(CINEVOLA_BIN_DIR) / "promo_config.json");
    config["render"]["width"] = 640;
    config["render"]["height"] = 360;
    config["render"]["preset"] = "ultrafast";
    fs::create_directories(root.path() / "data");
    write_json_file(root.path() / "data" / "promo_config.json", config, JSON_DOCUMENT);

    RunSettings settings = RunSettings::defaults();
    settings.program = fs::path(CINEVOLA_BIN_DIR) / "cinevola";
    settings.data_folder = root.path() / "data";
    settings.output_base = root.path() / "films";
    std::vector<fs::path> answers = {folders.footage, folders.music};
    AppWindow window(settings, [&](QWidget*, const QString&) {
      std::optional<fs::path> answer = answers.front();
      answers.erase(answers.begin());
      return answer;
    });
    window.open();
    if (!QTest::qWaitForWindowExposed(&window)) throw std::runtime_error("no window shown");
    // Extra time after exposure so that the first painted frame is complete before the idle shot.
    QTest::qWait(600);
    shoot(window, output / "window-idle.png");

    const auto click = [&](WindowButton button) {
      QTest::mouseClick(&window, Qt::LeftButton, {}, AppWindow::centre_of(button).toPoint());
    };
    click(WindowButton::video);
    click(WindowButton::music);
    // The pointer rests on Run, so the ready shot shows its hovered look.
    QTest::mouseMove(&window, AppWindow::centre_of(WindowButton::run).toPoint());
    shoot(window, output / "window-ready.png");

    click(WindowButton::run);
    // The pointer moves to a corner so that no button is drawn hovered in the later shots.
    QTest::mouseMove(&window, QPoint(20, 20));
    // Shoots at about the middle of the run. If the run ends early, it shoots the end state
    // instead of timing out.
    wait_for([&] { return window.app().progress().fraction >= 0.45 || !window.app().running(); },
             300);
    shoot(window, output / "window-running.png");

    wait_for([&] { return !window.app().running(); }, 600);
    shoot(window, output / "window-finished.png");
    // The exit status reports whether a film was actually made, not just whether the window
    // finished.
    return window.app().film() ? 0 : 1;
  } catch (const std::exception& error) {
    std::cerr << "window_screenshots: " << error.what() << "\n";
    return 1;
  }
}
