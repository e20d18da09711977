#pragma once

// Faces and people. Per frame: how many faces, how large, how the largest heads are turned, and
// a feature vector for every face large enough to recognise. After the whole library is
// analysed: the vectors grouped into anonymous people ("p1", "p2", ... by the number of scenes
// they appear in), named where a reference photo matches. Vectors and reference photos stay in
// working fields and never reach the map.

#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/objdetect/face.hpp>
#include <optional>
#include <string>
#include <vector>

#include "analysis/yunet_detector.hpp"
#include "base/json_io.hpp"

namespace cinevola {

// The detector's starting input size; every frame sets its own.
inline constexpr int FACE_DETECTOR_START_SIDE = 320;
// Reference photos are searched at most this wide, and at smaller widths down to the least
// when no face is found.
inline constexpr int REFERENCE_MAX_WIDTH = 1280;
inline constexpr int REFERENCE_MIN_WIDTH = 320;
// The largest faces of a frame whose pose is recorded.
inline constexpr int POSED_FACES = 4;
// Stand-ins for zero lengths, so that degenerate landmarks give a pose of zeros.
inline constexpr double MIN_EYE_DISTANCE = 0.000001;
inline constexpr double MIN_NOSE_DROP = 0.000001;
// Vector lengths are floored here before division: a zero vector stays zero.
inline constexpr double MIN_VECTOR_LENGTH = 0.000000001;
inline constexpr int FACE_VECTOR_DECIMALS = 4;
inline constexpr int REFINEMENT_PASSES = 3;
// The frame record's working field of face vectors, removed before the map is written.
inline constexpr const char* FACE_VECTORS_FIELD = "face_vecs";

// mapper.faces.
struct FaceSettings {
  bool enabled = false;
  bool recognise = false;
  double score_threshold = 0.0;
  long long min_face_px = 0;
  long long min_recognition_px = 0;
};

// `faces_section` is the configuration's mapper.faces object.
FaceSettings read_face_settings(const Json& faces_section);

// mapper.people.
struct PeopleSettings {
  double match_threshold = 0.0;
  long long min_frames = 0;
  long long protagonist_count = 0;
  bool upload_labels = false;
};

// `people_section` is the configuration's mapper.people object.
PeopleSettings read_people_settings(const Json& people_section);

// A face feature vector as the recogniser gives it (a reference vector: unrounded).
using FaceVector = std::vector<float>;

// The frame's face summary ("count", "max_area", and "pose" when there is a face), the
// vectors of its recognisable faces in detection order, each number rounded to 4 decimals, and
// the boxes of the faces counted, in pixels and detection order.
struct FaceAnalysis {
  Json summary;
  std::vector<std::vector<double>> vectors;
  std::vector<cv::Rect2d> boxes;
};

struct FacePose {
  double yaw = 0.0;         // 0 looking into the camera, the sign telling the direction
  double down_ratio = 0.0;  // the nose between the eye line (0) and the mouth line (1)
  double area_share = 0.0;  // box area over frame area
};

// The pose of one detected face (a row of FACE_ROW_SIZE floats) in a frame of `frame_area`
// pixels: yaw and down ratio measured along the eye line, so a tilted head reads the same.
FacePose face_pose(const cv::Mat& face, double frame_area);

class FaceAnalyzer {
 public:
  // `sface_model` is needed exactly when the settings switch recognition on. Models that
  // cannot be loaded raise model_unavailable.
  FaceAnalyzer(const FaceSettings& settings, const std::filesystem::path& yunet_model,
               const std::optional<std::filesystem::path>& sface_model);

  bool recognises() const { return !recogniser_.empty(); }

  FaceAnalysis analyse(const cv::Mat& frame);

  // The unrounded vector of the largest face of a photo, searched at most REFERENCE_MAX_WIDTH
  // wide (then at half widths while none is found); none when the photo cannot be decoded,
  // shows no face, or recognition is off.
  std::optional<FaceVector> reference_vector(const std::filesystem::path& photo);

 private:
  // The faces at least min_face_px wide.
  cv::Mat detect(const cv::Mat& frame);
  FaceVector feature(const cv::Mat& frame, const cv::Mat& face);

  FaceSettings settings_;
  YunetDetector detector_;
  cv::Ptr<cv::FaceRecognizerSF> recogniser_;
};

// One cluster label per vector (only equality of labels matters): a greedy pass in input order,
// REFINEMENT_PASSES passes that move vectors to their nearest centroid, then merging of
// clusters whose centroids are at least `threshold` similar (cosine).
std::vector<int> cluster_faces(const std::vector<FaceVector>& vectors, double threshold);

// A reference photo's vector under the name it gives.
struct ReferenceFace {
  std::string name;
  FaceVector vector;
};

struct People {
  Json people = Json::array();  // the map's "people", best ranked first
  Json names = Json::object();  // person id to the name of the reference that matched
};

// Groups the "face_vecs" of every frame of the map's `scenes` into people, matches the
// references in their order (a later name for the same person wins), and rewrites the frames:
// "face_vecs" removed everywhere, "people" (sorted as text) where kept people were seen.
People attach_people(Json& scenes, const PeopleSettings& settings,
                     const std::vector<ReferenceFace>& references);

}  // namespace cinevola
