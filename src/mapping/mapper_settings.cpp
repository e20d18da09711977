/*
 * Reads the mapper section of the validated configuration into typed settings structures. Each
 * subsection is wrapped in a SettingsSection that is labelled with its dotted path.
 * read_mapper_settings takes the "mapper" object from the configuration and hands each subsection
 * to its own reader, and frame_analysis_settings then picks out the parts the frame analyser
 * needs.
 */
#include "mapping/mapper_settings.hpp"

#include "settings/settings_section.hpp"

namespace cinevola {

SceneDetectionSettings read_scene_detection_settings(const Json& scene_section) {
  const SettingsSection scene(scene_section, "mapper.scene_detection");
  // The braced list fills SceneDetectionSettings by position, so these keys must stay in the
  // struct's declaration order; swapping two of them would silently swap their values.
  return {scene.number("threshold"),          scene.number("adaptive_ratio"),
          scene.number("keyframe_threshold"), scene.number("min_gap_seconds"),
          scene.number("min_tail_seconds"),   scene.number("min_scene_seconds"),
          scene.number("max_scene_seconds")};
}

TailSettings read_tail_settings(const Json& tail_section) {
  const SettingsSection tail(tail_section, "mapper.tail");
  // TailSettings is filled by position in the same way: nine values, in the order of the struct's
  // fields.
  return {tail.flag("enabled"),
          tail.number("seconds"),
          tail.number("fps"),
          tail.number("max_decode_megapixels"),
          tail.number("dense_end_gap_seconds"),
          tail.number("blank_sharpness"),
          tail.number("blank_brightness"),
          tail.number("min_run_seconds"),
          tail.number("drop_motion")};
}

MapperSettings read_mapper_settings(const Json& config) {
  // The whole configuration is wrapped first only to fetch its "mapper" object, which is then
  // wrapped again under the label "mapper" for its own keys.
  const SettingsSection mapper(SettingsSection(config, "configuration").object().at("mapper"),
                               "mapper");
  MapperSettings settings;
  settings.workers = mapper.whole("workers");
  // The whole number is narrowed to int here; workers, read above, keeps the full long long.
  settings.analysis_width = static_cast<int>(mapper.whole("analysis_width"));
  const SettingsSection decode = mapper.section("decode");
  // DecodeSettings is also filled by position: skip_loop_filter first, then fast_scaling.
  settings.decode = {decode.flag("skip_loop_filter"), decode.flag("fast_scaling")};
  settings.scene = read_scene_detection_settings(mapper.section("scene_detection").object());
  settings.analysers = read_analyser_switches(mapper.object());
  settings.beauty = read_frame_beauty_settings(mapper.section("beauty").object());
  settings.faces = read_face_settings(mapper.section("faces").object());
  settings.people = read_people_settings(mapper.section("people").object());
  settings.concepts = read_concept_settings(mapper.section("concepts").object());
  settings.photo_video_similarity = mapper.section("matching").number("photo_video_similarity");
  settings.audio = read_audio_settings(mapper.section("audio").object());
  settings.tail = read_tail_settings(mapper.section("tail").object());
  // The column names are the keys of mapper.audio.groups, from the same audio section that
  // read_audio_settings reads above.
  settings.audio_columns = mapper.section("audio").keys("groups");
  return settings;
}

FrameAnalysisSettings frame_analysis_settings(const MapperSettings& settings) {
  // The five parts go into FrameAnalysisSettings by position. Workers, width, decode, scene,
  // people, matching and tail settings stay out.
  return {settings.analysers, settings.beauty, settings.faces, settings.concepts, settings.audio};
}

}  // namespace cinevola
