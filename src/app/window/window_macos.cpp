/*
 * Reports that frameless windows here can have see-through corners.
 */
#include "app/window/window_platform.hpp"

namespace cinevola {

bool translucent_corners_available() {
  return true;
}

}  // namespace cinevola
