#pragma once

// Where a photo's subject lies, so that the render's slow move across the photo heads for it:
// the centre of its faces, weighted by their areas, else the centroid of its saliency.

#include <opencv2/core.hpp>
#include <optional>
#include <vector>

#include "base/json_io.hpp"

namespace cinevola {

inline constexpr int FOCUS_DECIMALS = 3;

// The centre of the face boxes (pixels) weighted by their areas, as fractions of the frame's
// width and height kept inside the frame; none without a face.
std::optional<cv::Point2d> faces_centre(const std::vector<cv::Rect2d>& boxes, cv::Size frame);

// The focus of a BGR photo whose detected faces have the given boxes: [x, y] as fractions of
// its width and height, rounded to FOCUS_DECIMALS; the picture's centre when it has neither
// faces nor saliency.
Json photo_focus(const cv::Mat& photo, const std::vector<cv::Rect2d>& face_boxes);

}  // namespace cinevola
