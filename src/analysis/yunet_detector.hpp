#pragma once

// Face detection with the YuNet model, shaped like OpenCV's FaceDetectorYN: one row of 15
// numbers per face (box x, y, width, height; right eye, left eye, nose tip, right and left mouth
// corner as x, y pairs; score), best score first. OpenCV 4.8 and newer run the model through
// FaceDetectorYN itself; older versions cannot read the 2023 model's outputs there, so the model
// runs through the dnn module and its outputs are decoded here the same way.

#include <filesystem>
#include <memory>
#include <opencv2/core.hpp>

namespace cinevola {

inline constexpr int FACE_ROW_SIZE = 15;
inline constexpr float FACE_NMS_THRESHOLD = 0.3F;
inline constexpr int FACE_TOP_K = 5000;

class YunetDetector {
 public:
  // A model that cannot be loaded, or lacks YuNet's outputs, raises model_unavailable.
  YunetDetector(const std::filesystem::path& model, cv::Size input_size, float score_threshold,
                float nms_threshold = FACE_NMS_THRESHOLD, int top_k = FACE_TOP_K);
  ~YunetDetector();
  YunetDetector(YunetDetector&&) noexcept;
  YunetDetector& operator=(YunetDetector&&) noexcept;

  void set_input_size(cv::Size size);
  void set_score_threshold(float threshold);

  // The faces of a BGR frame of the input size, as 32-bit float rows of FACE_ROW_SIZE; empty
  // without faces. A frame of another size is a programming error (std::invalid_argument); a
  // failed run raises analysis_failed.
  cv::Mat detect(const cv::Mat& frame);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace cinevola
