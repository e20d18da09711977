/*
 * Checks how a photo's slow move is planned. scene_focus reads a focus point from a photo scene's
 * frame record, and photo_cues numbers the single photos of a plan. focus_in_frame carries that
 * focus from the picture onto the frame it is fitted into. photo_move picks a move from the focus,
 * the clip's length and the photo's number, and move_filter writes the move as an FFmpeg
 * perspective filter whose four corners step once per frame.
 */
#include "render/photo_motion.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "render/renderer.hpp"

namespace cinevola {
namespace {

void expect_point(const FocusPoint& point, double x, double y) {
  EXPECT_NEAR(point.x, x, 1e-9);
  EXPECT_NEAR(point.y, y, 1e-9);
}

// A photo scene with one frame record carrying the given focus, x then y.
MapScene photo_scene(const std::optional<std::vector<Number>>& focus, const std::string& id = {}) {
  return {.id = id,
          .media_type = MediaType::PHOTO,
          .beauty = SceneFrames{.frames = std::vector<FrameRecord>{{.focus = focus}}}};
}

TEST(PhotoMotion, ReadsTheScenesFocusAndFallsBackToTheCentre) {
  expect_point(scene_focus(photo_scene(std::vector<Number>{0.25, 0.8})), 0.25, 0.8);
  // Values outside 0 to 1 are clamped, each axis on its own.
  expect_point(scene_focus(photo_scene(std::vector<Number>{1.4, -0.2})), 1.0, 0.0);
  // Maps made before photos had a focus, and damaged ones.
  expect_point(scene_focus(photo_scene(std::nullopt)), 0.5, 0.5);
  expect_point(scene_focus(MapScene{}), 0.5, 0.5);
  // A single number is not a point, so the centre is used.
  expect_point(scene_focus(photo_scene(std::vector<Number>{0.3})), 0.5, 0.5);
}

TEST(PhotoMotion, CountsSinglePhotosInPlanOrderWithTheirScenesFocus) {
  const MemoryMap memory_map{
      .scenes = {photo_scene(std::vector<Number>{0.2, 0.3}, "p1-t0"), {.id = "p2-t0"}}};
  const auto clip = [](ClipMedia kind, const std::string& scene) {
    return PlanClip{.scene_id = scene, .media_type = kind};
  };
  const std::vector<PlanClip> clips = {
      clip(ClipMedia::PHOTO, "p2-t0"), clip(ClipMedia::VIDEO, "v-t0"),
      clip(ClipMedia::PHOTO_GROUP, "group-1"), clip(ClipMedia::PHOTO, "p1-t0")};
  // One cue per clip, but ordinal counts only PHOTO clips. p2-t0 gets 0 and p1-t0 gets 1 despite
  // the video and the group between them. p2-t0's scene has no frames, hence the centre.
  const std::vector<PhotoCue> cues = photo_cues(clips, memory_map);
  ASSERT_EQ(cues.size(), 4U);
  EXPECT_EQ(cues[0].ordinal, 0U);
  expect_point(cues[0].focus, 0.5, 0.5);
  EXPECT_EQ(cues[3].ordinal, 1U);
  expect_point(cues[3].focus, 0.2, 0.3);
}

TEST(PhotoMotion, PlacesTheFocusOnThePictureFittedIntoTheFrame) {
  struct Case {
    long long width, height;
    FocusPoint focus;
    double x, y;
  };
  // Worked: 1080x1920 fitted 1080 high is 607.5 wide, which is 0.31640625 of the frame, starting
  // at 0.341796875. Focus x 1.0 therefore lands at 0.658203125.
  const std::vector<Case> cases = {
      {1440, 1080, {0.0, 0.0}, 0.125, 0.0},        // 4:3: three quarters of the width
      {1080, 1920, {1.0, 0.5}, 0.658203125, 0.5},  // portrait
      {3840, 1080, {0.2, 0.0}, 0.2, 0.25},         // panorama: half the height
      {0, 0, {0.3, 0.7}, 0.3, 0.7},                // unknown size: as the frame
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(std::to_string(each.width) + "x" + std::to_string(each.height));
    expect_point(focus_in_frame(each.focus, each.width, each.height, 1920, 1080), each.x, each.y);
  }
}

// Every move, whatever the clip's length and the focus, keeps the shown part inside the frame,
// zooms at most 3 % a second, pans at most 4 % of the frame's width a second, and moves.
TEST(PhotoMotion, MovesGoRoundWithinTheFrameAndTheSpeedLimits) {
  const std::vector<FocusPoint> focuses = {{0.5, 0.5}, {0.0, 0.0}, {1.0, 0.3}, {0.9, 1.0}};
  for (const double seconds : {0.5, 1.0, 2.0, 3.4, 4.0, 8.0, 20.0}) {
    for (const FocusPoint& focus : focuses) {
      for (std::size_t ordinal = 0; ordinal < 8; ++ordinal) {
        SCOPED_TRACE(std::to_string(seconds) + " s, focus " + std::to_string(focus.x) + " " +
                     std::to_string(focus.y) + ", photo " + std::to_string(ordinal));
        const PhotoMove move = photo_move(focus, seconds, ordinal);
        for (const View& view : {move.from, move.to}) {
          EXPECT_GE(view.zoom, 1.0);
          // x and y are the centre of the shown part, which spans 1/zoom of the picture, so centre
          // ± 0.5/zoom must stay within 0 and 1.
          EXPECT_GE(std::min(view.x, view.y) - 0.5 / view.zoom, -1e-12);
          EXPECT_LE(std::max(view.x, view.y) + 0.5 / view.zoom, 1.0 + 1e-12);
        }
        const double from_size = 1.0 / move.from.zoom;
        const double to_size = 1.0 / move.to.zoom;
        // Relative change of the shown size per second; an 8 s clip may change it by at most 24 %.
        EXPECT_LE(std::abs(from_size - to_size) / std::min(from_size, to_size) / seconds, 0.03);
        const double travel = std::hypot(move.to.x - move.from.x, move.to.y - move.from.y);
        // Travel is measured on the picture; multiplied by the zoom it becomes output-frame
        // widths.
        EXPECT_LE(travel * std::max(move.from.zoom, move.to.zoom) / seconds, 0.04);
        // A move must show: a view that stays still fails.
        EXPECT_GT(travel + std::abs(from_size - to_size), 0.001);

        // Moves repeat every four photos: zoom in, pan right, zoom out, pan left.
        const PhotoMove again = photo_move(focus, seconds, ordinal + 4);
        EXPECT_EQ(again.to.x, move.to.x);
        EXPECT_EQ(again.to.zoom, move.to.zoom);
        switch (ordinal % 4) {
          case 0:
            EXPECT_GT(move.to.zoom, move.from.zoom);
            break;
          case 1:
            EXPECT_GT(move.to.x, move.from.x);
            break;
          case 2:
            EXPECT_LT(move.to.zoom, move.from.zoom);
            break;
          default:
            EXPECT_LT(move.to.x, move.from.x);
        }
      }
    }
  }
  // Zooming in heads for the focus.
  const PhotoMove in = photo_move({1.0, 0.3}, 4.0, 0);
  EXPECT_GT(in.to.x, 0.5);
  EXPECT_LT(in.to.y, 0.5);
}

TEST(PhotoMotion, FilterMovesEveryCornerInSubPixelSteps) {
  // Worked: 101 frames give 100 steps of in-1. The start shows the whole 1000x500. The end, at
  // zoom 2 centred on x 0.625, shows 500x250 from x 375 and y 125. So x0 moves 375 / 100 = 3.75 px
  // a frame and y0 moves 1.25.
  EXPECT_EQ(move_filter({{0.5, 0.5, 1.0}, {0.625, 0.5, 2.0}}, 1000, 500, 101),
            "perspective=x0=0.0000+3.750000*(in-1):y0=0.0000+1.250000*(in-1):"
            "x1=1000.0000-1.250000*(in-1):y1=0.0000+1.250000*(in-1):"
            "x2=0.0000+3.750000*(in-1):y2=500.0000-1.250000*(in-1):"
            "x3=1000.0000-1.250000*(in-1):y3=500.0000-1.250000*(in-1):eval=frame");
  // A pan keeps its top and bottom edges still.
  EXPECT_EQ(move_filter({{0.4, 0.5, 2.0}, {0.6, 0.5, 2.0}}, 1000, 500, 101),
            "perspective=x0=150.0000+2.000000*(in-1):y0=125.0000:"
            "x1=650.0000+2.000000*(in-1):y1=125.0000:x2=150.0000+2.000000*(in-1):y2=375.0000:"
            "x3=650.0000+2.000000*(in-1):y3=375.0000:eval=frame");
}

}  // namespace
}  // namespace cinevola
