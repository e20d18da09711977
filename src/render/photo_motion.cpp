#include "render/photo_motion.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "base/numbers.hpp"

namespace cinevola {
namespace {

// How far a view of this zoom may move its centre from the frame's centre along an axis.
double room(double zoom) {
  return 0.5 - 0.5 / zoom;
}

double kept_in_frame(double centre, double zoom) {
  return std::clamp(centre, 0.5 - room(zoom), 0.5 + room(zoom));
}

double fraction_of(double value) { return std::clamp(value, 0.0, 1.0); }

// A zoom between the whole frame and the focus, its centre moving no faster than a pan may.
std::pair<View, View> zoom_views(const FocusPoint& focus, double seconds) {
  const double zoom = std::min(1.0 + ZOOM_PER_SECOND * seconds, MAX_ZOOM);
  const View wide;
  View close{kept_in_frame(focus.x, zoom), kept_in_frame(focus.y, zoom), zoom};
  const double travel = std::hypot(close.x - wide.x, close.y - wide.y);
  const double most = PAN_PER_SECOND * seconds / zoom;
  if (travel > most) {
    close.x = wide.x + (close.x - wide.x) * most / travel;
    close.y = wide.y + (close.y - wide.y) * most / travel;
  }
  return {wide, close};
}

// A pan to the right past the focus at PAN_ZOOM, as far as the speed and the frame allow.
PhotoMove pan_right(const FocusPoint& focus, double seconds) {
  const double zoom = PAN_ZOOM;
  const double travel = std::min(2.0 * room(zoom), PAN_PER_SECOND * seconds / zoom);
  const double lowest = 0.5 - room(zoom);
  const double start =
      std::clamp(focus.x - travel / 2.0, lowest, lowest + 2.0 * room(zoom) - travel);
  const double y = kept_in_frame(focus.y, zoom);
  return {{start, y, zoom}, {start + travel, y, zoom}};
}

std::string corner_expression(double start, double step) {
  const std::string position = format_fixed(start, CORNER_DECIMALS);
  if (round_to(step, CORNER_STEP_DECIMALS) == 0.0) return position;
  // perspective counts its input frames from 1.
  return position + (step < 0.0 ? "-" : "+") + format_fixed(std::abs(step), CORNER_STEP_DECIMALS) +
         "*(in-1)";
}

// The shown part's left, top, right and bottom edges in pixels.
std::array<double, 4> edges(const View& view, long long frame_width, long long frame_height) {
  const double half = 0.5 / view.zoom;
  const auto width = static_cast<double>(frame_width);
  const auto height = static_cast<double>(frame_height);
  return {(view.x - half) * width, (view.y - half) * height, (view.x + half) * width,
          (view.y + half) * height};
}

}  // namespace

FocusPoint scene_focus(const MapScene& scene) {
  const std::vector<FrameRecord>& frames = scene.sampled_frames();
  if (frames.empty() || !frames[0].focus || frames[0].focus->size() != 2) return {};
  const std::vector<Number>& focus = *frames[0].focus;
  return {fraction_of(focus[0]), fraction_of(focus[1])};
}

FocusPoint focus_in_frame(const FocusPoint& focus, long long width, long long height,
                          long long frame_width, long long frame_height) {
  if (width <= 0 || height <= 0) return focus;
  const auto picture_aspect = static_cast<double>(width) / static_cast<double>(height);
  const auto frame_aspect = static_cast<double>(frame_width) / static_cast<double>(frame_height);
  // The fitted picture's share of the frame's width and height.
  const double across = std::min(1.0, picture_aspect / frame_aspect);
  const double down = std::min(1.0, frame_aspect / picture_aspect);
  return {0.5 + (focus.x - 0.5) * across, 0.5 + (focus.y - 0.5) * down};
}

PhotoMove photo_move(const FocusPoint& focus, double seconds, std::size_t ordinal) {
  switch (ordinal % 4) {
    case 0: {
      const auto [wide, close] = zoom_views(focus, seconds);
      return {wide, close};
    }
    case 1:
      return pan_right(focus, seconds);
    case 2: {
      const auto [wide, close] = zoom_views(focus, seconds);
      return {close, wide};
    }
    default: {
      const PhotoMove right = pan_right(focus, seconds);
      return {right.to, right.from};
    }
  }
}

std::string move_filter(const PhotoMove& move, long long frame_width, long long frame_height,
                        long long frames) {
  const std::array<double, 4> from = edges(move.from, frame_width, frame_height);
  const std::array<double, 4> to = edges(move.to, frame_width, frame_height);
  const double steps = frames > 1 ? static_cast<double>(frames - 1) : 1.0;
  std::array<std::string, 4> edge;
  for (std::size_t i = 0; i < edge.size(); ++i) {
    edge[i] = corner_expression(from[i], (to[i] - from[i]) / steps);
  }
  const auto& [left, top, right, bottom] = edge;
  // Corners in the order top left, top right, bottom left, bottom right.
  return "perspective=x0=" + left + ":y0=" + top + ":x1=" + right + ":y1=" + top + ":x2=" + left +
         ":y2=" + bottom + ":x3=" + right + ":y3=" + bottom + ":eval=frame";
}

}  // namespace cinevola
