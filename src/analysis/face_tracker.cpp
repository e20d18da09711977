/*
 * Detects and describes faces in single frames, then groups them into people across a list of
 * scenes. FaceAnalyzer resizes the detector to each image, drops boxes narrower than min_face_px,
 * computes recognition vectors for boxes that are wide enough, and summarises the face count, the
 * largest area and the poses of the largest faces. attach_people later collects every stored
 * vector from the scenes' beauty frames, clusters them greedily, refines and merges the clusters,
 * and matches reference faces against them. It then keeps and ranks the clusters as people and
 * rewrites each frame so that it lists person ids in place of its vectors.
 */
#include "analysis/face_tracker.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <set>
#include <stdexcept>
#include <utility>

#include "analysis/image_file.hpp"
#include "base/failure.hpp"
#include "base/numbers.hpp"
#include "settings/settings_section.hpp"

namespace cinevola {
namespace {

constexpr const char* PEOPLE_FIELD = "people";

// Rounded, with a negative zero written as 0.
double rounded(double value, int decimals) {
  // Adding +0.0 turns −0.0 into +0.0 and leaves every other value unchanged.
  return round_to(value, decimals) + 0.0;
}

// Columns 0 to 3 of a detection row are the box x, y, width and height, as analyse reads them.
float box_width(const cv::Mat& faces, int index) {
  return faces.at<float>(index, 2);
}

double box_area(const cv::Mat& faces, int index) {
  return static_cast<double>(faces.at<float>(index, 2)) * faces.at<float>(index, 3);
}

// Reads an (x, y) pair from two adjacent columns; face_pose takes its landmarks from columns 4 to
// 13.
cv::Point2d point(const cv::Mat& face, int first_column) {
  return {face.at<float>(0, first_column), face.at<float>(0, first_column + 1)};
}

cv::Ptr<cv::FaceRecognizerSF> load_recogniser(const std::filesystem::path& model) {
  try {
    // Model loading errors come as cv::Exception and are turned into model_unavailable failures.
    return cv::FaceRecognizerSF::create(model.string(), "");
  } catch (const cv::Exception& error) {
    throw EngineFailure(
        FailureCode::MODEL_UNAVAILABLE,
        "The face recognition model " + model.string() + " cannot be used: " + error.what());
  }
}

cv::Mat scaled_to_width(const cv::Mat& image, int width) {
  // Keeps the aspect ratio with at least one row: a 4000 × 3000 image scaled to width 1500 becomes
  // 1500 × 1125.
  const auto height = static_cast<int>(
      std::max(1LL, round_to_whole(static_cast<double>(image.rows) * width / image.cols)));
  cv::Mat scaled;
  cv::resize(image, scaled, cv::Size(width, height), 0, 0, cv::INTER_AREA);
  return scaled;
}

// Indices of the faces by box area, largest first; equal areas keep detection order.
std::vector<int> largest_first(const cv::Mat& faces) {
  std::vector<int> order(static_cast<std::size_t>(faces.rows));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return box_area(faces, a) > box_area(faces, b); });
  return order;
}

// --- Vectors -------------------------------------------------------------------------------

FaceVector unit(const FaceVector& vector) {
  // Sums in double; the length is floored at MIN_VECTOR_LENGTH, so a zero sum, as for an empty
  // cluster, stays a zero vector.
  double square_sum = 0.0;
  for (const float value : vector) square_sum += static_cast<double>(value) * value;
  const double length = std::max(std::sqrt(square_sum), MIN_VECTOR_LENGTH);
  FaceVector result(vector.size());
  std::transform(vector.begin(), vector.end(), result.begin(),
                 [&](float value) { return static_cast<float>(value / length); });
  return result;
}

// The plain dot product, which is the cosine similarity only when both inputs are unit vectors.
double similarity(const FaceVector& first, const FaceVector& second) {
  if (first.size() != second.size()) {
    throw std::invalid_argument("face vectors of " + std::to_string(first.size()) + " and " +
                                std::to_string(second.size()) + " numbers");
  }
  double dot = 0.0;
  for (std::size_t index = 0; index < first.size(); ++index) {
    dot += static_cast<double>(first[index]) * second[index];
  }
  return dot;
}

void add_to(FaceVector& sum, const FaceVector& vector) {
  // An empty sum first becomes zeros of the vector's size, so callers can start from a default
  // FaceVector.
  if (sum.empty()) sum.assign(vector.size(), 0.0F);
  for (std::size_t index = 0; index < vector.size(); ++index) sum[index] += vector[index];
}

// The most similar of `centroids` (the first on ties) and its similarity; none when empty.
std::pair<std::optional<std::size_t>, double> most_similar(const std::vector<FaceVector>& centroids,
                                                           const FaceVector& vector) {
  std::optional<std::size_t> best;
  // Starting below every possible value means the first centroid is always taken, so best is empty
  // only when centroids is empty.
  double best_similarity = -std::numeric_limits<double>::infinity();
  for (std::size_t index = 0; index < centroids.size(); ++index) {
    const double value = similarity(centroids[index], vector);
    if (value > best_similarity) {
      best = index;
      best_similarity = value;
    }
  }
  return {best, best_similarity};
}

// The unit of the sum of each label's members, for labels 0 .. count - 1; a label without
// members gets a zero centroid of the vectors' size.
std::vector<FaceVector> member_centroids(const std::vector<FaceVector>& units,
                                         const std::vector<int>& labels, std::size_t count) {
  const std::size_t size = units.empty() ? 0 : units.front().size();
  std::vector<FaceVector> sums(count, FaceVector(size, 0.0F));
  for (std::size_t index = 0; index < units.size(); ++index) {
    add_to(sums[static_cast<std::size_t>(labels[index])], units[index]);
  }
  // Labels without members keep a zero centroid, whose similarity to any vector is 0.
  for (FaceVector& sum : sums) sum = unit(sum);
  return sums;
}

std::vector<int> greedy_labels(const std::vector<FaceVector>& units, double threshold,
                               std::size_t& cluster_count) {
  // Each vector joins the most similar cluster if the similarity reaches threshold and otherwise
  // starts a new one, so the result depends on input order. With threshold 0.4, the first vector
  // starts cluster 0, a second at 0.5 joins it and moves the centroid to unit(v1 + v2), and a
  // third at 0.3 starts cluster 1. Raw sums are kept so that each centroid is the unit of all its
  // members.
  std::vector<FaceVector> sums;
  std::vector<FaceVector> centroids;
  std::vector<int> labels;
  for (const FaceVector& vector : units) {
    const auto [best, best_similarity] = most_similar(centroids, vector);
    if (best && best_similarity >= threshold) {
      add_to(sums[*best], vector);
      centroids[*best] = unit(sums[*best]);
      labels.push_back(static_cast<int>(*best));
    } else {
      labels.push_back(static_cast<int>(centroids.size()));
      sums.push_back(vector);
      centroids.push_back(vector);
    }
  }
  // Labels run from 0 to cluster_count − 1.
  cluster_count = centroids.size();
  return labels;
}

void refine(const std::vector<FaceVector>& units, std::vector<int>& labels,
            std::size_t cluster_count) {
  // Each pass recomputes centroids from the current labels and moves every vector to its nearest
  // centroid, with no threshold. A non-empty input gives at least one cluster, so first always
  // holds an index here. A cluster can lose all its members here.
  for (int pass = 0; pass < REFINEMENT_PASSES; ++pass) {
    const std::vector<FaceVector> centroids = member_centroids(units, labels, cluster_count);
    for (std::size_t index = 0; index < units.size(); ++index) {
      labels[index] = static_cast<int>(*most_similar(centroids, units[index]).first);
    }
  }
}

// Joins the two most similar clusters while their centroids are at least `threshold` similar.
void merge_similar(const std::vector<FaceVector>& units, std::vector<int>& labels,
                   std::size_t cluster_count, double threshold) {
  while (true) {
    // Only labels still held by some vector take part; labels emptied by refinement or by earlier
    // merges are skipped.
    const std::set<int> used(labels.begin(), labels.end());
    const std::vector<int> in_use(used.begin(), used.end());
    const std::vector<FaceVector> all = member_centroids(units, labels, cluster_count);
    double best = -std::numeric_limits<double>::infinity();
    std::size_t keep = 0;
    std::size_t absorb = 0;
    for (std::size_t row = 0; row < in_use.size(); ++row) {
      for (std::size_t column = 0; column < in_use.size(); ++column) {
        // The diagonal gets −1 so that a cluster never pairs with itself; among equal maxima the
        // first pair found is kept.
        const double value = row == column
                                 ? -1.0
                                 : similarity(all[static_cast<std::size_t>(in_use[row])],
                                              all[static_cast<std::size_t>(in_use[column])]);
        if (value > best) {
          best = value;
          keep = row;
          absorb = column;
        }
      }
    }
    // Stops when fewer than two clusters remain or the best pair is below threshold. With
    // threshold 0.4 a best pair at 0.45 merges and the search repeats; each merge removes one
    // label, so the loop ends.
    if (in_use.size() < 2 || best < threshold) return;
    // Every member of the absorbed cluster takes the kept cluster's label, which leaves gaps in
    // the label numbers.
    std::replace(labels.begin(), labels.end(), in_use[absorb], in_use[keep]);
  }
}

// --- People --------------------------------------------------------------------------------

struct FrameKey {
  // Scene position in the scenes array and frame position within that scene's beauty.frames; the
  // defaulted comparison orders by scene, then frame.
  std::size_t scene = 0;
  std::size_t frame = 0;
  auto operator<=>(const FrameKey&) const = default;
};

struct FaceSighting {
  FrameKey frame;
  FaceVector vector;
};

struct Cluster {
  // Indices into the sightings vector.
  std::vector<std::size_t> sightings;
  std::set<FrameKey> frames;
  std::vector<std::size_t> scenes;  // distinct by scene id, in first-seen order
  std::set<std::string> scene_ids;
  // Set when some reference face names this cluster; such a cluster is kept whatever its frame
  // count.
  bool matched = false;
  // Assigned only to kept clusters, after ranking.
  std::string person_id;
};

FaceVector face_vector(const Json& numbers) {
  FaceVector vector;
  vector.reserve(numbers.size());
  for (const Json& number : numbers) vector.push_back(number.get<float>());
  return vector;
}

// The frames of a scene with "beauty"; none for a scene without.
Json* beauty_frames(Json& scene) {
  // A scene counts only if "beauty" is an object holding a "frames" array.
  const auto beauty = scene.find("beauty");
  if (beauty == scene.end() || !beauty->is_object()) return nullptr;
  const auto frames = beauty->find("frames");
  if (frames == beauty->end() || !frames->is_array()) return nullptr;
  return &*frames;
}

// Scenes in map order, frames in order, vectors in order.
std::vector<FaceSighting> collect_sightings(Json& scenes) {
  std::vector<FaceSighting> sightings;
  for (std::size_t scene = 0; scene < scenes.size(); ++scene) {
    const Json* frames = beauty_frames(scenes[scene]);
    if (frames == nullptr) continue;
    for (std::size_t frame = 0; frame < frames->size(); ++frame) {
      // A frame without vectors adds nothing; each vector in it becomes one sighting keyed by
      // position, so frame positions must not change before rewrite_frames.
      const auto vectors = (*frames)[frame].find(FACE_VECTORS_FIELD);
      if (vectors == (*frames)[frame].end()) continue;
      for (const Json& numbers : *vectors) {
        sightings.push_back({{scene, frame}, face_vector(numbers)});
      }
    }
  }
  return sightings;
}

// Clusters in the order in which their labels first appear.
std::vector<Cluster> group_by_label(const Json& scenes, const std::vector<FaceSighting>& sightings,
                                    const std::vector<int>& labels) {
  std::vector<Cluster> clusters;
  std::map<int, std::size_t> cluster_of_label;
  for (std::size_t index = 0; index < sightings.size(); ++index) {
    // A label seen for the first time gets the next dense cluster index, so gaps in labels vanish.
    const auto [place, added] = cluster_of_label.try_emplace(labels[index], clusters.size());
    if (added) clusters.emplace_back();
    Cluster& cluster = clusters[place->second];
    const FrameKey& frame = sightings[index].frame;
    cluster.sightings.push_back(index);
    cluster.frames.insert(frame);
    // A scene is counted once per distinct "id"; scenes without an id all share the empty id, so
    // only the first of them is counted.
    if (cluster.scene_ids.insert(scenes[frame.scene].value("id", std::string())).second) {
      cluster.scenes.push_back(frame.scene);
    }
  }
  return clusters;
}

// For each reference in order, the cluster it names, if any.
std::vector<std::optional<std::size_t>> match_references(
    const std::vector<Cluster>& clusters, const std::vector<FaceSighting>& sightings,
    const std::vector<ReferenceFace>& references, double threshold) {
  std::vector<FaceVector> centroids;
  for (const Cluster& cluster : clusters) {
    FaceVector sum;
    // Centroids are recomputed from the sightings' unit vectors, as cluster_faces does.
    for (const std::size_t index : cluster.sightings) add_to(sum, unit(sightings[index].vector));
    centroids.push_back(unit(sum));
  }
  std::vector<std::optional<std::size_t>> matches;
  for (const ReferenceFace& reference : references) {
    const auto [best, best_similarity] = most_similar(centroids, unit(reference.vector));
    // A reference below threshold names no cluster; two references can name the same one.
    matches.push_back(best && best_similarity >= threshold ? best : std::nullopt);
  }
  return matches;
}

// A photo scene has no duration and counts 0.
double scene_seconds(const Json& scene) {
  const auto duration = scene.find("duration_seconds");
  return duration != scene.end() && duration->is_number() ? duration->get<double>() : 0.0;
}

Json person_entry(const Cluster& cluster, int rank, const Json& scenes,
                  const PeopleSettings& settings) {
  double seconds = 0.0;
  // Seconds are summed once per distinct scene and rounded to one decimal; a cluster of rank 2 or
  // less is the likely protagonist when protagonist_count is 2.
  for (const std::size_t scene : cluster.scenes) seconds += scene_seconds(scenes[scene]);
  return {{"id", cluster.person_id},
          {"rank", rank},
          {"likely_protagonist", rank <= settings.protagonist_count},
          {"scene_count", cluster.scenes.size()},
          {"frame_count", cluster.frames.size()},
          {"seconds", round_to(seconds, 1)}};
}

// The frame without its vectors, with the people seen in it where "face_vecs" stood (after
// "faces").
Json rewritten_frame(const Json& frame, const std::set<std::string>* people) {
  // Copies every key except the vectors and any old people list, putting people right after
  // "faces", or at the end if there is no "faces"; with no people given the frame only loses its
  // vectors.
  Json result = Json::object();
  for (const auto& [key, value] : frame.items()) {
    if (key == FACE_VECTORS_FIELD || key == PEOPLE_FIELD) continue;
    result[key] = value;
    if (key == "faces" && people != nullptr) result[PEOPLE_FIELD] = *people;
  }
  if (people != nullptr && !result.contains(PEOPLE_FIELD)) result[PEOPLE_FIELD] = *people;
  return result;
}

void rewrite_frames(Json& scenes, const std::map<FrameKey, std::set<std::string>>& people) {
  for (std::size_t scene = 0; scene < scenes.size(); ++scene) {
    Json* frames = beauty_frames(scenes[scene]);
    if (frames == nullptr) continue;
    for (std::size_t frame = 0; frame < frames->size(); ++frame) {
      // A frame where no kept person was seen gets null, so it only loses its vectors.
      const auto seen = people.find({scene, frame});
      (*frames)[frame] =
          rewritten_frame((*frames)[frame], seen == people.end() ? nullptr : &seen->second);
    }
  }
}

}  // namespace

FaceSettings read_face_settings(const Json& faces_section) {
  const SettingsSection faces(faces_section, "mapper.faces");
  // Values are passed in the order of FaceSettings' fields.
  return {faces.flag("enabled"), faces.flag("recognise"), faces.number("score_threshold"),
          faces.whole("min_face_px"), faces.whole("min_recognition_px")};
}

PeopleSettings read_people_settings(const Json& people_section) {
  const SettingsSection people(people_section, "mapper.people");
  return {people.number("match_threshold"), people.whole("min_frames"),
          people.whole("protagonist_count"), people.flag("upload_labels")};
}

FacePose face_pose(const cv::Mat& face, double frame_area) {
  const cv::Point2d right_eye = point(face, 4);
  const cv::Point2d left_eye = point(face, 6);
  const cv::Point2d nose = point(face, 8);
  const cv::Point2d mouth = (point(face, 10) + point(face, 12)) * 0.5;
  const cv::Point2d eyes = left_eye - right_eye;
  const double eye_length = std::hypot(eyes.x, eyes.y);
  // A zero eye distance or mouth drop is replaced to avoid dividing by zero.
  const double distance = eye_length == 0.0 ? MIN_EYE_DISTANCE : eye_length;
  const cv::Point2d along = eyes / distance;
  const cv::Point2d down(-along.y, along.x);  // towards the mouth
  const cv::Point2d middle = (left_eye + right_eye) * 0.5;
  const double mouth_drop = (mouth - middle).dot(down);
  const double drop = mouth_drop == 0.0 ? MIN_NOSE_DROP : mouth_drop;
  const cv::Point2d nose_offset = nose - middle;
  const double area = static_cast<double>(face.at<float>(0, 2)) * face.at<float>(0, 3);
  return {rounded(nose_offset.dot(along) / distance, 2), rounded(nose_offset.dot(down) / drop, 2),
          rounded(area / frame_area, 4)};
}

FaceAnalyzer::FaceAnalyzer(const FaceSettings& settings, const std::filesystem::path& yunet_model,
                           const std::optional<std::filesystem::path>& sface_model)
    : settings_(settings),
      detector_(yunet_model, cv::Size(FACE_DETECTOR_START_SIDE, FACE_DETECTOR_START_SIDE),
                static_cast<float>(settings.score_threshold)) {
  // The recognise flag and the presence of a recognition model must agree, or construction throws.
  if (settings.recognise != sface_model.has_value()) {
    throw std::invalid_argument(settings.recognise
                                    ? "face recognition is on but no recognition model was given"
                                    : "a recognition model was given while recognition is off");
  }
  if (sface_model) recogniser_ = load_recogniser(*sface_model);
}

cv::Mat FaceAnalyzer::detect(const cv::Mat& frame) {
  // The detector is built for a FACE_DETECTOR_START_SIDE square, so its input size is set to each
  // image before detecting.
  detector_.set_input_size(frame.size());
  const cv::Mat faces = detector_.detect(frame);
  // Starts as an empty float matrix of detection-row width, so the result has that shape even when
  // no face is kept.
  cv::Mat kept(0, FACE_ROW_SIZE, CV_32F);
  for (int index = 0; index < faces.rows; ++index) {
    if (box_width(faces, index) >= static_cast<float>(settings_.min_face_px)) {
      kept.push_back(faces.row(index));
    }
  }
  return kept;
}

FaceVector FaceAnalyzer::feature(const cv::Mat& frame, const cv::Mat& face) {
  cv::Mat aligned;
  cv::Mat values;
  try {
    recogniser_->alignCrop(frame, face, aligned);
    recogniser_->feature(aligned, values);
  } catch (const cv::Exception& error) {
    throw EngineFailure(FailureCode::ANALYSIS_FAILED,
                        std::string("Face recognition failed: ") + error.what());
  }
  // The result shares the network's buffer, which the next run overwrites.
  const cv::Mat owned = values.reshape(1, 1).clone();
  return FaceVector(owned.begin<float>(), owned.end<float>());
}

FaceAnalysis FaceAnalyzer::analyse(const cv::Mat& frame) {
  const cv::Mat faces = detect(frame);
  const double frame_area = static_cast<double>(frame.cols) * frame.rows;
  FaceAnalysis analysis;
  // Without a recogniser no vectors are made; vectors come only from boxes at least
  // min_recognition_px wide, so they need not line up with boxes by index.
  for (int index = 0; index < faces.rows && recognises(); ++index) {
    if (box_width(faces, index) < static_cast<float>(settings_.min_recognition_px)) continue;
    std::vector<double> numbers;
    for (const float value : feature(frame, faces.row(index))) {
      numbers.push_back(round_to(value, FACE_VECTOR_DECIMALS));
    }
    analysis.vectors.push_back(std::move(numbers));
  }
  for (int index = 0; index < faces.rows; ++index) {
    analysis.boxes.emplace_back(faces.at<float>(index, 0), faces.at<float>(index, 1),
                                faces.at<float>(index, 2), faces.at<float>(index, 3));
  }
  const std::vector<int> order = largest_first(faces);
  // The largest box's share of the frame, 0 when there is no face.
  const double max_area = order.empty() ? 0.0 : box_area(faces, order.front()) / frame_area;
  analysis.summary = {{"count", faces.rows}, {"max_area", rounded(max_area, 4)}};
  if (!order.empty()) {
    Json poses = Json::array();
    // Records [yaw, down_ratio, area_share] for at most POSED_FACES of the largest faces; with no
    // faces the summary has no "pose" key.
    for (std::size_t rank = 0; rank < order.size() && rank < POSED_FACES; ++rank) {
      const FacePose pose = face_pose(faces.row(order[rank]), frame_area);
      poses.push_back({pose.yaw, pose.down_ratio, pose.area_share});
    }
    analysis.summary["pose"] = std::move(poses);
  }
  return analysis;
}

std::optional<FaceVector> FaceAnalyzer::reference_vector(const std::filesystem::path& photo) {
  // Returns nothing when recognition is off, the photo cannot be read or no face is found.
  if (!recognises()) return std::nullopt;
  cv::Mat image;
  try {
    image = read_image_file(photo, cv::IMREAD_COLOR);
  } catch (const cv::Exception&) {
    return std::nullopt;
  }
  if (image.empty()) return std::nullopt;
  // Photos wider than REFERENCE_MAX_WIDTH are first scaled down to it.
  if (image.cols > REFERENCE_MAX_WIDTH) image = scaled_to_width(image, REFERENCE_MAX_WIDTH);
  cv::Mat faces = detect(image);
  // The detector misses faces much wider than about 450 pixels, as in close-up portraits: the
  // photo is searched again at half its width until a face is found or it gets too small.
  while (faces.rows == 0 && image.cols / 2 >= REFERENCE_MIN_WIDTH) {
    image = scaled_to_width(image, image.cols / 2);
    faces = detect(image);
  }
  if (faces.rows == 0) return std::nullopt;
  // The vector of the largest face, taken from the image at the scale where a face was found.
  return feature(image, faces.row(largest_first(faces).front()));
}

// Normalises the vectors, then labels them greedily, refines and merges; the labels follow input
// order and may have gaps.
std::vector<int> cluster_faces(const std::vector<FaceVector>& vectors, double threshold) {
  std::vector<FaceVector> units;
  units.reserve(vectors.size());
  for (const FaceVector& vector : vectors) units.push_back(unit(vector));
  std::size_t cluster_count = 0;
  std::vector<int> labels = greedy_labels(units, threshold, cluster_count);
  refine(units, labels, cluster_count);
  merge_similar(units, labels, cluster_count, threshold);
  return labels;
}

People attach_people(Json& scenes, const PeopleSettings& settings,
                     const std::vector<ReferenceFace>& references) {
  const std::vector<FaceSighting> sightings = collect_sightings(scenes);
  std::vector<FaceVector> vectors;
  for (const FaceSighting& sighting : sightings) vectors.push_back(sighting.vector);
  std::vector<Cluster> clusters =
      group_by_label(scenes, sightings, cluster_faces(vectors, settings.match_threshold));
  const std::vector<std::optional<std::size_t>> matches =
      clusters.empty()
          ? std::vector<std::optional<std::size_t>>(references.size())
          : match_references(clusters, sightings, references, settings.match_threshold);
  for (const auto& match : matches) {
    if (match) clusters[*match].matched = true;
  }

  std::vector<Cluster*> kept;
  for (Cluster& cluster : clusters) {
    // A cluster is kept if a reference named it or it appears in at least min_frames distinct
    // frames.
    if (cluster.matched || static_cast<long long>(cluster.frames.size()) >= settings.min_frames) {
      kept.push_back(&cluster);
    }
  }
  // Ranks by distinct scenes, then distinct frames, descending; the stable sort keeps
  // first-appearance order on ties, so (3, 5) comes before (3, 4), which comes before (2, 10).
  std::stable_sort(kept.begin(), kept.end(), [](const Cluster* a, const Cluster* b) {
    return std::pair(a->scenes.size(), a->frames.size()) >
           std::pair(b->scenes.size(), b->frames.size());
  });

  People result;
  std::map<FrameKey, std::set<std::string>> people_by_frame;
  for (std::size_t place = 0; place < kept.size(); ++place) {
    Cluster& cluster = *kept[place];
    const int rank = static_cast<int>(place) + 1;
    // Ids follow rank: p1, p2 and so on.
    cluster.person_id = "p" + std::to_string(rank);
    result.people.push_back(person_entry(cluster, rank, scenes, settings));
    for (const FrameKey& frame : cluster.frames) people_by_frame[frame].insert(cluster.person_id);
  }
  for (std::size_t index = 0; index < references.size(); ++index) {
    // Matched clusters are always kept, so their person_id is set; a later reference naming the
    // same cluster overwrites the name.
    if (matches[index]) result.names[clusters[*matches[index]].person_id] = references[index].name;
  }
  // Runs last because it removes the vectors and frame keys that the steps above read.
  rewrite_frames(scenes, people_by_frame);
  return result;
}

}  // namespace cinevola
