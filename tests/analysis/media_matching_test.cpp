/*
 * Tests link_photos_to_videos, which gives each photo scene a list of at most five video scenes
 * whose frame embeddings resemble the photo's, best first, and then strips every embedding from
 * the scenes. Helpers build the scenes as Json: a video scene gets one frame per given k, and a
 * photo scene gets a single frame at t 0 with any embedding. expect_no_embedding_left checks that
 * every frame still has its time but no "emb". The call returns the number of photos that got a
 * list, and the second argument is the least similarity.
 */
#include "analysis/media_matching.hpp"

#include <gtest/gtest.h>

namespace cinevola {
namespace {

// Embeddings in two dimensions: a video frame {1000, k} is 1000 / sqrt(1000² + k²) alike to
// the photo {1000, 0}: k = 0 gives 1.0, 50 gives 0.999, 100 0.995, 200 0.981, 250 0.970,
// 400 0.928, 600 0.857.
Json frame(double t, int k) {
  return {{"t", t}, {"emb", {1000, k}}};
}

Json video_scene(const std::string& id, const std::vector<int>& ks) {
  Json frames = Json::array();
  // Each frame's time is its index, because frames.size() is read before the push: ks {400, 0}
  // gives frames at t 0 and t 1.
  for (const int k : ks) frames.push_back(frame(static_cast<double>(frames.size()), k));
  return {{"id", id}, {"media_type", "video"}, {"beauty", {{"frames", frames}}}};
}

// The embedding is taken as Json so a photo can point anywhere, such as {0, 1000}, which is at
// right angles to every video frame built here.
Json photo_scene(const std::string& id, Json emb) {
  return {{"id", id},
          {"media_type", "photo"},
          {"beauty", {{"frames", {{{"t", 0.0}, {"emb", std::move(emb)}}}}}}};
}

Json scenes_of(std::vector<Json> scenes) {
  return Json(std::move(scenes));
}

void expect_no_embedding_left(const Json& scenes) {
  for (const Json& scene : scenes) {
    // Scenes without a beauty object, like v8, have no frames to check.
    if (!scene.contains("beauty")) continue;
    for (const Json& frame : scene["beauty"]["frames"]) {
      EXPECT_FALSE(frame.contains("emb")) << scene["id"];
      EXPECT_TRUE(frame.contains("t")) << scene["id"];
    }
  }
}

TEST(LinkPhotosToVideos, LinksAtMostFiveScenesMostSimilarFirstEachOnce) {
  Json scenes = scenes_of({
      video_scene("v1", {400, 0}),  // its best frame counts; its second frame is a repeat
      video_scene("v2", {100}),
      photo_scene("p1", {1000, 0}),
      video_scene("v3", {400}),
      video_scene("v4", {200}),
      video_scene("v5", {200, 50}),
      video_scene("v6", {250}),
      video_scene("v7", {600}),      // below the least similarity
      photo_scene("p2", {0, 1000}),  // alike to nothing
      {{"id", "v8"}, {"media_type", "video"}},
  });
  // Only p1 is counted, because p2 matches no frame.
  EXPECT_EQ(link_photos_to_videos(scenes, 0.9), 1U);
  // v1 leads through its k 0 frame and v5 comes second through its k 50 frame, so a scene ranks by
  // its best frame. v3 at 0.928 passes 0.9 but would be sixth, so it is cut. The exact Json match
  // needs similarities rounded to three places, for example 0.99875 becomes 0.999.
  EXPECT_EQ(scenes[2]["similar_video_scenes"], Json::parse(R"([
      {"scene_id": "v1", "similarity": 1.0}, {"scene_id": "v5", "similarity": 0.999},
      {"scene_id": "v2", "similarity": 0.995}, {"scene_id": "v4", "similarity": 0.981},
      {"scene_id": "v6", "similarity": 0.97}])"));
  // A photo with no match gets no field at all, not an empty list.
  EXPECT_FALSE(scenes[8].contains("similar_video_scenes"));
  expect_no_embedding_left(scenes);
}

TEST(LinkPhotosToVideos, LooksOnlyAtTheTwentyMostSimilarFrames) {
  // Twenty identical frames in two scenes fill the candidates; the third scene passes the
  // least similarity but is not among them.
  Json scenes = scenes_of({video_scene("v1", std::vector<int>(10, 0)),
                           video_scene("v2", std::vector<int>(10, 0)), video_scene("v3", {100}),
                           photo_scene("p1", {1000, 0})});
  // v3 at 0.995 clears 0.9 but is dropped, and the twenty frames of v1 and v2 still yield one
  // entry per scene.
  EXPECT_EQ(link_photos_to_videos(scenes, 0.9), 1U);
  EXPECT_EQ(scenes[3]["similar_video_scenes"], Json::parse(R"([
      {"scene_id": "v1", "similarity": 1.0}, {"scene_id": "v2", "similarity": 1.0}])"));
}

TEST(LinkPhotosToVideos, PhotosOnlyOrVideosOnlyLinkNothingButLoseTheirEmbeddings) {
  for (Json scenes : {scenes_of({photo_scene("p1", {1000, 0}), photo_scene("p2", {1000, 0})}),
                      scenes_of({video_scene("v1", {0}), video_scene("v2", {0, 0})})}) {
    // A least similarity of 0.0 would let any pair through, yet without both kinds of scene
    // nothing is linked.
    EXPECT_EQ(link_photos_to_videos(scenes, 0.0), 0U);
    for (const Json& scene : scenes) EXPECT_FALSE(scene.contains("similar_video_scenes"));
    expect_no_embedding_left(scenes);
  }
}

TEST(LinkPhotosToVideos, APhotoWhoseBestFrameIsBelowTheLeastSimilarityGetsNoField) {
  Json scenes = scenes_of({video_scene("v1", {600}), photo_scene("p1", {1000, 0})});
  // v1's only frame scores 0.857, below 0.9, so the count is 0.
  EXPECT_EQ(link_photos_to_videos(scenes, 0.9), 0U);
  EXPECT_FALSE(scenes[1].contains("similar_video_scenes"));
  expect_no_embedding_left(scenes);
}

}  // namespace
}  // namespace cinevola
