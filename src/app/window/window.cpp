/*
 * Draws and drives the app's round frameless window. paintEvent redraws everything from the App
 * state plus a few fields: hover, orbit angle, folder labels, status, percentage and bar fill. The
 * mouse handlers turn a left press either into a window drag or, on release over the same button,
 * into its action. A repeating 50 ms timer turns the dots. A self-rescheduling poll copies
 * progress from App and, when a run ends, reveals the film and raises the window. Folder choices
 * go through the FolderDialog given to the constructor, or the system dialog when none is given.
 */
#include "app/window/window.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <numbers>

#include "app/window/window_platform.hpp"
#include "app/window_text.hpp"
#include "base/numbers.hpp"
#include "base/program_identity.hpp"

namespace cinevola {
namespace {

// With SIZE 613, MID is 306.5, the centre of the window on both axes.
constexpr double MID = SIZE / 2.0;
constexpr double BUTTON_RADIUS = BUTTON_HEIGHT;
constexpr double CLOSE_RADIUS = 17.0;
const QPointF CLOSE_CENTRE(MID, 53);
// The dots orbit 17 px inside the window's edge: 306.5 - 17 = 289.5.
constexpr double ORBIT_RADIUS = SIZE / 2.0 - 17;
constexpr int SEGMENT_WIDTH = 5;
constexpr int SEGMENT_HEIGHT = 19;
// Each step is a 5 px segment plus a 2 px gap.
constexpr int SEGMENT_STEP = 7;
// The labels sit 18 px below the top buttons: their centres are at 225 with radius 53, so 225 + 53
// + 18 = 296.
constexpr double LABEL_TOP = PIN_TOP + PIN / 2.0 + 18;

QColor colour(const char* name) {
  return QColor(name);
}

QFont helvetica(int points, bool bold = false) {
  QFont font("Helvetica");
  font.setPointSize(points);
  font.setBold(bold);
  return font;
}

// Text centred on a point, wrapped at `width` when it is given, each line centred.
void draw_text(QPainter& painter, QPointF centre, const QString& text, const QFont& font,
               const QColor& text_colour, double width = 0) {
  painter.setFont(font);
  painter.setPen(text_colour);
  const int flags = Qt::AlignHCenter | Qt::AlignTop | (width > 0 ? Qt::TextWordWrap : 0);
  const double box_width = width > 0 ? width : SIZE;
  // The text is measured in a 10000 px tall box so that wrapped lines are never cut off. The drawn
  // box is then centred vertically on the point. A width of 0 means no wrapping and a box as wide
  // as the window.
  const QRectF bounds =
      QFontMetricsF(font).boundingRect(QRectF(0, 0, box_width, 10000), flags, text);
  painter.drawText(QRectF(centre.x() - box_width / 2, centre.y() - bounds.height() / 2, box_width,
                          bounds.height()),
                   flags, text);
}

void draw_circle(QPainter& painter, QPointF centre, double radius, const QColor& fill,
                 const QColor& outline, double outline_width) {
  painter.setPen(QPen(outline, outline_width));
  painter.setBrush(fill);
  painter.drawEllipse(centre, radius, radius);
}

std::optional<std::filesystem::path> system_folder_dialog(QWidget* parent, const QString& title) {
  const QString folder =
      QFileDialog::getExistingDirectory(parent, title, QString(), QFileDialog::ShowDirsOnly);
  // Qt returns an empty string when the dialog is cancelled.
  if (folder.isEmpty()) return std::nullopt;
  return std::filesystem::path(folder.toStdU16String());
}

}  // namespace

PinLayout pin_layout(double size, double top) {
  const double mid = size / 2.0;
  // With the defaults, the spacing is 106 × 1.618 ≈ 171.5. That puts video at (220.7, 225), music
  // at (392.3, 225) and run at (306.5, 225 + 171.5·√3/2 ≈ 373.5).
  const double spacing = PIN * PHI;
  return {QPointF(mid - spacing / 2, top), QPointF(mid + spacing / 2, top),
          QPointF(mid, top + spacing * std::sqrt(3.0) / 2)};
}

int filled_segments(double fraction) {
  // For example, a fraction of 0.25 gives 0.25 × 53 = 13.25, which rounds to 13 segments.
  return static_cast<int>(round_to_whole(fraction * SEGMENTS));
}

QPointF AppWindow::centre_of(WindowButton button) {
  const PinLayout layout = pin_layout();
  switch (button) {
    case WindowButton::close:
      return CLOSE_CENTRE;
    case WindowButton::video:
      return layout.video;
    case WindowButton::music:
      return layout.music;
    case WindowButton::run:
      return layout.run;
  }
  // Reached only for a value outside the enum's four.
  return CLOSE_CENTRE;
}

AppWindow::AppWindow(RunSettings settings, FolderDialog dialog)
    : app_(std::move(settings)),
      dialog_(dialog ? std::move(dialog) : FolderDialog(system_folder_dialog)),
      status_("Browse for your video and your music, then press Run.") {
  setWindowFlag(Qt::FramelessWindowHint);
  setWindowTitle("Cinevola");
  setFixedSize(SIZE, SIZE);
  setMouseTracking(true);
  // Without translucency, paintEvent fills the square's corners with INK instead.
  if (translucent_corners_available()) setAttribute(Qt::WA_TranslucentBackground);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    // The window is centred horizontally and placed a third of the spare height down. It is never
    // placed above the screen's top.
    move(area.x() + (area.width() - SIZE) / 2, area.y() + std::max(0, (area.height() - SIZE) / 3));
  }
  // poll schedules its own next call when it finishes, so each period counts from the end of the
  // previous poll.
  QTimer::singleShot(POLL_PERIOD, this, [this] { poll(); });
  orbit_timer_ = new QTimer(this);
  orbit_timer_->setInterval(50);
  connect(orbit_timer_, &QTimer::timeout, this, [this] { orbit(); });
  orbit_timer_->start();
}

AppWindow::~AppWindow() = default;

void AppWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (translucent_corners_available()) {
    // Source mode writes transparent pixels outright instead of blending them over old content.
    // SourceOver is restored for everything drawn afterwards.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  } else {
    painter.fillRect(rect(), colour(INK));
  }

  painter.setPen(QPen(colour(GOLD), 2));
  painter.setBrush(colour(DISC));
  // The 609 px disc is inset 2 px inside the 613 px window so its 2 px gold outline is not
  // clipped.
  painter.drawEllipse(QRectF(2, 2, 609, 609));

  painter.setPen(QPen(colour(RING_LINE), 1));
  painter.setBrush(Qt::NoBrush);
  for (int ring = 1; ring <= RINGS; ++ring) {
    // Each ring is PHI times smaller than the one before: ring 1 has radius 290.5 / 1.618 ≈ 179.5,
    // and ring 7 ≈ 10.0.
    const double radius = (MID - 16) / std::pow(PHI, ring);
    painter.drawEllipse(QPointF(MID, MID), radius, radius);
  }

  painter.setPen(Qt::NoPen);
  painter.setBrush(colour(GOLD_LIGHT));
  for (int dot = 0; dot < DOTS; ++dot) {
    // The dots are evenly spaced. The -π/2 offset puts dot 0 at the top when angle_ is 0.
    const double at = angle_ + dot * 2 * std::numbers::pi / DOTS - std::numbers::pi / 2;
    painter.drawEllipse(
        QPointF(MID + ORBIT_RADIUS * std::cos(at), MID + ORBIT_RADIUS * std::sin(at)), 4.0, 4.0);
  }

  draw_circle(painter, CLOSE_CENTRE, CLOSE_RADIUS, colour(DISC), colour(GOLD), 2);
  painter.setPen(QPen(colour(GOLD_LIGHT), 2));
  painter.drawLine(CLOSE_CENTRE + QPointF(-6, -6), CLOSE_CENTRE + QPointF(6, 6));
  painter.drawLine(CLOSE_CENTRE + QPointF(-6, 6), CLOSE_CENTRE + QPointF(6, -6));

  draw_text(painter, QPointF(MID, 109), "CINEVOLA", helvetica(14, true), colour(GOLD));
  draw_text(painter, QPointF(MID, 139), "Raw footage in. A finished film out.", helvetica(12),
            colour(MUTED));

  const bool running = app_.running();
  const auto draw_browse = [&](WindowButton button, const QString& text, bool chosen) {
    QColor fill = colour(DISC);
    QColor outline = colour(MUTED);
    QColor text_colour = colour(MUTED);
    // During a run both browse buttons are grey and ignore hover. Otherwise a chosen folder keeps
    // the highlighted fill and takes the light gold text.
    if (!running) {
      outline = colour(GOLD);
      fill = colour(chosen || hovered_ == button ? TRACK : DISC);
      text_colour = colour(chosen ? GOLD_LIGHT : GOLD);
    }
    draw_circle(painter, centre_of(button), BUTTON_RADIUS, fill, outline, 3);
    draw_text(painter, centre_of(button), text, helvetica(13, true), text_colour);
  };
  draw_browse(WindowButton::video, "Browse\nvideo", app_.footage().has_value());
  draw_browse(WindowButton::music, "Browse\nmusic", app_.music_folder().has_value());
  // Run is drawn gold only when App reports ready.
  if (app_.ready()) {
    draw_circle(painter, centre_of(WindowButton::run), BUTTON_RADIUS,
                colour(hovered_ == WindowButton::run ? GOLD_LIGHT : GOLD), colour(GOLD_LIGHT), 3);
    draw_text(painter, centre_of(WindowButton::run), "Run", helvetica(20, true),
              colour(RUN_TEXT_ON_GOLD));
  } else {
    draw_circle(painter, centre_of(WindowButton::run), BUTTON_RADIUS, colour(TRACK), colour(TRACK),
                3);
    draw_text(painter, centre_of(WindowButton::run), "Run", helvetica(20, true), colour(MUTED));
  }

  // About 155.5 px wide, so the two labels, whose centres are 171.5 px apart, never touch.
  const double label_width = PIN * PHI - 16;
  draw_text(painter, QPointF(centre_of(WindowButton::video).x(), LABEL_TOP), video_label_,
            helvetica(10), colour(app_.footage() ? PAPER : MUTED), label_width);
  draw_text(painter, QPointF(centre_of(WindowButton::music).x(), LABEL_TOP), music_label_,
            helvetica(10), colour(app_.music_folder() ? PAPER : MUTED), label_width);

  painter.setPen(Qt::NoPen);
  // The bar spans 53 × 7 - 2 = 369 px without a trailing gap, so its left edge is 306.5 - 184.5 =
  // 122.
  const int bar_left = static_cast<int>(MID - (SEGMENTS * SEGMENT_STEP - 2) / 2.0);
  for (int segment = 0; segment < SEGMENTS; ++segment) {
    painter.setBrush(colour(segment < filled_ ? GOLD : TRACK));
    painter.drawRect(bar_left + segment * SEGMENT_STEP, BAR_TOP, SEGMENT_WIDTH, SEGMENT_HEIGHT);
  }

  draw_text(painter, QPointF(MID, 487), percent_, helvetica(11, true), colour(GOLD_LIGHT));
  draw_text(painter, QPointF(MID, 529), status_, helvetica(13), colour(PAPER), 359);
  draw_text(painter, QPointF(MID, 582), "Your video and photos stay on this computer.",
            helvetica(10), colour(MUTED));
}

std::optional<WindowButton> AppWindow::button_at(QPointF point) const {
  const auto inside = [&](WindowButton button, double radius) {
    const QPointF offset = point - centre_of(button);
    return offset.x() * offset.x() + offset.y() * offset.y() <= radius * radius;
  };
  // Close is tested first. The circles do not overlap, so the order only fixes precedence.
  if (inside(WindowButton::close, CLOSE_RADIUS)) return WindowButton::close;
  for (const WindowButton button : {WindowButton::video, WindowButton::music, WindowButton::run}) {
    if (inside(button, BUTTON_RADIUS)) return button;
  }
  return std::nullopt;
}

void AppWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // This is the pointer's offset from the window's corner in screen coordinates. Keeping it lets a
  // drag move the window with the pointer.
  drag_offset_ = event->globalPosition() - QPointF(pos());
  dragged_ = false;
  // The button under the press is remembered so the release can be matched against it.
  pressed_ = button_at(event->position());
}

void AppWindow::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() & Qt::LeftButton) {
    const QPoint target = (event->globalPosition() - drag_offset_).toPoint();
    // dragged_ is set only when the window actually moves, so a press without motion still acts as
    // a click.
    if (target != pos()) {
      dragged_ = true;
      move(target);
    }
    return;
  }
  const std::optional<WindowButton> over = button_at(event->position());
  // The window repaints only when the hovered button changes, not on every move.
  if (over != hovered_) {
    hovered_ = over;
    refresh_buttons();
  }
}

// A button acts when it is pressed and released without the window being dragged.
void AppWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const std::optional<WindowButton> pressed = std::exchange(pressed_, std::nullopt);
  // A button acts only when the press and the release land on the same button and there was no
  // drag.
  if (dragged_ || !pressed || button_at(event->position()) != pressed) return;
  switch (*pressed) {
    case WindowButton::close:
      close();
      break;
    case WindowButton::video:
      choose_video();
      break;
    case WindowButton::music:
      choose_music();
      break;
    case WindowButton::run:
      run();
      break;
  }
}

void AppWindow::leaveEvent(QEvent*) {
  if (hovered_) {
    hovered_.reset();
    refresh_buttons();
  }
}

void AppWindow::closeEvent(QCloseEvent* event) {
  // The App is told to quit before the close is accepted.
  app_.quit();
  event->accept();
}

void AppWindow::choose_video() {
  // Folders cannot be changed while a run is going on.
  if (app_.running()) return;
  const auto folder = dialog_(this, "Choose the folder with your video");
  if (!folder) return;
  // When the folder is rejected, the label and the status steps stay as they were; only the
  // message changes.
  if (!app_.choose_footage(*folder)) {
    message("No supported videos or photos were found in that folder. Please choose another one.");
    return;
  }
  video_label_ = QString::fromStdString(folder_label(*folder));
  next_step();
}

void AppWindow::choose_music() {
  if (app_.running()) return;
  const auto folder = dialog_(this, "Choose the folder with your music");
  if (!folder) return;
  if (!app_.choose_music(*folder)) {
    message(
        "No music files (mp3, m4a, wav, flac) were found in that folder. Please choose another "
        "one.");
    return;
  }
  // For example, "Music" followed by "12 tracks" on a second line.
  music_label_ = QString::fromStdString(folder_label(*folder) + "\n" +
                                        std::to_string(app_.tracks().size()) + " tracks");
  next_step();
}

// The status names whichever folder is still missing, video first.
void AppWindow::next_step() {
  refresh_buttons();
  if (app_.ready()) {
    message("Ready. Press Run to make your film.");
  } else if (app_.footage()) {
    message("Now browse for the folder with your music.");
  } else {
    message("Now browse for the folder with your video.");
  }
}

void AppWindow::run() {
  if (!app_.ready()) return;
  app_.start();
  refresh_buttons();
  show_state();
}

void AppWindow::poll() {
  const bool ended = app_.poll();
  // State is shown while running and on the one poll where the run ends. Idle polls leave the
  // folder-choice messages untouched.
  if (app_.running() || ended) show_state();
  if (ended) {
    refresh_buttons();
    // The film is revealed only when the run produced one.
    if (app_.film()) {
      reveal(*app_.film());
      stay_visible();
    }
  }
  QTimer::singleShot(POLL_PERIOD, this, [this] { poll(); });
}

void AppWindow::orbit() {
  // The dots turn six times faster during a run: 0.012 rad each 50 ms is a full turn in about 26
  // s, against about 157 s when idle.
  angle_ += app_.running() ? 0.012 : 0.002;
  update();
}

void AppWindow::show_state() {
  filled_ = cinevola::filled_segments(app_.progress().fraction);
  status_ = QString::fromStdString(app_.status_text());
  percent_ = QString::fromStdString(app_.percent_text());
  update();
}

void AppWindow::message(const std::string& text) {
  status_ = QString::fromStdString(text);
  update();
}

void AppWindow::refresh_buttons() {
  update();
}

void AppWindow::reveal(const std::filesystem::path& film) {
  start_detached(reveal_command(film));
}

void AppWindow::stay_visible() {
  // Waits 1.2 s for the file manager, then keeps the window on top for 9 s.
  QTimer::singleShot(1200, this, [this] { keep_on_top_for(9000); });
}

// Raised and kept above other windows for a while, then back to normal stacking.
void AppWindow::keep_on_top_for(int milliseconds) {
  // In Qt, changing window flags hides a visible widget, so it is shown again each time.
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  QWidget::show();
  raise();
  activateWindow();
  QTimer::singleShot(milliseconds, this, [this] {
    setWindowFlag(Qt::WindowStaysOnTopHint, false);
    QWidget::show();
  });
}

void AppWindow::open() {
  QWidget::show();
  // At start the window is on top for only 400 ms.
  keep_on_top_for(400);
}

int run_window(int argc, char** argv) {
  QApplication application(argc, argv);
  // Names the installed .desktop file, whose icon the desktop then shows for the window.
  QGuiApplication::setDesktopFileName(QString::fromUtf8(DESKTOP_ID.data(), DESKTOP_ID.size()));
  AppWindow window;
  window.open();
  application.exec();
  return 0;
}

}  // namespace cinevola
