#pragma once

// Photos taken beside a video of the same view: each photo's scene is linked to the video
// scenes whose sampled frames look most like it, by the cosine of their image embeddings.
// Linking is also where the embeddings end: none reaches the memory map.

#include <cstddef>

#include "base/json_io.hpp"

namespace cinevola {

inline constexpr std::size_t MAX_LINKS = 5;
// Only this many of the most similar video frames are looked at per photo.
inline constexpr std::size_t CANDIDATE_FRAMES = 4 * MAX_LINKS;

// `scenes` is the memory map's list of scenes. Sets "similar_video_scenes" (at most MAX_LINKS
// {"scene_id", "similarity"}, most similar first) on each photo scene with a video scene at
// least `least_similarity` alike, removes "emb" from every frame, and returns the number of
// photos linked.
std::size_t link_photos_to_videos(Json& scenes, double least_similarity);

}  // namespace cinevola
