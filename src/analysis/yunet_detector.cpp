/*
 * Detects faces with a YuNet model through one class whose implementation is chosen at compile
 * time from the OpenCV version. With OpenCV 4.8 or newer, Impl holds a cv::FaceDetectorYN and
 * detect hands each frame to it. With older versions, Impl holds a dnn network; detect pads the
 * frame to multiples of 32, reads twelve named outputs, decodes them into face rows and suppresses
 * overlapping boxes. Both paths check the frame against the stored input size first, turn OpenCV
 * exceptions into EngineFailure codes, and give a zero-row matrix of FACE_ROW_SIZE float columns
 * when nothing is found.
 */
#include "analysis/yunet_detector.hpp"

#include <opencv2/core/version.hpp>
#include <stdexcept>
#include <string>

#include "base/failure.hpp"

#if CV_VERSION_MAJOR > 4 || (CV_VERSION_MAJOR == 4 && CV_VERSION_MINOR >= 8)
// Selects the FaceDetectorYN implementation below; the zero branch selects the dnn decoding path
// and pulls in the headers only that path uses.
#define CINEVOLA_OPENCV_RUNS_YUNET 1
#include <opencv2/objdetect/face.hpp>
#else
#define CINEVOLA_OPENCV_RUNS_YUNET 0
#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>
#endif

namespace cinevola {
namespace {

// Used for a model that cannot be read or lacks an expected output; the message carries the
// model's path.
[[noreturn]] void model_unavailable(const std::filesystem::path& model, const std::string& why) {
  throw EngineFailure(FailureCode::MODEL_UNAVAILABLE,
                      "The face detection model " + model.string() + " cannot be used: " + why);
}

// Used for failures during a run, including outputs whose shape does not match what decode
// indexes.
[[noreturn]] void detection_failed(const std::string& why) {
  throw EngineFailure(FailureCode::ANALYSIS_FAILED, "Face detection failed: " + why);
}

// Runs before every detect in both paths and needs exact equality, so a 640x480 frame given to a
// detector set to 640x360 throws std::invalid_argument rather than an EngineFailure.
void check_frame_size(const cv::Mat& frame, cv::Size input_size) {
  if (frame.size() != input_size) {
    throw std::invalid_argument(
        "a frame of " + std::to_string(frame.cols) + "x" + std::to_string(frame.rows) +
        " pixels given to a face detector set to " + std::to_string(input_size.width) + "x" +
        std::to_string(input_size.height));
  }
}

// Zero rows but FACE_ROW_SIZE float columns, so 1x15 rows can be appended with push_back and
// callers see the same column count as in a full result.
cv::Mat no_faces() {
  return cv::Mat(0, FACE_ROW_SIZE, CV_32F);
}

#if !CINEVOLA_OPENCV_RUNS_YUNET

// The model's feature maps: one per stride, each output asked by name because the dnn module
// of OpenCV 4.6 lists the outputs alphabetically.
constexpr std::array<int, 3> STRIDES = {8, 16, 32};
// Input sides are padded up to a multiple of the largest stride, so each of the three strides
// divides them without remainder.
constexpr int PAD_DIVISOR = 32;
constexpr int BOX_VALUES = 4;
constexpr int LANDMARK_VALUES = 10;
// The order is relied on by decode, which reads group k of level L at index L + 3k: scores,
// objectness, boxes, then landmarks, each for strides 8, 16 and 32.
const std::vector<std::string> OUTPUT_NAMES = {"cls_8",   "cls_16", "cls_32", "obj_8",
                                               "obj_16",  "obj_32", "bbox_8", "bbox_16",
                                               "bbox_32", "kps_8",  "kps_16", "kps_32"};

// Rounds up to the next multiple of 32: 640 stays 640, 481 becomes 512.
int padded_side(int side) {
  return ((side - 1) / PAD_DIVISOR + 1) * PAD_DIVISOR;
}

// Keeps both scores in [0, 1], so their product and its square root stay in [0, 1] and can be
// compared with the threshold.
float unit_clamped(float value) {
  return std::clamp(value, 0.0F, 1.0F);
}

// decode reads these buffers through raw pointers, so type, continuity and element count are
// checked first; any mismatch is reported as a failed analysis naming the output.
const float* output_values(const cv::Mat& output, std::size_t expected, const std::string& name) {
  if (output.type() != CV_32F || !output.isContinuous() || output.total() != expected) {
    detection_failed("the model's output " + name + " does not have " + std::to_string(expected) +
                     " values");
  }
  return output.ptr<float>();
}

// Rows above the score threshold, level by level, before suppression of overlapping boxes.
cv::Mat decode(const std::vector<cv::Mat>& outputs, cv::Size padded, float score_threshold) {
  // For a 640x480 frame (padded to 640x480), the levels have 80x60, 40x30 and 20x15 cells.
  cv::Mat faces = no_faces();
  const std::size_t levels = STRIDES.size();
  for (std::size_t level = 0; level < levels; ++level) {
    const int stride = STRIDES[level];
    const int cols = padded.width / stride;
    const int rows = padded.height / stride;
    const auto cells = static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows);
    const float* cls = output_values(outputs[level], cells, OUTPUT_NAMES[level]);
    const float* obj = output_values(outputs[level + levels], cells, OUTPUT_NAMES[level + levels]);
    const float* box = output_values(outputs[level + 2 * levels], cells * BOX_VALUES,
                                     OUTPUT_NAMES[level + 2 * levels]);
    const float* kps = output_values(outputs[level + 3 * levels], cells * LANDMARK_VALUES,
                                     OUTPUT_NAMES[level + 3 * levels]);
    // One scratch row is refilled for each kept cell; push_back copies it into faces, so
    // overwriting it does not change rows already appended.
    cv::Mat face(1, FACE_ROW_SIZE, CV_32F);
    auto* row = face.ptr<float>();
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        const std::size_t cell = static_cast<std::size_t>(r) * cols + c;
        // The geometric mean of class and objectness scores: 0.81 and 0.64 give sqrt(0.5184) =
        // 0.72.
        const float score = std::sqrt(unit_clamped(cls[cell]) * unit_clamped(obj[cell]));
        if (score < score_threshold) continue;
        // Box centre as offsets from the cell, size as the log of strides.
        const float* offsets = box + cell * BOX_VALUES;
        // An offset of 0 at stride 16 gives 16 pixels, and an offset of log 4 gives 64.
        const float width = std::exp(offsets[2]) * stride;
        const float height = std::exp(offsets[3]) * stride;
        // Turns the centre into a top-left corner: cell column 10, offset 0.5, stride 16 and width
        // 64 give a centre at 168 and x = 136.
        row[0] = (c + offsets[0]) * stride - width / 2.0F;
        row[1] = (r + offsets[1]) * stride - height / 2.0F;
        row[2] = width;
        row[3] = height;
        const float* landmarks = kps + cell * LANDMARK_VALUES;
        for (int point = 0; point < LANDMARK_VALUES / 2; ++point) {
          // Landmark offsets are added to the cell index and scaled by the stride, without the
          // half-size shift used for the box corner.
          row[4 + 2 * point] = (landmarks[2 * point] + c) * stride;
          row[5 + 2 * point] = (landmarks[2 * point + 1] + r) * stride;
        }
        // The score goes in the last column, index 14, where suppress_overlaps reads it.
        row[14] = score;
        faces.push_back(face);
      }
    }
  }
  return faces;
}

// Non-maximum suppression on whole-pixel boxes, best score first, as FaceDetectorYN does.
cv::Mat suppress_overlaps(const cv::Mat& faces, float score_threshold, float nms_threshold,
                          int top_k) {
  // Zero or one row is returned unchanged; decode has already dropped rows below the score
  // threshold.
  if (faces.rows <= 1) return faces;
  std::vector<cv::Rect> boxes;
  std::vector<float> scores;
  for (int index = 0; index < faces.rows; ++index) {
    const auto* row = faces.ptr<float>(index);
    // Coordinates are truncated toward zero to whole pixels before suppression; the kept rows keep
    // their float values.
    boxes.emplace_back(static_cast<int>(row[0]), static_cast<int>(row[1]), static_cast<int>(row[2]),
                       static_cast<int>(row[3]));
    scores.push_back(row[14]);
  }
  std::vector<int> kept;
  // NMSBoxes gives the indices of kept boxes, best score first and at most top_k of them; eta 1.0
  // keeps the overlap threshold fixed.
  cv::dnn::NMSBoxes(boxes, scores, score_threshold, nms_threshold, kept, 1.0F, top_k);
  cv::Mat result = no_faces();
  for (const int index : kept) result.push_back(faces.row(index));
  return result;
}

#endif

}  // namespace

#if CINEVOLA_OPENCV_RUNS_YUNET

struct YunetDetector::Impl {
  cv::Ptr<cv::FaceDetectorYN> detector;
  cv::Size input_size;
};

// create rejects a model it cannot read by throwing cv::Exception, which becomes
// MODEL_UNAVAILABLE; the empty string is the config argument.
YunetDetector::YunetDetector(const std::filesystem::path& model, cv::Size input_size,
                             float score_threshold, float nms_threshold, int top_k)
    : impl_(std::make_unique<Impl>()) {
  try {
    impl_->detector = cv::FaceDetectorYN::create(model.string(), "", input_size, score_threshold,
                                                 nms_threshold, top_k);
  } catch (const cv::Exception& error) {
    model_unavailable(model, error.what());
  }
  // Kept here so check_frame_size can compare frames without querying the detector.
  impl_->input_size = input_size;
}

void YunetDetector::set_input_size(cv::Size size) {
  // The detector and the stored size are changed together, so the size check and the model's input
  // stay in step.
  impl_->detector->setInputSize(size);
  impl_->input_size = size;
}

void YunetDetector::set_score_threshold(float threshold) {
  impl_->detector->setScoreThreshold(threshold);
}

cv::Mat YunetDetector::detect(const cv::Mat& frame) {
  check_frame_size(frame, impl_->input_size);
  cv::Mat faces;
  try {
    impl_->detector->detect(frame, faces);
  } catch (const cv::Exception& error) {
    detection_failed(error.what());
  }
  // An empty result is replaced by the zero-row 15-column matrix; any other result is converted to
  // CV_32F, so callers get the same type from both paths.
  if (faces.empty()) return no_faces();
  cv::Mat rows;
  faces.convertTo(rows, CV_32F);
  return rows;
}

#else

struct YunetDetector::Impl {
  cv::dnn::Net net;
  cv::Size input_size;
  float score_threshold = 0.0F;
  float nms_threshold = 0.0F;
  int top_k = 0;
};

YunetDetector::YunetDetector(const std::filesystem::path& model, cv::Size input_size,
                             float score_threshold, float nms_threshold, int top_k)
    : impl_(std::make_unique<Impl>()) {
  try {
    impl_->net = cv::dnn::readNetFromONNX(model.string());
  } catch (const cv::Exception& error) {
    model_unavailable(model, error.what());
  }
  // All twelve outputs are checked at construction, so the forward call by name in detect cannot
  // fail because of a missing output.
  const std::vector<std::string> outputs = impl_->net.getUnconnectedOutLayersNames();
  for (const std::string& name : OUTPUT_NAMES) {
    if (std::find(outputs.begin(), outputs.end(), name) == outputs.end()) {
      model_unavailable(model, "it has no output " + name);
    }
  }
  impl_->input_size = input_size;
  // The thresholds and top_k live here because in this path decode and suppress_overlaps apply
  // them, not the network.
  impl_->score_threshold = score_threshold;
  impl_->nms_threshold = nms_threshold;
  impl_->top_k = top_k;
}

void YunetDetector::set_input_size(cv::Size size) {
  // Only the stored size changes; the padding is worked out from each frame, so the network needs
  // no update.
  impl_->input_size = size;
}

void YunetDetector::set_score_threshold(float threshold) {
  impl_->score_threshold = threshold;
}

cv::Mat YunetDetector::detect(const cv::Mat& frame) {
  check_frame_size(frame, impl_->input_size);
  // A matching frame can be empty only when the set size is 0x0; it gets no faces without running
  // the network.
  if (frame.empty()) return no_faces();
  const cv::Size padded(padded_side(frame.cols), padded_side(frame.rows));
  std::vector<cv::Mat> outputs;
  try {
    cv::Mat padded_frame;
    // Black borders go on the right and bottom only, so the model's coordinates stay in the
    // frame's own pixels; a 640x481 frame gets 31 black rows below it.
    cv::copyMakeBorder(frame, padded_frame, 0, padded.height - frame.rows, 0,
                       padded.width - frame.cols, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    // With blobFromImage's defaults there is no scaling, mean subtraction or channel swap, so BGR
    // pixel values go in unchanged.
    impl_->net.setInput(cv::dnn::blobFromImage(padded_frame));
    // Outputs come back in the order of OUTPUT_NAMES, which is the layout decode expects.
    impl_->net.forward(outputs, OUTPUT_NAMES);
  } catch (const cv::Exception& error) {
    detection_failed(error.what());
  }
  // The score threshold is applied twice: decode drops weak cells, and NMSBoxes is given the same
  // threshold.
  return suppress_overlaps(decode(outputs, padded, impl_->score_threshold), impl_->score_threshold,
                           impl_->nms_threshold, impl_->top_k);
}

#endif

// Defined here because Impl is a complete type only in this file, which std::unique_ptr needs in
// order to destroy or move-assign it.
YunetDetector::~YunetDetector() = default;
YunetDetector::YunetDetector(YunetDetector&&) noexcept = default;
YunetDetector& YunetDetector::operator=(YunetDetector&&) noexcept = default;

}  // namespace cinevola
