#pragma once

// The app's single round window: a dark disc with gold rings, orbiting dots, a close button,
// three round buttons (video folder, music folder, Run), a bar of segments, the percentage and
// elapsed time, the status and a note that the footage stays on the computer.

#include <QPointF>
#include <QString>
#include <QWidget>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/launcher.hpp"

class QTimer;

namespace cinevola {

inline constexpr int SIZE = 613;
inline constexpr int SEGMENTS = 53;
inline constexpr int DOTS = 19;
inline constexpr int RINGS = 7;
inline constexpr int BUTTON_HEIGHT = 53;
inline constexpr int PIN = 2 * BUTTON_HEIGHT;
inline const double PHI = (1.0 + std::sqrt(5.0)) / 2.0;
inline constexpr double PIN_TOP = 225.0;
inline constexpr int BAR_TOP = 447;

inline constexpr const char* INK = "#0b1020";
inline constexpr const char* DISC = "#131a30";
inline constexpr const char* RING_LINE = "#1f2848";
inline constexpr const char* GOLD = "#d9b45a";
inline constexpr const char* GOLD_LIGHT = "#f0d28a";
inline constexpr const char* PAPER = "#f3efe4";
inline constexpr const char* MUTED = "#a9aec2";
inline constexpr const char* TRACK = "#262f50";
inline constexpr const char* RUN_TEXT_ON_GOLD = "#1a1405";

enum class WindowButton { close, video, music, run };

struct PinLayout {
  QPointF video;
  QPointF music;
  QPointF run;
};
// The three button centres, an equilateral triangle below the caption.
PinLayout pin_layout(double size = SIZE, double top = PIN_TOP);

// Bar segments filled for a fraction of the run, the nearest whole number (halves to even).
int filled_segments(double fraction);

// Shows a folder dialog with the title; none when it was cancelled.
using FolderDialog = std::function<std::optional<std::filesystem::path>(QWidget*, const QString&)>;

class AppWindow : public QWidget {
 public:
  explicit AppWindow(RunSettings settings = RunSettings::defaults(), FolderDialog dialog = {});
  ~AppWindow() override;

  // Shows the window, raised above the others for a moment so that it comes to the front.
  void open();

  // Paints the run's progress and watch state into the bar, status and percentage.
  void show_state();
  // Replaces the status text.
  void message(const std::string& text);
  void refresh_buttons();
  // Shows the film in the system's file manager.
  void reveal(const std::filesystem::path& film);
  // Brings the window back on top once the file manager has opened.
  void stay_visible();

  // Where each button sits, for the pointer.
  static QPointF centre_of(WindowButton button);

  App& app() { return app_; }
  const QString& status() const { return status_; }
  const QString& percent() const { return percent_; }
  int filled_segments() const { return filled_; }
  std::optional<WindowButton> hovered() const { return hovered_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void choose_video();
  void choose_music();
  void next_step();
  void run();
  void poll();
  void orbit();
  void keep_on_top_for(int milliseconds);
  std::optional<WindowButton> button_at(QPointF point) const;

  App app_;
  FolderDialog dialog_;
  std::optional<WindowButton> hovered_;
  std::optional<WindowButton> pressed_;
  double angle_ = 0.0;
  QPointF drag_offset_;
  bool dragged_ = false;
  QString status_;
  QString percent_;
  QString video_label_ = "No folder";
  QString music_label_ = "No folder";
  int filled_ = 0;
  QTimer* orbit_timer_ = nullptr;
};

// Opens the window and runs the event loop until it closes; the app's exit status.
int run_window(int argc, char** argv);

}  // namespace cinevola
