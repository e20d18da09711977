#include "planner/decision_settings.hpp"

#include "base/failure.hpp"
#include "settings/settings_section.hpp"

namespace cinevola {
namespace {

using Section = SettingsSection;

SceneAggregation aggregation_method(const Section& section) {
  const std::string method = section.text("method");
  if (method == "peak") return SceneAggregation::PEAK;
  if (method == "mean") return SceneAggregation::MEAN;
  if (method == "top_n") return SceneAggregation::TOP_N;
  throw InvalidValue("The setting decision.scene_aggregation.method is not peak, mean or top_n: " +
                     method);
}

}  // namespace

DecisionSettings read_decision_settings(const Json& decision_json) {
  const Section decision(decision_json, "decision");
  DecisionSettings settings;
  settings.template_name = decision.text("template");

  const Section limits = decision.section("clip_limits");
  settings.clip_limits = {limits.number("min_video_seconds"), limits.number("max_video_seconds")};

  const Section window = decision.section("clip_window");
  settings.clip_window = {window.flag("center_on_best_frame"), window.flag("center_on_audio")};

  const Section aggregation = decision.section("scene_aggregation");
  settings.beauty.metric_weights = decision.weights("metric_weights");
  settings.beauty.method = aggregation_method(aggregation);
  const long long top_n = aggregation.whole("top_n");
  settings.beauty.top_n = top_n > 0 ? static_cast<std::size_t>(top_n) : 1;

  const Section blend = decision.section("blend");
  settings.blend = {blend.number("technical"), blend.number("beauty")};

  const Section signals = decision.section("signals");
  SignalSettings& signal = settings.signals;
  signal.concept_weights = signals.weights("concept_weights");
  signal.sound.audio_weights = signals.weights("audio_weights");
  signal.sound.wind_threshold = signals.number("wind_threshold");
  signal.people = signals.number("people");
  signal.face_count_saturation = signals.number("face_count_saturation");
  signal.motion = signals.number("motion");
  signal.motion_saturation = signals.number("motion_saturation");
  signal.wind_penalty = signals.number("wind_penalty");
  signal.protagonist_boost = signals.number("protagonist_boost");

  const Section shake = decision.section("shake");
  settings.shake = {shake.number("threshold"), shake.number("weight")};

  const Section selfie = decision.section("selfie");
  settings.selfie = {selfie.number("min_face_area"), selfie.number("max_share"),
                     selfie.number("keep_face_seconds")};

  const Section attention = decision.section("attention");
  settings.attention = {attention.flag("enabled"),
                        attention.number("facing_bonus"),
                        attention.number("looking_down_penalty"),
                        attention.number("min_face_area"),
                        attention.number("down_ratio"),
                        attention.number("max_yaw")};

  const Section duplicates = decision.section("duplicates");
  settings.duplicates = {
      duplicates.flag("treat_identical_files_as_one"), duplicates.whole("max_clips_per_asset"),
      duplicates.number("seconds_per_extra_clip"),     duplicates.number("min_gap_seconds"),
      duplicates.whole("max_hamming_distance"),        duplicates.number("reuse_penalty")};

  const Section trip = decision.section("trip_window");
  settings.trip_window = {trip.flag("enabled"), trip.number("gap_days"),
                          trip.number("max_outlier_share")};

  const Section off_topic = decision.section("off_topic");
  settings.off_topic = {off_topic.flag("enabled"), off_topic.texts("concepts"),
                        off_topic.number("min_score")};

  const Section finale = decision.section("finale");
  settings.finale = {finale.flag("enabled"), finale.number("hold_seconds")};

  const Section photos = decision.section("photos");
  settings.photos = {photos.texts("object_concepts"), photos.number("object_score"),
                     photos.number("share"),          photos.number("seconds"),
                     photos.number("top_fraction"),   photos.number("scenic_fraction"),
                     photos.flag("beauty_only"),      photos.number("protagonist_boost")};

  const Section groups = decision.section("photo_groups");
  settings.photo_groups = {groups.flag("enabled"),
                           groups.number("group_share"),
                           groups.number("group_seconds"),
                           groups.whole("max_members"),
                           groups.whole("dump_clips"),
                           groups.whole("dump_members"),
                           groups.number("dump_window_minutes")};

  const Section grouping = decision.section("grouping");
  settings.grouping = {grouping.flag("enabled"), grouping.number("gps_radius_meters"),
                       grouping.number("max_time_gap_minutes"),
                       grouping.number("min_visual_similarity"),
                       grouping.number("high_visual_similarity")};
  settings.music = decision.section("music").object();
  return settings;
}

}  // namespace cinevola
