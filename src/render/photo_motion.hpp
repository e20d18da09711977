#pragma once

// The slow move across a single photo: a zoom towards or away from its subject, or a pan past
// it, slow enough to follow, drawn with sub-pixel steps so that no frame stands still or jumps.

#include <cstddef>
#include <string>

#include "settings/memory_map.hpp"

namespace cinevola {

// The fastest zoom, as the growth of the zoom factor per second (at most 3 % is easy to follow).
inline constexpr double ZOOM_PER_SECOND = 0.025;
// Long photos stop zooming further here: deeper zooms show the upscaled picture's softness.
inline constexpr double MAX_ZOOM = 1.15;
// The fastest pan, in frame widths per second as seen on screen (at most 4 %).
inline constexpr double PAN_PER_SECOND = 0.03;
// Pans look across a picture zoomed this far, which leaves room to move.
inline constexpr double PAN_ZOOM = 1.10;
// Corner positions are written in pixels with these decimals, their steps per frame with more.
inline constexpr int CORNER_DECIMALS = 4;
inline constexpr int CORNER_STEP_DECIMALS = 6;

// A point of a picture as fractions of its width and height.
struct FocusPoint {
  double x = 0.5;
  double y = 0.5;
};

// What the frame shows: the centre of the shown part as fractions of the frame's width and
// height, and the zoom (1 shows the whole frame).
struct View {
  double x = 0.5;
  double y = 0.5;
  double zoom = 1.0;
};

struct PhotoMove {
  View from;
  View to;
};

// The photo scene's "focus" (its first frame's), kept inside the picture; the centre when the
// scene has none, as in maps made before photos had one.
FocusPoint scene_focus(const MapScene& scene);

// Where the picture's focus lands in the frame once the picture (width x height, 0 when
// unknown) is fitted whole and centred in a frame of frame_width x frame_height.
FocusPoint focus_in_frame(const FocusPoint& focus, long long width, long long height,
                          long long frame_width, long long frame_height);

// The move of the film's `ordinal`-th single photo (from 0) for `seconds`, about a focus in
// frame fractions. The moves go round: zoom in to the focus, pan right past it, zoom out from
// it, pan left past it.
PhotoMove photo_move(const FocusPoint& focus, double seconds, std::size_t ordinal);

// The perspective filter drawing the move over `frames` frames of a frame_width x frame_height
// picture: each corner of the shown part travels in a straight line, in sub-pixel steps.
std::string move_filter(const PhotoMove& move, long long frame_width, long long frame_height,
                        long long frames);

}  // namespace cinevola
