#pragma once

// What the window does differently on each system.

#include "app/launcher_platform.hpp"

namespace cinevola {

// Whether the system composes see-through window corners for a frameless window.
bool translucent_corners_available();
// Starts the command without waiting for it and without tying it to this program's life.
void start_detached(const DesktopCommand& command);

}  // namespace cinevola
