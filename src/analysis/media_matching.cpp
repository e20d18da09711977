/*
 * Links photo scenes to video scenes by the cosine similarity of their frames' image embeddings.
 * collect reads unit-length embeddings of one common size: one per photo scene and every usable
 * frame of each video scene. links_of ranks the video frames for a single photo and keeps the best
 * frame of each scene. link_photos_to_videos writes those links and only afterwards strips "emb"
 * from every frame, because collect must read the embeddings first.
 */
#include "analysis/media_matching.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "base/numbers.hpp"

namespace cinevola {
namespace {

// Lengths below this are taken as this, so a zero embedding compares as dissimilar to all.
constexpr double LEAST_LENGTH = 1e-9;

using Embedding = std::vector<float>;

struct VideoFrame {
  Embedding embedding;
  std::string scene_id;
};

struct Photo {
  Embedding embedding;
  std::size_t scene_index;
};

// Returns a pointer into the scene itself, or null when "beauty" or its "frames" is missing or has
// the wrong type.
Json* frames_of(Json& scene) {
  const auto beauty = scene.find("beauty");
  if (beauty == scene.end() || !beauty->is_object()) return nullptr;
  const auto frames = beauty->find("frames");
  return frames != beauty->end() && frames->is_array() ? &*frames : nullptr;
}

// Non-numeric entries count as 0. The vector is scaled to unit length, so a dot product is a
// cosine; for example, [3, 4] becomes [0.6, 0.8]. The length floor keeps a zero vector at zero
// instead of dividing by zero.
std::optional<Embedding> unit_embedding(const Json& frame) {
  const auto emb = frame.find("emb");
  if (emb == frame.end() || !emb->is_array()) return std::nullopt;
  Embedding result;
  for (const Json& value : *emb) result.push_back(value.is_number() ? value.get<float>() : 0.0F);
  const float length =
      std::max(std::sqrt(std::inner_product(result.begin(), result.end(), result.begin(), 0.0F)),
               static_cast<float>(LEAST_LENGTH));
  for (float& value : result) value /= length;
  return result;
}

// Both vectors have the same size here, because collect drops any embedding whose size differs
// from the first one found.
float similarity(const Embedding& first, const Embedding& second) {
  return std::inner_product(first.begin(), first.end(), second.begin(), 0.0F);
}

// The photos' first embeddings and every embedding of every video frame, in map order; an
// embedding whose size differs from the first one found cannot be compared and is left out.
void collect(Json& scenes, std::vector<Photo>& photos, std::vector<VideoFrame>& videos) {
  std::optional<std::size_t> size;
  for (std::size_t index = 0; index < scenes.size(); ++index) {
    Json& scene = scenes[index];
    Json* frames = frames_of(scene);
    const std::string media_type = scene.value("media_type", "");
    // Scenes that are neither video nor photo, or that have no frames list, add nothing.
    if (!frames || (media_type != "video" && media_type != "photo")) continue;
    const bool video = media_type == "video";
    for (const Json& frame : *frames) {
      std::optional<Embedding> embedding = unit_embedding(frame);
      if (!embedding) continue;
      // The first usable embedding fixes the size, whether it comes from a photo or a video.
      if (!size) size = embedding->size();
      if (embedding->size() != *size) continue;
      if (!video) {
        photos.push_back({std::move(*embedding), index});
        // A photo stops at its first usable frame, so any later frames of that scene are never
        // used.
        break;
      }
      // Several frames of one video scene can enter the list; links_of later keeps just one per
      // scene.
      videos.push_back({std::move(*embedding), scene.value("id", "")});
    }
  }
}

Json links_of(const Photo& photo, const std::vector<VideoFrame>& videos, double least) {
  std::vector<std::pair<float, std::size_t>> ranked;
  for (std::size_t index = 0; index < videos.size(); ++index) {
    ranked.emplace_back(similarity(photo.embedding, videos[index].embedding), index);
  }
  // Highest first; of equal ones the earlier frame in map order.
  const auto better = [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  };
  // Only the 20 best frames are ranked. If they come from fewer than 5 scenes, fewer links result,
  // even when other scenes would pass `least`.
  const std::size_t candidates = std::min(CANDIDATE_FRAMES, ranked.size());
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(candidates),
                    ranked.end(), better);
  Json links = Json::array();
  std::vector<std::string> chosen;
  for (std::size_t rank = 0; rank < candidates && links.size() < MAX_LINKS; ++rank) {
    const auto [value, index] = ranked[rank];
    const std::string& scene_id = videos[index].scene_id;
    // The list is sorted, yet this uses continue, not break, so duplicates and low values are
    // skipped without ending the loop; once a value falls below `least`, every later one does too.
    if (value < least || std::find(chosen.begin(), chosen.end(), scene_id) != chosen.end()) {
      continue;
    }
    chosen.push_back(scene_id);
    links.push_back({{"scene_id", scene_id}, {"similarity", round_to(value, 3)}});
  }
  return links;
}

void remove_embeddings(Json& scenes) {
  for (Json& scene : scenes) {
    if (Json* frames = frames_of(scene)) {
      for (Json& frame : *frames) {
        if (frame.is_object()) frame.erase("emb");
      }
    }
  }
}

}  // namespace

std::size_t link_photos_to_videos(Json& scenes, double least_similarity) {
  std::vector<Photo> photos;
  std::vector<VideoFrame> videos;
  collect(scenes, photos, videos);
  std::size_t linked = 0;
  // With no video frames, no photo is linked, but the embeddings are still removed below.
  if (!videos.empty()) {
    for (const Photo& photo : photos) {
      Json links = links_of(photo, videos, least_similarity);
      if (links.empty()) continue;
      scenes[photo.scene_index]["similar_video_scenes"] = std::move(links);
      ++linked;
    }
  }
  // This runs on every call, so no "emb" survives, whether or not anything was linked.
  remove_embeddings(scenes);
  return linked;
}

}  // namespace cinevola
