#include <QProcess>

#include "app/window/window_platform.hpp"

namespace cinevola {

// Frameless windows with a see-through background are layered windows, composed by the system.
bool translucent_corners_available() {
  return true;
}

// Explorer reads its command line as one text ("/select,"PATH""), not as separate arguments.
void start_detached(const DesktopCommand& command) {
  QProcess process;
  process.setProgram(QString::fromStdString(command.program));
  process.setNativeArguments(QString::fromStdString(command.native_arguments));
  process.startDetached();
}

}  // namespace cinevola
