#pragma once

// The memory map as the stages after the map stage read it: typed records filled from the
// document once its contract has cleaned it, and written back in the document's exact form.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json_io.hpp"
#include "settings/document_values.hpp"

namespace cinevola {

enum class MediaType { VIDEO, PHOTO };

void to_json(Json& json, const MediaType& type);
void from_json(const Json& json, MediaType& type);

struct ConceptTag {
  std::string name{};
  Number score{};
  FieldOrder order{};
};

struct MapLocation {
  std::optional<Number> latitude{};
  std::optional<Number> longitude{};
  FieldOrder order{};
};

struct MapAsset {
  std::string id{};
  std::string path{};
  std::string relative_path{};
  std::string filename{};
  MediaType media_type = MediaType::VIDEO;
  long long size_bytes = 0;
  Nullable<Number> duration_seconds{};
  Nullable<long long> width{};
  Nullable<long long> height{};
  Nullable<long long> display_width{};
  Nullable<long long> display_height{};
  Nullable<long long> rotation{};
  Nullable<bool> has_audio{};
  Nullable<long long> video_bitrate_bps{};
  Nullable<std::string> video_codec{};
  Nullable<std::string> audio_codec{};
  Nullable<std::string> container{};
  Nullable<std::string> pixel_format{};
  Nullable<std::string> capture_time{};
  Nullable<std::string> capture_time_source{};
  Nullable<MapLocation> location{};
  Nullable<std::string> location_source{};
  FieldOrder order{};

  // The size as shown (after rotation), else as stored; 0 where neither is known.
  std::pair<long long, long long> displayed_size() const;
  // Taller than wide as shown; false when the size is unknown.
  bool is_portrait() const;
};

struct Person {
  std::string id{};
  std::optional<long long> rank{};
  std::optional<long long> scene_count{};
  std::optional<long long> frame_count{};
  std::optional<Number> seconds{};
  std::optional<bool> likely_protagonist{};
  Nullable<std::string> label{};
  FieldOrder order{};
};

struct FrameFaces {
  std::optional<long long> count{};
  std::optional<Number> max_area{};
  // Per face: yaw, down ratio, area share.
  std::optional<std::vector<std::vector<Number>>> pose{};
  FieldOrder order{};
};

// One sampled frame of a video, or a photo.
struct FrameRecord {
  Number t{};
  std::optional<Number> sharpness{};
  std::optional<Number> brightness{};
  std::optional<std::string> hash{};
  std::optional<Number> motion{};
  std::optional<Number> shake{};
  std::optional<std::vector<Number>> color{};
  std::optional<std::string> gated{};
  std::optional<NumberMap> metrics{};
  std::optional<FrameFaces> faces{};
  std::optional<std::vector<std::string>> people{};
  std::optional<std::vector<ConceptTag>> concepts{};
  std::optional<std::vector<Number>> focus{};
  FieldOrder order{};
};

struct SceneFrames {
  std::optional<std::vector<FrameRecord>> frames{};
  FieldOrder order{};
};

struct BlankRun {
  Number start{};
  Number end{};
  std::optional<bool> drop{};
  FieldOrder order{};
};

struct SimilarScene {
  std::string scene_id{};
  Number similarity{};
  FieldOrder order{};
};

struct MapScene {
  std::string id{};
  std::string asset_id{};
  MediaType media_type = MediaType::VIDEO;
  Number start_seconds{};
  Nullable<Number> duration_seconds{};
  Nullable<std::string> capture_time{};
  std::optional<SceneFrames> beauty{};
  Json audio{};  // the sound timeline's columns and rows; null when absent
  std::optional<std::vector<BlankRun>> blank_runs{};
  std::optional<std::vector<SimilarScene>> similar_video_scenes{};
  FieldOrder order{};

  // The sampled frames, none when the scene has no beauty record.
  const std::vector<FrameRecord>& sampled_frames() const;
};

struct TripSummary {
  std::optional<long long> video_count{};
  std::optional<long long> photo_count{};
  std::optional<long long> scene_count{};
  std::optional<Number> total_video_duration_minutes{};
  FieldOrder order{};
};

struct UnreadableFile {
  std::string file{};
  std::string stage{};  // "probe", "analysis" or "photo"
  std::optional<std::string> message{};
  FieldOrder order{};
};

struct MemoryMap {
  long long schema_version = 0;
  std::optional<std::string> generated_at{};
  std::optional<std::string> source_folder{};
  Json scoring_config{};  // the mapper settings (contract: the parameter manifest); null when absent
  std::optional<TripSummary> trip_summary{};
  std::optional<std::vector<std::pair<std::string, std::string>>> id_aliases{};
  std::vector<MapAsset> assets{};
  std::optional<std::vector<Person>> people{};
  std::vector<MapScene> scenes{};
  std::optional<std::vector<UnreadableFile>> unreadable{};
  Json warnings{};  // legacy, kept and never read; null when absent
  FieldOrder order{};
};

// The map of a document that passed the memory map's contract. Each record reads alone the
// same way: `json.get<MapScene>()`.
MemoryMap read_memory_map(const Json& sanitized);

void to_json(Json& json, const ConceptTag& tag);
void from_json(const Json& json, ConceptTag& tag);
void to_json(Json& json, const MapLocation& location);
void from_json(const Json& json, MapLocation& location);
void to_json(Json& json, const MapAsset& asset);
void from_json(const Json& json, MapAsset& asset);
void to_json(Json& json, const Person& person);
void from_json(const Json& json, Person& person);
void to_json(Json& json, const FrameFaces& faces);
void from_json(const Json& json, FrameFaces& faces);
void to_json(Json& json, const FrameRecord& frame);
void from_json(const Json& json, FrameRecord& frame);
void to_json(Json& json, const SceneFrames& frames);
void from_json(const Json& json, SceneFrames& frames);
void to_json(Json& json, const BlankRun& run);
void from_json(const Json& json, BlankRun& run);
void to_json(Json& json, const SimilarScene& scene);
void from_json(const Json& json, SimilarScene& scene);
void to_json(Json& json, const MapScene& scene);
void from_json(const Json& json, MapScene& scene);
void to_json(Json& json, const TripSummary& summary);
void from_json(const Json& json, TripSummary& summary);
void to_json(Json& json, const UnreadableFile& file);
void from_json(const Json& json, UnreadableFile& file);
void to_json(Json& json, const MemoryMap& memory_map);
void from_json(const Json& json, MemoryMap& memory_map);

}  // namespace cinevola
