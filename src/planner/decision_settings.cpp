/*
 * Turns the configuration's decision section into the typed DecisionSettings the planner takes.
 * One SettingsSection is opened per settings group, and each field is filled through that
 * section's typed readers (text, number, flag, whole, weights, texts). A setting that is missing
 * or of the wrong kind raises from inside those readers. Two values are reshaped on the way: the
 * scene aggregation method text becomes an enum, and top_n is raised to at least 1. The music
 * section passes through as raw Json.
 */
#include "planner/decision_settings.hpp"

#include "base/failure.hpp"
#include "settings/settings_section.hpp"

namespace cinevola {
namespace {

using Section = SettingsSection;

// Compares the text exactly against the three names in turn, so a differently cased name such as
// "Peak" raises. The message carries the value as read, which points to the bad setting.
SceneAggregation aggregation_method(const Section& section) {
  const std::string method = section.text("method");
  if (method == "peak") return SceneAggregation::PEAK;
  if (method == "mean") return SceneAggregation::MEAN;
  if (method == "top_n") return SceneAggregation::TOP_N;
  // An empty method also ends here, since only the three exact names match.
  throw InvalidValue("The setting decision.scene_aggregation.method is not peak, mean or top_n: " +
                     method);
}

}  // namespace

DecisionSettings read_decision_settings(const Json& decision_json) {
  const Section decision(decision_json, "decision");
  const Section limits = decision.section("clip_limits");
  const Section window = decision.section("clip_window");
  // This group supplies both the method and top_n. top_n is read even when the method is peak or
  // mean, so it must be present and whole in every configuration.
  const Section aggregation = decision.section("scene_aggregation");
  const Section blend = decision.section("blend");
  const Section signals = decision.section("signals");
  const Section shake = decision.section("shake");
  const Section selfie = decision.section("selfie");
  const Section attention = decision.section("attention");
  // max_clips_per_asset and max_hamming_distance are read as whole numbers and kept as long long
  // without any clamping, unlike top_n.
  const Section duplicates = decision.section("duplicates");
  const Section trip = decision.section("trip_window");
  const Section off_topic = decision.section("off_topic");
  const Section finale = decision.section("finale");
  const Section photos = decision.section("photos");
  const Section groups = decision.section("photo_groups");
  const Section grouping = decision.section("grouping");
  // Read as a signed whole number and clamped before the cast: 0 or -3 become 1, and 4 stays 4.
  // Casting -3 straight to size_t would wrap it to a huge count.
  const long long top_n = aggregation.whole("top_n");

  // The designated initialisers must follow the member order of DecisionSettings and its nested
  // structs, or the code does not compile. The language evaluates a braced list left to right, so
  // when several settings are bad, the earliest one in this list is the one that raises.
  return {
      .template_name = decision.text("template"),
      .clip_limits = {.min_video_seconds = limits.number("min_video_seconds"),
                      .max_video_seconds = limits.number("max_video_seconds")},
      .clip_window = {.center_on_best_frame = window.flag("center_on_best_frame"),
                      .center_on_audio = window.flag("center_on_audio")},
      .beauty = {.metric_weights = decision.weights("metric_weights"),
                 .method = aggregation_method(aggregation),
                 .top_n = top_n > 0 ? static_cast<std::size_t>(top_n) : 1},
      .blend = {.technical = blend.number("technical"), .beauty = blend.number("beauty")},
      .signals = {.concept_weights = signals.weights("concept_weights"),
                  .sound = {.wind_threshold = signals.number("wind_threshold"),
                            .audio_weights = signals.weights("audio_weights")},
                  .people = signals.number("people"),
                  .face_count_saturation = signals.number("face_count_saturation"),
                  .motion = signals.number("motion"),
                  .motion_saturation = signals.number("motion_saturation"),
                  .wind_penalty = signals.number("wind_penalty"),
                  .protagonist_boost = signals.number("protagonist_boost")},
      .shake = {.threshold = shake.number("threshold"), .weight = shake.number("weight")},
      .selfie = {.min_face_area = selfie.number("min_face_area"),
                 .max_share = selfie.number("max_share"),
                 .keep_face_seconds = selfie.number("keep_face_seconds")},
      .attention = {.enabled = attention.flag("enabled"),
                    .facing_bonus = attention.number("facing_bonus"),
                    .looking_down_penalty = attention.number("looking_down_penalty"),
                    .min_face_area = attention.number("min_face_area"),
                    .down_ratio = attention.number("down_ratio"),
                    .max_yaw = attention.number("max_yaw")},
      .duplicates = {.treat_identical_files_as_one =
                         duplicates.flag("treat_identical_files_as_one"),
                     .max_clips_per_asset = duplicates.whole("max_clips_per_asset"),
                     .seconds_per_extra_clip = duplicates.number("seconds_per_extra_clip"),
                     .min_gap_seconds = duplicates.number("min_gap_seconds"),
                     .max_hamming_distance = duplicates.whole("max_hamming_distance"),
                     .reuse_penalty = duplicates.number("reuse_penalty")},
      .trip_window = {.enabled = trip.flag("enabled"),
                      .gap_days = trip.number("gap_days"),
                      .max_outlier_share = trip.number("max_outlier_share")},
      .off_topic = {.enabled = off_topic.flag("enabled"),
                    .concepts = off_topic.texts("concepts"),
                    .min_score = off_topic.number("min_score")},
      .finale = {.enabled = finale.flag("enabled"), .hold_seconds = finale.number("hold_seconds")},
      .photos = {.object_concepts = photos.texts("object_concepts"),
                 .object_score = photos.number("object_score"),
                 .share = photos.number("share"),
                 .seconds = photos.number("seconds"),
                 .top_fraction = photos.number("top_fraction"),
                 .scenic_fraction = photos.number("scenic_fraction"),
                 .beauty_only = photos.flag("beauty_only"),
                 .protagonist_boost = photos.number("protagonist_boost")},
      .photo_groups = {.enabled = groups.flag("enabled"),
                       .group_share = groups.number("group_share"),
                       .group_seconds = groups.number("group_seconds"),
                       .max_members = groups.whole("max_members"),
                       .dump_clips = groups.whole("dump_clips"),
                       .dump_members = groups.whole("dump_members"),
                       .dump_window_minutes = groups.number("dump_window_minutes")},
      .grouping = {.enabled = grouping.flag("enabled"),
                   .gps_radius_meters = grouping.number("gps_radius_meters"),
                   .max_time_gap_minutes = grouping.number("max_time_gap_minutes"),
                   .min_visual_similarity = grouping.number("min_visual_similarity"),
                   .high_visual_similarity = grouping.number("high_visual_similarity")},
      .music = decision.section("music").object(),
  };
}

}  // namespace cinevola
