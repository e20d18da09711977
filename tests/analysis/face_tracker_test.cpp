/*
 * Tests the face layer at four levels: face_pose reads yaw, down ratio and area share from one
 * detector row (a box, five landmarks and a score), and FaceAnalyzer counts, poses and embeds the
 * faces of a shared crew photo and finds one reference vector in a photo file. Above them,
 * cluster_faces groups vectors by a similarity that, as one case shows, ignores length, and
 * attach_people turns the face vectors in scene and frame records into ranked people, optionally
 * named by reference faces. The helpers build synthetic inputs: detector rows, tilted landmarks,
 * unit vectors at given angles, one-hot person vectors and beauty frame records. The models,
 * photos and shipped defaults come from face_fixtures.hpp.
 */
#include "analysis/face_tracker.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "base/failure.hpp"
#include "base/numbers.hpp"
#include "face_fixtures.hpp"
#include "temp_folder.hpp"

namespace cinevola {
namespace {

// --- Pose ----------------------------------------------------------------------------------

struct Landmarks {
  // The points in the order face_row writes them after the box, each as an x then a y.
  cv::Point2d right_eye, left_eye, nose, right_mouth, left_mouth;
};

// Lays the values out as a detector row: box x, y, width and height, the ten landmark coordinates,
// then a score of 0.9. The row starts zero-filled.
cv::Mat face_row(const cv::Rect2d& box, const Landmarks& points) {
  cv::Mat row(1, FACE_ROW_SIZE, CV_32F, cv::Scalar::all(0));
  auto* values = row.ptr<float>();
  const double numbers[] = {box.x,
                            box.y,
                            box.width,
                            box.height,
                            points.right_eye.x,
                            points.right_eye.y,
                            points.left_eye.x,
                            points.left_eye.y,
                            points.nose.x,
                            points.nose.y,
                            points.right_mouth.x,
                            points.right_mouth.y,
                            points.left_mouth.x,
                            points.left_mouth.y,
                            0.9};
  for (int index = 0; index < FACE_ROW_SIZE; ++index) {
    values[index] = static_cast<float>(numbers[index]);
  }
  return row;
}

// Rotates each landmark about centre with the usual rotation matrix. With y pointing down, a
// positive angle turns clockwise on screen: at 90 degrees an offset of (1, 0) becomes (0, 1).
Landmarks turned_about(const Landmarks& points, const cv::Point2d& centre, double degrees) {
  const double angle = degrees * std::numbers::pi / 180.0;
  const auto turn = [&](const cv::Point2d& point) {
    const cv::Point2d offset = point - centre;
    return centre + cv::Point2d(offset.x * std::cos(angle) - offset.y * std::sin(angle),
                                offset.x * std::sin(angle) + offset.y * std::cos(angle));
  };
  return {turn(points.right_eye), turn(points.left_eye), turn(points.nose),
          turn(points.right_mouth), turn(points.left_mouth)};
}

TEST(FacePose, YawAndDownRatioAreMeasuredAlongTheEyeLine) {
  // A 100 by 100 box in the frame area of 40000 passed below gives area_share 0.25 in every case.
  const cv::Rect2d box(0, 0, 100, 100);
  const Landmarks frontal{{30, 40}, {70, 40}, {50, 60}, {35, 80}, {65, 80}};
  // The nose sits 10 pixels right of the eye midpoint, with the eyes 40 apart, which gives the yaw
  // of 0.25.
  const Landmarks turned{{30, 40}, {70, 40}, {60, 60}, {35, 80}, {65, 80}};
  // The nose drops 30 pixels below the eye line instead of 20, which moves the down ratio from 0.5
  // to 0.75 on the same 40-pixel spans.
  const Landmarks bowed{{30, 40}, {70, 40}, {50, 70}, {35, 80}, {65, 80}};
  const struct {
    const char* name;
    Landmarks points;
    double yaw;
    double down_ratio;
  } cases[] = {
      {"frontal", frontal, 0.0, 0.5},
      {"turned", turned, 0.25, 0.5},
      {"bowed", bowed, 0.0, 0.75},
      {"turned and tilted", turned_about(turned, {50, 40}, 30.0), 0.25, 0.5},
      {"turned and tilted the other way", turned_about(turned, {50, 40}, -50.0), 0.25, 0.5},
      // Coinciding eyes and a nose above them: zeros, never a negative zero.
      {"degenerate eyes", {{50, 40}, {50, 40}, {45, 30}, {35, 80}, {65, 80}}, 0.0, 0.0},
  };
  // The tilted cases turn about the eye midpoint (50, 40), so their expected values match the
  // untilted face only if yaw and down ratio are measured along the eye line.
  for (const auto& test : cases) {
    const FacePose pose = face_pose(face_row(box, test.points), 40000.0);
    EXPECT_EQ(pose.yaw, test.yaw) << test.name;
    EXPECT_EQ(pose.down_ratio, test.down_ratio) << test.name;
    // EXPECT_EQ counts -0.0 as equal to 0.0, so the sign bit is checked separately.
    EXPECT_FALSE(std::signbit(pose.yaw) || std::signbit(pose.down_ratio)) << test.name;
    EXPECT_EQ(pose.area_share, 0.25) << test.name;
  }
  // 33 × 21 = 693 over 230400 is about 0.00301, and it must come back as exactly 0.003, so
  // area_share is rounded.
  EXPECT_EQ(face_pose(face_row({0, 0, 33, 21}, frontal), 640.0 * 360.0).area_share, 0.003);
}

// --- Face summary and vectors --------------------------------------------------------------

// The crew portrait at its own 600 pixels: faces about 52, 47 and 45 pixels wide.
const cv::Mat& crew_photo() {
  // Decoded once and shared by every test that calls it. The photo is 600 by 471, which the
  // max_area check below divides by.
  static const cv::Mat photo = cv::imread((FACE_PHOTOS / "apollo11_crew_Pilots.jpg").string());
  return photo;
}

TEST(FaceAnalyzerMedia, SummaryCountsMeasuresAndPosesTheLargestFacesFirst) {
  FaceAnalyzer analyser = face_analyser(default_face_settings(true));
  const FaceAnalysis analysis = analyser.analyse(crew_photo());
  const Json& summary = analysis.summary;

  // Key order is checked too: count, max_area, then pose, which holds one [yaw, down ratio, area]
  // triple per face.
  ASSERT_EQ(summary.at("count"), 3);
  const std::vector<std::string> keys = {"count", "max_area", "pose"};
  std::vector<std::string> actual;
  for (const auto& [key, value] : summary.items()) actual.push_back(key);
  EXPECT_EQ(actual, keys);
  const Json& poses = summary.at("pose");
  ASSERT_EQ(poses.size(), 3U);
  // The first pose is the largest face, so its area is the summary's max_area.
  EXPECT_EQ(summary.at("max_area"), poses[0][2]);
  for (std::size_t index = 0; index < poses.size(); ++index) {
    ASSERT_EQ(poses[index].size(), 3U);
    EXPECT_LT(std::abs(poses[index][0].get<double>()), 0.3) << "frontal portrait";
    EXPECT_GT(poses[index][1].get<double>(), 0.2);
    EXPECT_LT(poses[index][1].get<double>(), 0.8);
    if (index > 0) {
      EXPECT_GE(poses[index - 1][2], poses[index][2]);
    }
  }
  // About 52.3 by 66.1 pixels over 600 × 471 gives roughly 0.0122.
  EXPECT_NEAR(summary.at("max_area").get<double>(), 52.3 * 66.1 / (600.0 * 471.0), 0.001);

  ASSERT_EQ(analysis.vectors.size(), 3U);
  for (const auto& vector : analysis.vectors) {
    ASSERT_EQ(vector.size(), 128U);
    // Each component must already equal itself rounded to four places.
    for (const double value : vector) ASSERT_EQ(value, round_to(value, 4));
  }
  // Each face its own vector (the recogniser's buffer is not shared between results), and the
  // same faces the same vectors again.
  EXPECT_NE(analysis.vectors[0], analysis.vectors[1]);
  EXPECT_NE(analysis.vectors[1], analysis.vectors[2]);
  // A second run on the same photo must give the same vectors.
  EXPECT_EQ(analyser.analyse(crew_photo()).vectors, analysis.vectors);
}

TEST(FaceAnalyzerMedia, SizeLimitsDecideWhichFacesCountAndWhichAreRecognised) {
  // The full run with every face recognised, against which the recognised subsets below are
  // compared.
  const FaceAnalysis all = face_analyser(default_face_settings(true)).analyse(crew_photo());
  const struct {
    const char* name;
    bool recognise;
    long long min_face_px;
    long long min_recognition_px;
    int count;
    std::size_t vectors;
  } cases[] = {
      {"every face recognised", true, 20, 40, 3, 3},
      {"the narrowest counted without a vector", true, 20, 47, 3, 2},
      {"only the widest counted", true, 48, 40, 1, 1},
      {"recognition off", false, 20, 40, 3, 0},
  };
  // With faces about 52, 47 and 45 pixels wide, a recognition limit of 47 drops only the
  // narrowest, and a face limit of 48 keeps only the widest.
  for (const auto& test : cases) {
    FaceSettings settings = default_face_settings(test.recognise);
    settings.min_face_px = test.min_face_px;
    settings.min_recognition_px = test.min_recognition_px;
    const FaceAnalysis analysis = face_analyser(settings).analyse(crew_photo());
    EXPECT_EQ(analysis.summary.at("count"), test.count) << test.name;
    EXPECT_EQ(analysis.summary.at("pose").size(), static_cast<std::size_t>(test.count))
        << test.name;
    ASSERT_EQ(analysis.vectors.size(), test.vectors) << test.name;
    // Detection order: the faces recognised are the first ones of the full run.
    for (std::size_t index = 0; index < test.vectors; ++index) {
      EXPECT_EQ(analysis.vectors[index], all.vectors[index]) << test.name;
    }
  }
}

TEST(FaceAnalyzerMedia, FrameWithoutFacesHasCountAndAreaOnly) {
  const cv::Mat grey(360, 640, CV_8UC3, cv::Scalar::all(128));
  const FaceAnalysis analysis = face_analyser(default_face_settings(true)).analyse(grey);
  // Without faces the summary has no pose key, and max_area prints as the float 0.0.
  EXPECT_EQ(to_json_text(analysis.summary, JSON_ONE_LINE), R"({"count": 0, "max_area": 0.0})");
  EXPECT_TRUE(analysis.vectors.empty());
}

TEST(FaceAnalyzerMedia, ConstructionNeedsTheModelsTheSettingsAskFor) {
  // Recognising without a recogniser path throws, and so does a recogniser path given with
  // recognition off.
  EXPECT_THROW(FaceAnalyzer(default_face_settings(true), YUNET_MODEL, std::nullopt),
               std::invalid_argument);
  EXPECT_THROW(FaceAnalyzer(default_face_settings(false), YUNET_MODEL, STANDIN_SFACE_MODEL),
               std::invalid_argument);
  // A missing detector file and a recogniser path that is not a model must each fail as
  // EngineFailure with MODEL_UNAVAILABLE.
  for (const auto& [yunet, sface] : {std::pair{FACE_PHOTOS / "missing.onnx", STANDIN_SFACE_MODEL},
                                     std::pair{YUNET_MODEL, FACE_PHOTOS / "reference.json"}}) {
    try {
      FaceAnalyzer analyser(default_face_settings(true), yunet, sface);
      // This line is reached only if both models loaded, which neither pair should allow.
      ADD_FAILURE() << yunet << " and " << sface << " were loaded";
    } catch (const EngineFailure& error) {
      EXPECT_EQ(error.code(), FailureCode::MODEL_UNAVAILABLE) << yunet << " " << sface;
    }
  }
}

// --- Reference photos ----------------------------------------------------------------------

TEST(ReferenceVectorMedia, WidePhotosAreSearchedAt1280Pixels) {
  const TempFolder folder;
  // The portrait, twice its size, on a 4000-pixel-wide wall: a face of about 190 pixels once
  // scaled. (YuNet misses faces much wider than about 450 pixels.)
  const cv::Mat face = cv::imread((FACE_PHOTOS / "face.png").string());
  cv::Mat wide(3000, 4000, CV_8UC3, cv::Scalar(90, 120, 140));
  // The face is resized straight into a region of the wall, so only that region changes.
  cv::resize(face, wide(cv::Rect(1500, 600, 2 * face.cols, 2 * face.rows)),
             cv::Size(2 * face.cols, 2 * face.rows));
  const auto wide_path = folder.path() / "wide.jpg";
  ASSERT_TRUE(cv::imwrite(wide_path.string(), wide));
  // What the analyser must search: the decoded photo at 1280 wide, kept losslessly.
  const cv::Mat decoded = cv::imread(wide_path.string());
  cv::Mat scaled;
  // The analyser's scaling is reproduced here: 3000 × 1280 / 4000 = 960 rows, with INTER_AREA.
  const int height = static_cast<int>(round_to_whole(decoded.rows * 1280.0 / decoded.cols));
  cv::resize(decoded, scaled, cv::Size(1280, height), 0, 0, cv::INTER_AREA);
  const auto scaled_path = folder.path() / "scaled.png";
  // Saved as PNG so the scaled pixels reach the analyser unchanged.
  ASSERT_TRUE(cv::imwrite(scaled_path.string(), scaled));

  FaceAnalyzer analyser = face_analyser(default_face_settings(true));
  const auto from_wide = analyser.reference_vector(wide_path);
  ASSERT_TRUE(from_wide);
  EXPECT_EQ(from_wide->size(), 128U);
  // Equal optionals mean both files gave a vector and the vectors match, which holds only if the
  // wide photo was searched at this exact scale.
  EXPECT_EQ(from_wide, analyser.reference_vector(scaled_path));
}

// At 1280 pixels the portrait's face is about 600 pixels wide, too wide for the detector: the
// photo is searched again at 640.
TEST(ReferenceVectorMedia, CloseUpsAreSearchedAgainAtHalfTheWidth) {
  const TempFolder folder;
  const cv::Mat face = cv::imread((FACE_PHOTOS / "face.png").string());
  cv::Mat close_up;
  cv::resize(face, close_up, cv::Size(1280, face.rows * 1280 / face.cols));
  cv::Mat half;
  // The half-width copy is made the way the analyser's second search is expected to make it:
  // INTER_AREA, with rows halved by integer division.
  cv::resize(close_up, half, cv::Size(640, close_up.rows / 2), 0, 0, cv::INTER_AREA);
  const auto close_up_path = folder.path() / "close_up.png";
  const auto half_path = folder.path() / "half.png";
  ASSERT_TRUE(cv::imwrite(close_up_path.string(), close_up));
  ASSERT_TRUE(cv::imwrite(half_path.string(), half));

  // At a lower threshold the detector finds a weaker box in the close-up itself.
  FaceSettings strict = default_face_settings(true);
  // The threshold of 0.85 rejects the weaker box, and the 20-pixel face limit lets smaller faces
  // count.
  strict.score_threshold = 0.85;
  strict.min_face_px = 20;
  FaceAnalyzer analyser = face_analyser(strict);
  const auto from_close_up = analyser.reference_vector(close_up_path);
  ASSERT_TRUE(from_close_up);
  EXPECT_EQ(from_close_up, analyser.reference_vector(half_path));
}

TEST(ReferenceVectorMedia, NoneWithoutADecodablePhotoAFaceOrRecognition) {
  FaceAnalyzer analyser = face_analyser(default_face_settings(true));
  // face.png yields a vector, so the later cases differ from it only in the file or in recognition
  // being off.
  EXPECT_TRUE(analyser.reference_vector(FACE_PHOTOS / "face.png"));
  EXPECT_FALSE(analyser.reference_vector(FACE_PHOTOS / "a-pen-i-am.jpg"));
  // reference.json is not an image and missing.jpg does not exist, so cv::imread gives nothing to
  // search.
  EXPECT_FALSE(analyser.reference_vector(FACE_PHOTOS / "reference.json"));
  EXPECT_FALSE(analyser.reference_vector(FACE_PHOTOS / "missing.jpg"));
  // With recognition off there is no vector, even for the photo that yielded one above.
  EXPECT_FALSE(
      face_analyser(default_face_settings(false)).reference_vector(FACE_PHOTOS / "face.png"));
}

// --- Clustering ----------------------------------------------------------------------------

FaceVector at_angle(double degrees) {
  // A two-component unit vector, so the similarity of two of them is the cosine of the angle
  // between them: 0 and 70 degrees give about 0.342, below a threshold of 0.5.
  const double angle = degrees * std::numbers::pi / 180.0;
  return {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
}

std::vector<FaceVector> at_angles(const std::vector<double>& degrees) {
  std::vector<FaceVector> vectors;
  for (const double angle : degrees) vectors.push_back(at_angle(angle));
  return vectors;
}

// Which vectors share a label, as a pattern of first-appearance numbers: {0, 0, 1} says the
// first two are together and the third alone.
std::vector<int> grouping(const std::vector<int>& labels) {
  std::vector<int> seen;
  std::vector<int> pattern;
  for (const int label : labels) {
    const auto place = std::find(seen.begin(), seen.end(), label);
    // An unseen label is found at the end, so its index is seen.size() before it is pushed, which
    // numbers new labels 0, 1, 2 in order.
    pattern.push_back(static_cast<int>(place - seen.begin()));
    if (place == seen.end()) seen.push_back(label);
  }
  return pattern;
}

TEST(ClusterFaces, GroupsBySimilarity) {
  const struct {
    const char* name;
    std::vector<FaceVector> vectors;
    double threshold;
    std::vector<int> expected;
  } cases[] = {
      {"no vectors", {}, 0.4, {}},
      {"three directions", at_angles({0, 5, 90, 95, 2, 180}), 0.4, {0, 0, 1, 1, 0, 2}},
      {"lengths do not matter", {{3.0F, 0.0F}, {0.1F, 0.0F}, {0.0F, 2.0F}}, 0.4, {0, 0, 1}},
      // Similarity 0 with every centroid: alone after the greedy pass, then moved to the first
      // cluster, its own centroid being zero too.
      {"a zero vector", {{1.0F, 0.0F}, {0.0F, 0.0F}, {1.0F, 0.1F}}, 0.4, {0, 0, 0}},
      {"too far apart to join", at_angles({0, 70}), 0.5, {0, 1}},
      // 70 degrees is too far from 0 for the greedy pass, but the cluster that 35 joins ends at
      // 17.5 degrees, close enough to 70 to merge.
      {"merged after refinement", at_angles({0, 70, 35}), 0.5, {0, 0, 0}},
      // The greedy pass puts 24 with 0; three vectors at -10 then pull that centroid away and
      // refinement moves 24 to the cluster at 45.
      {"refinement moves a vector",
       at_angles({0, 24, -10, -10, -10, 45, 45}),
       0.9,
       {0, 1, 0, 0, 0, 1, 1}},
  };
  // At 0.4, the vectors at 0, 5 and 2 degrees are together, 90 and 95 are together, and 180 has
  // similarity 0 or below with both.
  for (const auto& test : cases) {
    // Every vector must get a label, including the empty and zero-vector cases.
    const std::vector<int> labels = cluster_faces(test.vectors, test.threshold);
    ASSERT_EQ(labels.size(), test.vectors.size()) << test.name;
    EXPECT_EQ(grouping(labels), test.expected) << test.name;
  }
}

// --- People --------------------------------------------------------------------------------

constexpr std::size_t PERSON_SIZE = 16;

// Person k's face: one direction per person.
FaceVector person(std::size_t k) {
  // A one-hot vector: two different people have similarity 0 and the same person has 1.
  FaceVector vector(PERSON_SIZE, 0.0F);
  vector[k] = 1.0F;
  return vector;
}

Json frame_with(const std::vector<FaceVector>& faces) {
  // Built like a beauty frame record, with motion added last so the key-order check below can see
  // where people is placed.
  Json frame = {
      {"t", 1.0}, {"sharpness", 10.0}, {"faces", {{"count", faces.size()}, {"max_area", 0.1}}}};
  // face_vecs is added only for frames with faces. attach_people must remove it from every frame
  // it reads.
  if (!faces.empty()) frame["face_vecs"] = faces;
  frame["motion"] = 0.2;
  return frame;
}

Json scene(const std::string& id, Json duration, const std::vector<Json>& frames) {
  // A null duration marks a photo, whose frames add no seconds to a person.
  Json result = {{"id", id},
                 {"media_type", duration.is_null() ? "photo" : "video"},
                 {"duration_seconds", std::move(duration)}};
  // A scene without frames gets no beauty key at all, which scene s5 relies on below.
  if (!frames.empty()) result["beauty"] = {{"frames", frames}};
  return result;
}

// Starts from the shipped defaults and fixes the match threshold at 0.4, so that one-hot people
// never match each other.
PeopleSettings people_settings(long long min_frames, long long protagonist_count = 2) {
  PeopleSettings settings = read_people_settings(shipped_mapper().at("people"));
  settings.match_threshold = 0.4;
  settings.min_frames = min_frames;
  settings.protagonist_count = protagonist_count;
  return settings;
}

const Json* frame_people(const Json& scenes, std::size_t scene, std::size_t frame) {
  const Json& record = scenes[scene]["beauty"]["frames"][frame];
  // Every frame read here must have lost its face_vecs.
  EXPECT_FALSE(record.contains("face_vecs"));
  const auto people = record.find("people");
  // nullptr when the frame has no people key, as for a frame without faces.
  return people == record.end() ? nullptr : &*people;
}

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST(AttachPeople, RanksBySceneThenFrameCountsAndMarksTheirFrames) {
  const FaceVector a = person(0), b = person(1), c = person(2), d = person(3);
  Json scenes = {
      scene("s1", 10.0, {frame_with({a, b}), frame_with({a})}),
      scene("s2", nullptr, {frame_with({a})}),
      scene("s3", 2.25, {frame_with({b, c})}),
      scene("s4", 4.0, {frame_with({b}), frame_with({d}), frame_with({d})}),
      scene("s5", 3.0, {}),
      scene("s6", 1.0, {frame_with({}), frame_with({d})}),
  };
  // min_frames 2 and one protagonist: only p1 is marked likely_protagonist, and c's single frame
  // falls short.
  const People result = attach_people(scenes, people_settings(2, 1), {});

  // b: 3 scenes; a and d: 2 scenes and 3 frames each, a seen first; c: one frame, dropped.
  const Json expected = Json::parse(R"([
    {"id": "p1", "rank": 1, "likely_protagonist": true, "scene_count": 3, "frame_count": 3,
     "seconds": 16.2},
    {"id": "p2", "rank": 2, "likely_protagonist": false, "scene_count": 2, "frame_count": 3,
     "seconds": 10.0},
    {"id": "p3", "rank": 3, "likely_protagonist": false, "scene_count": 2, "frame_count": 3,
     "seconds": 5.0}])");
  EXPECT_EQ(result.people, expected);
  // The text form must be exactly 16.2 and not a long binary expansion.
  EXPECT_EQ(to_json_text(result.people[0]["seconds"], JSON_ONE_LINE), "16.2");
  EXPECT_TRUE(result.names.empty());

  const struct {
    std::size_t scene, frame;
    std::vector<std::string> people;
  } frames[] = {{0, 0, {"p1", "p2"}}, {0, 1, {"p2"}}, {1, 0, {"p2"}}, {2, 0, {"p1"}},
                {3, 0, {"p1"}},       {3, 1, {"p3"}}, {3, 2, {"p3"}}, {5, 1, {"p3"}}};
  for (const auto& frame : frames) {
    const Json* people = frame_people(scenes, frame.scene, frame.frame);
    ASSERT_NE(people, nullptr) << frame.scene << "/" << frame.frame;
    EXPECT_EQ(*people, Json(frame.people)) << frame.scene << "/" << frame.frame;
  }
  // s6's first frame has no faces and so gets no people key.
  EXPECT_EQ(frame_people(scenes, 5, 0), nullptr);
  EXPECT_FALSE(scenes[4].contains("beauty"));
  // people takes the place where face_vecs was, between faces and motion.
  EXPECT_EQ(keys_of(scenes[0]["beauty"]["frames"][0]),
            (std::vector<std::string>{"t", "sharpness", "faces", "people", "motion"}));
}

TEST(AttachPeople, AFrameListsItsPeopleSortedAsText) {
  // Person k is in the scenes 1 to 13 - k, so ranks follow k; everyone is in the first frame.
  Json scenes = Json::array();
  for (std::size_t index = 0; index < 12; ++index) {
    std::vector<FaceVector> faces;
    for (std::size_t k = 1; k <= 12 - index; ++k) faces.push_back(person(k));
    scenes.push_back(scene("s" + std::to_string(index), 1.0, {frame_with(faces)}));
  }
  // min_frames 1 keeps person 12, who is seen in one frame.
  const People result = attach_people(scenes, people_settings(1), {});
  ASSERT_EQ(result.people.size(), 12U);
  EXPECT_EQ(result.people[11]["scene_count"], 1);
  // Sorting as text puts p10, p11 and p12 between p1 and p2.
  EXPECT_EQ(*frame_people(scenes, 0, 0),
            Json({"p1", "p10", "p11", "p12", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9"}));
  EXPECT_EQ(*frame_people(scenes, 11, 0), Json::array({"p1"}));
}

TEST(AttachPeople, ReferencesNameTheirPeopleAndKeepRarelySeenOnes) {
  const FaceVector a = person(0), b = person(1), c = person(2);
  Json scenes = {
      scene("s1", 5.0, {frame_with({a}), frame_with({a, b})}),
      scene("s2", 5.0, {frame_with({a, b}), frame_with({b}), frame_with({c})}),
  };
  FaceVector near_a = a;
  // The cosine with a is 1 / sqrt(1.25), about 0.894, so both Ann and Anna match p1.
  near_a[9] = 0.5F;  // similarity 0.89
  const std::vector<ReferenceFace> references = {
      {"Ann", near_a}, {"Cat", c}, {"Bob", b}, {"Anna", a}, {"Zed", person(7)}};
  const People result = attach_people(scenes, people_settings(2), references);

  // c, seen once, stays because a reference matched it.
  ASSERT_EQ(result.people.size(), 3U);
  EXPECT_EQ(result.people[2]["frame_count"], 1);
  EXPECT_EQ(*frame_people(scenes, 1, 2), Json::array({"p3"}));
  // a and b: 2 scenes and 3 frames each; a is seen first. The later name for a wins.
  EXPECT_EQ(result.names.size(), 3U);
  EXPECT_EQ(result.names.value("p1", ""), "Anna");
  EXPECT_EQ(result.names.value("p2", ""), "Bob");
  EXPECT_EQ(result.names.value("p3", ""), "Cat");
  // Names are returned in result.names and are not written into the people records.
  EXPECT_FALSE(result.people[0].contains("label"));
}

TEST(AttachPeople, WithoutFacesOnlyTheVectorsGo) {
  Json plain_frame = frame_with({});
  Json empty_vectors = frame_with({});
  // An empty face_vecs array is removed just like a filled one, leaving a record equal to the
  // plain frame.
  empty_vectors["face_vecs"] = Json::array();
  Json scenes = {scene("s1", 2.0, {plain_frame, empty_vectors}), scene("s2", nullptr, {})};
  const Json before = scenes;
  // A reference alone creates no person when no frame has vectors.
  const People result = attach_people(scenes, people_settings(1), {{"Ann", person(0)}});
  EXPECT_EQ(result.people, Json::array());
  EXPECT_EQ(result.names, Json::object());
  EXPECT_EQ(scenes[0]["beauty"]["frames"][0], before[0]["beauty"]["frames"][0]);
  EXPECT_EQ(scenes[0]["beauty"]["frames"][1], plain_frame);
  EXPECT_EQ(scenes[1], before[1]);
}

}  // namespace
}  // namespace cinevola
