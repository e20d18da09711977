// The map stage with every analysis layer on: faces grouped into people and named by reference
// photos, photos linked to video scenes, sound rows cut into scenes; the large models are
// stand-ins.

#include <gtest/gtest.h>

#include <algorithm>

#include "base/failure.hpp"
#include "base/files.hpp"
#include "base/media_tools.hpp"
#include "mapping/memory_mapper.hpp"
#include "settings/contracts.hpp"
#include "temp_folder.hpp"
#include "test_models.hpp"
#include "video_fixtures.hpp"

namespace cinevola {
namespace {

// Face pictures from the fixtures folder, used both as footage and as reference photos.
const std::filesystem::path FACES = std::filesystem::path(CINEVOLA_FIXTURES_DIR) / "faces";

// Turns all four layers on and lowers people.min_frames to 2, so a face seen in two photos counts
// as a person while a single appearance does not.
Json every_layer_config() {
  Json config = full_default_config();
  config["mapper"]["workers"] = 1;
  for (const char* layer : {"beauty", "faces", "concepts", "audio"}) {
    config["mapper"][layer]["enabled"] = true;
  }
  config["mapper"]["people"]["min_frames"] = 2;
  return config;
}

// Looks each model up by name with map::at, which throws for an unknown name; the lambda holds its
// own copy of the files, so the access outlives this call.
ModelAccess test_models(AnalyserSwitches asked_for = {}) {
  const ModelFiles files = test_model_files();
  return {[files](const std::string& name) { return files.at(name); }, asked_for};
}

// Four seconds of test pattern at 30 frames per second with a 660 Hz tone, encoded as H.264 and
// AAC; -shortest stops at the shorter stream.
void make_video_with_sound(const std::filesystem::path& output) {
  SystemMediaTools().run({"ffmpeg",
                          "-v",
                          "error",
                          "-nostdin",
                          "-y",
                          "-f",
                          "lavfi",
                          "-i",
                          "testsrc2=size=320x180:rate=30:duration=4",
                          "-f",
                          "lavfi",
                          "-i",
                          "sine=frequency=660:duration=4",
                          "-c:v",
                          "libx264",
                          "-preset",
                          "ultrafast",
                          "-pix_fmt",
                          "yuv420p",
                          "-c:a",
                          "aac",
                          "-shortest",
                          output.string()},
                         FailureCode::ANALYSIS_FAILED);
}

// Gathers pointers to every beauty frame of every scene that has one; they stay valid only while
// the map is alive and unchanged.
std::vector<const Json*> frames_of(const Json& map) {
  std::vector<const Json*> frames;
  for (const Json& scene : map.at("scenes")) {
    if (!scene.contains("beauty")) continue;
    for (const Json& frame : scene.at("beauty").at("frames")) frames.push_back(&frame);
  }
  return frames;
}

// Returns the id of the first scene belonging to an asset with this filename, or an empty string
// when none matches.
std::string scene_of_asset_file(const Json& map, const std::string& file) {
  for (const Json& asset : map.at("assets")) {
    if (asset.at("filename") != file) continue;
    for (const Json& scene : map.at("scenes")) {
      if (scene.at("asset_id") == asset.at("id")) return scene.at("id");
    }
  }
  return "";
}

TEST(MemoryMapperModelsMedia, ReferencePhotosNameTheRightPeople) {
  TempFolder footage;
  TempFolder out;
  // Two photos of each of two people; the crew photo shows three people once each, too few
  // frames to count as people.
  std::filesystem::copy_file(FACES / "woman.png", footage.path() / "ada-1.png");
  // A second copy of the same picture, so this person is seen in two frames and two scenes.
  std::filesystem::copy_file(FACES / "woman.png", footage.path() / "ada-2.png");
  std::filesystem::copy_file(FACES / "dog-human.jpg", footage.path() / "ben-1.jpg");
  std::filesystem::copy_file(FACES / "dog-human.jpg", footage.path() / "ben-2.jpg");
  std::filesystem::copy_file(FACES / "apollo11_crew_Pilots.jpg", footage.path() / "crew.jpg");
  make_video_with_sound(footage.path() / "clip.mp4");

  const auto map_path = out.path() / "memory_map.json";
  const References references = {{"Ada", FACES / "woman.png"}, {"Ben", FACES / "dog-human.jpg"}};
  // The reference photos are the very pictures in the footage, so each name must land on the
  // matching person.
  build_memory_map(footage.path(), map_path, every_layer_config(), references, test_models());
  const Json map = read_json_file(map_path);
  EXPECT_TRUE(contracts::MEMORY_MAP.sanitize(map).flags.empty());

  ASSERT_EQ(map.at("people").size(), 2U) << map.at("people");
  // Names are kept apart in people_local.json, keyed by person id.
  const Json labels = read_json_file(out.path() / "people_local.json").at("labels");
  ASSERT_EQ(labels.size(), 2U) << labels;
  std::map<std::string, std::string> person_of_name;
  // Inverts the labels so that each name finds its person id.
  for (const auto& [id, name] : labels.items()) person_of_name[name.get<std::string>()] = id;
  for (const Json& person : map.at("people")) {
    // Two photos per person give two scenes and two frames each.
    EXPECT_EQ(person.at("scene_count"), 2);
    EXPECT_EQ(person.at("frame_count"), 2);
    EXPECT_EQ(person.at("likely_protagonist"), true);
    EXPECT_FALSE(person.contains("label")) << "names stay on this computer by default";
  }

  // Each person's photos carry their id; no working field reaches the map.
  for (const auto& [file, name] :
       std::vector<std::pair<std::string, std::string>>{{"ada-1.png", "Ada"},
                                                        {"ada-2.png", "Ada"},
                                                        {"ben-1.jpg", "Ben"},
                                                        {"ben-2.jpg", "Ben"}}) {
    const std::string scene_id = scene_of_asset_file(map, file);
    const auto scene = std::find_if(map.at("scenes").begin(), map.at("scenes").end(),
                                    [&](const Json& s) { return s.at("id") == scene_id; });
    ASSERT_NE(scene, map.at("scenes").end()) << file;
    // Each photo's single frame lists exactly one person: the one named for that file.
    EXPECT_EQ(scene->at("beauty").at("frames").at(0).at("people"),
              Json::array({person_of_name.at(name)}))
        << file;
  }
  for (const Json* frame : frames_of(map)) {
    // The fields face_vecs and emb must not reach the map, while faces and concepts must.
    EXPECT_FALSE(frame->contains("face_vecs") || frame->contains("emb")) << *frame;
    EXPECT_TRUE(frame->contains("faces") && frame->contains("concepts")) << *frame;
  }
  const std::string clip_scene = scene_of_asset_file(map, "clip.mp4");
  for (const Json& scene : map.at("scenes")) {
    if (scene.at("id") != clip_scene) continue;
    ASSERT_TRUE(scene.contains("audio"));
    // One audio column for each configured group in the scoring config that the map carries.
    EXPECT_EQ(scene.at("audio").at("columns").size(),
              map.at("scoring_config").at("mapper").at("audio").at("groups").size());
    EXPECT_FALSE(scene.at("audio").at("rows").empty());
  }
}

TEST(MemoryMapperModelsMedia, ReferencePhotoWithoutAFaceFailsBeforeProbing) {
  TempFolder footage;
  TempFolder out;
  std::filesystem::copy_file(FACES / "woman.png", footage.path() / "ada.png");
  const References references = {{"Pen", FACES / "a-pen-i-am.jpg"}};
  try {
    build_memory_map(footage.path(), out.path() / "memory_map.json", every_layer_config(),
                     references, test_models());
    // Reaching here means a reference without a face was accepted.
    FAIL() << "no error";
  } catch (const EngineFailure& failure) {
    EXPECT_EQ(failure.code(), FailureCode::SETTINGS_INVALID);
    EXPECT_STREQ(failure.what(),
                 "No usable face found in the reference photo for 'Pen' (a-pen-i-am.jpg); use a "
                 "clear photo of one person facing the camera");
  }
  // The failed run leaves no map behind.
  EXPECT_FALSE(std::filesystem::exists(out.path() / "memory_map.json"));
}

// Without a connection, layers on only by default are left out and the map says so; names in
// the map need upload_labels.
TEST(MemoryMapperModelsMedia, LayersWithoutModelsAreLeftOutOfTheMap) {
  TempFolder footage;
  TempFolder out;
  std::filesystem::copy_file(FACES / "woman.png", footage.path() / "ada.png");
  const auto map_path = out.path() / "memory_map.json";
  // Every model fetch throws MODEL_UNAVAILABLE, as it would without a connection.
  ModelAccess offline{[](const std::string& name) -> std::filesystem::path {
                        throw EngineFailure(FailureCode::MODEL_UNAVAILABLE,
                                            "Could not download model " + name);
                      },
                      {}};
  ::testing::internal::CaptureStdout();
  build_memory_map(footage.path(), map_path, every_layer_config(), {}, offline);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  // The face layer's failure names model yunet and is printed, and mapping goes on without that
  // layer.
  EXPECT_NE(printed.find("Mapping without face analysis: Could not download model yunet\n"),
            std::string::npos)
      << printed;
  const Json map = read_json_file(map_path);
  const Json& mapper = map.at("scoring_config").at("mapper");
  // Layers whose models could not be loaded are switched off in the scoring config written to the
  // map.
  EXPECT_EQ(mapper.at("faces").at("enabled"), false);
  EXPECT_EQ(mapper.at("concepts").at("enabled"), false);
  EXPECT_EQ(mapper.at("audio").at("enabled"), false);
  // With no faces there are no people and no local names file.
  EXPECT_EQ(map.at("people"), Json::array());
  EXPECT_FALSE(std::filesystem::exists(out.path() / "people_local.json"));

  Json config = every_layer_config();
  // With upload_labels on, the reference name is written into the map's people.
  config["mapper"]["people"]["upload_labels"] = true;
  build_memory_map(footage.path(), map_path, config, {{"Ada", FACES / "woman.png"}}, test_models());
  const Json named = read_json_file(map_path);
  ASSERT_EQ(named.at("people").size(), 1U);
  EXPECT_EQ(named.at("people").at(0).at("label"), "Ada");
}

}  // namespace
}  // namespace cinevola
