/*
 * Converts each memory map record to and from Json through to_json and from_json pairs that the
 * Json library finds by type, so a record nested in a vector, optional or Nullable converts
 * through its own pair. Each from_json reads with FieldReader and stores read.order() in the
 * record, and the matching to_json writes with FieldWriter and finishes with that order, so a map
 * read and written again keeps its field order. A record the program builds has an empty order and
 * comes out in the order of the writer calls. read_memory_map fills the whole map from a document
 * its contract has cleaned.
 */
#include "settings/memory_map.hpp"

namespace cinevola {

void to_json(Json& json, const MediaType& type) {
  // Every value other than PHOTO is written as "video".
  json = type == MediaType::PHOTO ? "photo" : "video";
}

void from_json(const Json& json, MediaType& type) {
  // Any string other than "photo" reads as VIDEO; the value must already be a string, as the
  // contract leaves it.
  type = json.get_ref<const std::string&>() == "photo" ? MediaType::PHOTO : MediaType::VIDEO;
}

void to_json(Json& json, const ConceptTag& tag) {
  // With an empty tag.order the fields come out name, then score, the order of these calls.
  json = FieldWriter().required("name", tag.name).required("score", tag.score).finish(tag.order);
}

void from_json(const Json& json, ConceptTag& tag) {
  const FieldReader read(json);
  // Brace initialisation goes by position, so the values must stay in the member order name,
  // score, order.
  tag = {read.required<std::string>("name"), read.required<Number>("score"), read.order()};
}

void to_json(Json& json, const MapLocation& location) {
  json = FieldWriter()
             .optional("latitude", location.latitude)
             .optional("longitude", location.longitude)
             .finish(location.order);
}

void from_json(const Json& json, MapLocation& location) {
  const FieldReader read(json);
  // Either coordinate may be missing while the other is still read.
  location = {read.optional<Number>("latitude"), read.optional<Number>("longitude"), read.order()};
}

void to_json(Json& json, const MapAsset& asset) {
  // Each nullable field is left out when absent and written as null when present without a value,
  // so the asset's nulls return where they were read.
  json = FieldWriter()
             .required("id", asset.id)
             .required("path", asset.path)
             .required("relative_path", asset.relative_path)
             .required("filename", asset.filename)
             .required("media_type", asset.media_type)
             .required("size_bytes", asset.size_bytes)
             .nullable("duration_seconds", asset.duration_seconds)
             .nullable("width", asset.width)
             .nullable("height", asset.height)
             .nullable("display_width", asset.display_width)
             .nullable("display_height", asset.display_height)
             .nullable("rotation", asset.rotation)
             .nullable("has_audio", asset.has_audio)
             .nullable("video_bitrate_bps", asset.video_bitrate_bps)
             .nullable("video_codec", asset.video_codec)
             .nullable("audio_codec", asset.audio_codec)
             .nullable("container", asset.container)
             .nullable("pixel_format", asset.pixel_format)
             .nullable("capture_time", asset.capture_time)
             .nullable("capture_time_source", asset.capture_time_source)
             .nullable("location", asset.location)
             .nullable("location_source", asset.location_source)
             .finish(asset.order);
}

void from_json(const Json& json, MapAsset& asset) {
  const FieldReader read(json);
  // Designated initialisers must follow MapAsset's member order; a nullable field the document
  // lacks stays absent, while one that holds null becomes present with no value.
  asset = {
      .id = read.required<std::string>("id"),
      .path = read.required<std::string>("path"),
      .relative_path = read.required<std::string>("relative_path"),
      .filename = read.required<std::string>("filename"),
      .media_type = read.required<MediaType>("media_type"),
      .size_bytes = read.required<long long>("size_bytes"),
      .duration_seconds = read.nullable<Number>("duration_seconds"),
      .width = read.nullable<long long>("width"),
      .height = read.nullable<long long>("height"),
      .display_width = read.nullable<long long>("display_width"),
      .display_height = read.nullable<long long>("display_height"),
      .rotation = read.nullable<long long>("rotation"),
      .has_audio = read.nullable<bool>("has_audio"),
      .video_bitrate_bps = read.nullable<long long>("video_bitrate_bps"),
      .video_codec = read.nullable<std::string>("video_codec"),
      .audio_codec = read.nullable<std::string>("audio_codec"),
      .container = read.nullable<std::string>("container"),
      .pixel_format = read.nullable<std::string>("pixel_format"),
      .capture_time = read.nullable<std::string>("capture_time"),
      .capture_time_source = read.nullable<std::string>("capture_time_source"),
      .location = read.nullable<MapLocation>("location"),
      .location_source = read.nullable<std::string>("location_source"),
      .order = read.order(),
  };
}

void to_json(Json& json, const Person& person) {
  // Person mixes optional counts, where none means the field is left out, with a nullable label
  // that can also be written as null.
  json = FieldWriter()
             .required("id", person.id)
             .optional("rank", person.rank)
             .optional("scene_count", person.scene_count)
             .optional("frame_count", person.frame_count)
             .optional("seconds", person.seconds)
             .optional("likely_protagonist", person.likely_protagonist)
             .nullable("label", person.label)
             .finish(person.order);
}

void from_json(const Json& json, Person& person) {
  const FieldReader read(json);
  person = {
      .id = read.required<std::string>("id"),
      .rank = read.optional<long long>("rank"),
      .scene_count = read.optional<long long>("scene_count"),
      .frame_count = read.optional<long long>("frame_count"),
      .seconds = read.optional<Number>("seconds"),
      .likely_protagonist = read.optional<bool>("likely_protagonist"),
      .label = read.nullable<std::string>("label"),
      .order = read.order(),
  };
}

// Each inner vector of pose is one face, and every Number in it keeps whether it was written
// whole.
void to_json(Json& json, const FrameFaces& faces) {
  json = FieldWriter()
             .optional("count", faces.count)
             .optional("max_area", faces.max_area)
             .optional("pose", faces.pose)
             .finish(faces.order);
}

void from_json(const Json& json, FrameFaces& faces) {
  const FieldReader read(json);
  faces = {read.optional<long long>("count"), read.optional<Number>("max_area"),
           read.optional<std::vector<std::vector<Number>>>("pose"), read.order()};
}

// metrics goes through number_map, which inserts its keys in the order of the NumberMap vector;
// faces and concepts convert through their own to_json.
void to_json(Json& json, const FrameRecord& frame) {
  json = FieldWriter()
             .required("t", frame.t)
             .optional("sharpness", frame.sharpness)
             .optional("brightness", frame.brightness)
             .optional("hash", frame.hash)
             .optional("motion", frame.motion)
             .optional("shake", frame.shake)
             .optional("color", frame.color)
             .optional("gated", frame.gated)
             .number_map("metrics", frame.metrics)
             .optional("faces", frame.faces)
             .optional("people", frame.people)
             .optional("concepts", frame.concepts)
             .optional("focus", frame.focus)
             .finish(frame.order);
}

// Only t is required; metrics reads through number_map, which treats null like absent, and every
// other field stays none when the frame lacks it.
void from_json(const Json& json, FrameRecord& frame) {
  const FieldReader read(json);
  frame = {
      .t = read.required<Number>("t"),
      .sharpness = read.optional<Number>("sharpness"),
      .brightness = read.optional<Number>("brightness"),
      .hash = read.optional<std::string>("hash"),
      .motion = read.optional<Number>("motion"),
      .shake = read.optional<Number>("shake"),
      .color = read.optional<std::vector<Number>>("color"),
      .gated = read.optional<std::string>("gated"),
      .metrics = read.number_map("metrics"),
      .faces = read.optional<FrameFaces>("faces"),
      .people = read.optional<std::vector<std::string>>("people"),
      .concepts = read.optional<std::vector<ConceptTag>>("concepts"),
      .focus = read.optional<std::vector<Number>>("focus"),
      .order = read.order(),
  };
}

// A scene's beauty record holds only the optional frames list.
void to_json(Json& json, const SceneFrames& frames) {
  json = FieldWriter().optional("frames", frames.frames).finish(frames.order);
}

void from_json(const Json& json, SceneFrames& frames) {
  const FieldReader read(json);
  frames = {read.optional<std::vector<FrameRecord>>("frames"), read.order()};
}

// start and end are always written, drop only when it is set.
void to_json(Json& json, const BlankRun& run) {
  json = FieldWriter()
             .required("start", run.start)
             .required("end", run.end)
             .optional("drop", run.drop)
             .finish(run.order);
}

void from_json(const Json& json, BlankRun& run) {
  const FieldReader read(json);
  run = {read.required<Number>("start"), read.required<Number>("end"), read.optional<bool>("drop"),
         read.order()};
}

void to_json(Json& json, const SimilarScene& scene) {
  json = FieldWriter()
             .required("scene_id", scene.scene_id)
             .required("similarity", scene.similarity)
             .finish(scene.order);
}

void from_json(const Json& json, SimilarScene& scene) {
  const FieldReader read(json);
  scene = {read.required<std::string>("scene_id"), read.required<Number>("similarity"),
           read.order()};
}

// shown prefers the display size and falls back to the stored size, taking absent, null and 0
// alike as unknown: display_width null with width 1920 gives 1920, display_width 1080 gives 1080,
// and both unknown give 0. Width and height each fall back on their own.
std::pair<long long, long long> MapAsset::displayed_size() const {
  const auto shown = [](const Nullable<long long>& display, const Nullable<long long>& stored) {
    const long long value = display.value_or(0);
    return value != 0 ? value : stored.value_or(0);
  };
  return {shown(display_width, width), shown(display_height, height)};
}

// Both sides must be known and positive: 1080 by 1920 is portrait, while 1920 by 1080 and 1080 by
// 1080 are not, and a missing height (0) gives false.
bool MapAsset::is_portrait() const {
  const auto [shown_width, shown_height] = displayed_size();
  return shown_width > 0 && shown_height > 0 && shown_height > shown_width;
}

// The function-local static empty vector outlives every call, so the returned reference stays
// valid when beauty or its frames are absent.
const std::vector<FrameRecord>& MapScene::sampled_frames() const {
  static const std::vector<FrameRecord> NONE;
  return beauty && beauty->frames ? *beauty->frames : NONE;
}

// audio goes through any, so a null audio, whether it was read as null or absent, is written by
// leaving the field out.
void to_json(Json& json, const MapScene& scene) {
  json = FieldWriter()
             .required("id", scene.id)
             .required("asset_id", scene.asset_id)
             .required("media_type", scene.media_type)
             .required("start_seconds", scene.start_seconds)
             .nullable("duration_seconds", scene.duration_seconds)
             .nullable("capture_time", scene.capture_time)
             .optional("beauty", scene.beauty)
             .any("audio", scene.audio)
             .optional("blank_runs", scene.blank_runs)
             .optional("similar_video_scenes", scene.similar_video_scenes)
             .finish(scene.order);
}

// audio is kept as raw Json, null when absent, and is not checked here.
void from_json(const Json& json, MapScene& scene) {
  const FieldReader read(json);
  scene = {
      .id = read.required<std::string>("id"),
      .asset_id = read.required<std::string>("asset_id"),
      .media_type = read.required<MediaType>("media_type"),
      .start_seconds = read.required<Number>("start_seconds"),
      .duration_seconds = read.nullable<Number>("duration_seconds"),
      .capture_time = read.nullable<std::string>("capture_time"),
      .beauty = read.optional<SceneFrames>("beauty"),
      .audio = read.any("audio"),
      .blank_runs = read.optional<std::vector<BlankRun>>("blank_runs"),
      .similar_video_scenes = read.optional<std::vector<SimilarScene>>("similar_video_scenes"),
      .order = read.order(),
  };
}

// Every summary field is optional and is left out when none.
void to_json(Json& json, const TripSummary& summary) {
  json = FieldWriter()
             .optional("video_count", summary.video_count)
             .optional("photo_count", summary.photo_count)
             .optional("scene_count", summary.scene_count)
             .optional("total_video_duration_minutes", summary.total_video_duration_minutes)
             .finish(summary.order);
}

// Positional initialisation: the video, photo and scene counts, then the duration, then the order.
void from_json(const Json& json, TripSummary& summary) {
  const FieldReader read(json);
  summary = {read.optional<long long>("video_count"), read.optional<long long>("photo_count"),
             read.optional<long long>("scene_count"),
             read.optional<Number>("total_video_duration_minutes"), read.order()};
}

void to_json(Json& json, const UnreadableFile& file) {
  json = FieldWriter()
             .required("file", file.file)
             .required("stage", file.stage)
             .optional("message", file.message)
             .finish(file.order);
}

// file and stage are required strings; message stays none when the document lacks it or holds
// null.
void from_json(const Json& json, UnreadableFile& file) {
  const FieldReader read(json);
  file = {read.required<std::string>("file"), read.required<std::string>("stage"),
          read.optional<std::string>("message"), read.order()};
}

namespace {

using TextPairs = std::vector<std::pair<std::string, std::string>>;

// Reads id_aliases by hand, outside FieldReader, into pairs that keep the object's key order;
// absent gives none, and each value must be a string.
std::optional<TextPairs> text_map(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  TextPairs pairs;
  for (const auto& [name, value] : found->items())
    pairs.emplace_back(name, value.get<std::string>());
  return pairs;
}

// None stays none, so the writer's optional leaves the field out; otherwise the pairs are inserted
// in their stored order.
std::optional<Json> text_map_json(const std::optional<TextPairs>& pairs) {
  if (!pairs) return std::nullopt;
  Json object = Json::object();
  for (const auto& [name, value] : *pairs) object[name] = value;
  return object;
}

}  // namespace

// id_aliases is turned into a Json object by text_map_json first, so the aliases are written as an
// object keyed by name, as text_map read them; scoring_config and warnings go through any, so null
// ones are left out.
void to_json(Json& json, const MemoryMap& memory_map) {
  json = FieldWriter()
             .required("schema_version", memory_map.schema_version)
             .optional("generated_at", memory_map.generated_at)
             .optional("source_folder", memory_map.source_folder)
             .any("scoring_config", memory_map.scoring_config)
             .optional("trip_summary", memory_map.trip_summary)
             .optional("id_aliases", text_map_json(memory_map.id_aliases))
             .required("assets", memory_map.assets)
             .optional("people", memory_map.people)
             .required("scenes", memory_map.scenes)
             .optional("unreadable", memory_map.unreadable)
             .any("warnings", memory_map.warnings)
             .finish(memory_map.order);
}

// id_aliases is read straight from json with text_map; the other fields go through FieldReader,
// and assets and scenes are required.
void from_json(const Json& json, MemoryMap& memory_map) {
  const FieldReader read(json);
  memory_map = {
      .schema_version = read.required<long long>("schema_version"),
      .generated_at = read.optional<std::string>("generated_at"),
      .source_folder = read.optional<std::string>("source_folder"),
      .scoring_config = read.any("scoring_config"),
      .trip_summary = read.optional<TripSummary>("trip_summary"),
      .id_aliases = text_map(json, "id_aliases"),
      .assets = read.required<std::vector<MapAsset>>("assets"),
      .people = read.optional<std::vector<Person>>("people"),
      .scenes = read.required<std::vector<MapScene>>("scenes"),
      .unreadable = read.optional<std::vector<UnreadableFile>>("unreadable"),
      .warnings = read.any("warnings"),
      .order = read.order(),
  };
}

// get dispatches to the MemoryMap from_json above, which reads every nested record through its own
// from_json.
MemoryMap read_memory_map(const Json& sanitized) {
  return sanitized.get<MemoryMap>();
}

}  // namespace cinevola
