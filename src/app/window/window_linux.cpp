#include "app/window/window_platform.hpp"

namespace cinevola {

// Whether a compositor runs is not known in advance here; the corners are painted INK.
bool translucent_corners_available() {
  return false;
}

}  // namespace cinevola
