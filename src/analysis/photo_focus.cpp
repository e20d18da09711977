/*
 * Chooses where a photo's subject lies. It first tries the area-weighted centre of the detected
 * face boxes, then the saliency centroid of the grey picture, and finally the picture's middle.
 */
#include "analysis/photo_focus.hpp"

#include <algorithm>
#include <opencv2/imgproc.hpp>

#include "analysis/beauty_scorer.hpp"
#include "base/numbers.hpp"

namespace cinevola {

std::optional<cv::Point2d> faces_centre(const std::vector<cv::Rect2d>& boxes, cv::Size frame) {
  double mass = 0.0;
  cv::Point2d moment;
  for (const cv::Rect2d& box : boxes) {
    const double area = box.area();
    mass += area;
    // Each box contributes its centre weighted by its area. For example, a box of area 100 centred
    // at x 10 and one of area 300 centred at x 50 give (1000 + 15000) / 400 = 40.
    moment += area * (box.tl() + box.br()) * 0.5;
  }
  // No boxes, boxes of zero total area, or an empty frame give none, which avoids dividing by
  // zero.
  if (mass <= 0.0 || frame.empty()) return std::nullopt;
  // Boxes may reach past the picture's edge; the focus stays inside it.
  return cv::Point2d(std::clamp(moment.x / mass / frame.width, 0.0, 1.0),
                     std::clamp(moment.y / mass / frame.height, 0.0, 1.0));
}

Json photo_focus(const cv::Mat& photo, const std::vector<cv::Rect2d>& face_boxes) {
  std::optional<cv::Point2d> focus = faces_centre(face_boxes, photo.size());
  if (!focus) {
    cv::Mat grey;
    cv::cvtColor(photo, grey, cv::COLOR_BGR2GRAY);
    focus = saliency_centroid(saliency_map(grey));
  }
  // The centre is used when saliency_centroid also returns none.
  const cv::Point2d point = focus.value_or(cv::Point2d(0.5, 0.5));
  return Json::array({round_to(point.x, FOCUS_DECIMALS), round_to(point.y, FOCUS_DECIMALS)});
}

}  // namespace cinevola
