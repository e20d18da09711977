/*
 * Launches the command's program detached, passing each argument as a separate string so it
 * outlives this process.
 */
#include <QProcess>
#include <QStringList>

#include "app/window/window_platform.hpp"

namespace cinevola {

void start_detached(const DesktopCommand& command) {
  QStringList arguments;
  for (const std::string& argument : command.arguments) {
    arguments << QString::fromStdString(argument);
  }
  QProcess::startDetached(QString::fromStdString(command.program), arguments);
}

}  // namespace cinevola
