/*
 * Chooses a profile, and sometimes a template, from features of the mapped library. features_of
 * makes one pass over every scene's sampled frames and audio table and reduces them to means and
 * shares. choose compares the lively evidence with the scenery evidence, using thresholds that
 * read_auto_settings takes from decision.auto. auto_layer turns the choice into a recipe layer. No
 * profile is chosen when too few frames carry concept tags.
 */
#include "planner/auto_profile.hpp"

#include <algorithm>

#include "analysis/sound_summary.hpp"
#include "base/numbers.hpp"
#include "settings/settings_section.hpp"

namespace cinevola {
namespace {

// A static empty array lets list_at return a reference even when the key is absent.
const Json EMPTY_LIST = Json::array();

// Gives the array under `key`, or the shared empty array when `object` is not an object, lacks the
// key or holds something other than an array.
const Json& list_at(const Json& object, const char* key) {
  if (!object.is_object()) return EMPTY_LIST;
  const auto found = object.find(key);
  return found != object.end() && found->is_array() ? *found : EMPTY_LIST;
}

bool named_in(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The library's features that decide the choice; a missing list counts as empty.
struct LibraryFeatures {
  long long tagged_frames = 0;
  double party = 0.0;
  double calm = 0.0;
  double joy_share = 0.0;
  double motion = 0.0;
  double faces_per_frame = 0.0;
};

// A zero count gives 0 instead of dividing by zero, so an empty library has all-zero features.
double share(double part, long long whole) {
  return whole == 0 ? 0.0 : part / static_cast<double>(whole);
}

// Party and calm are mean tag scores over the tagged frames: 10 tagged frames whose fun tags total
// 4.0 give party 0.4. A concept named in both lists adds to both.
LibraryFeatures features_of(const MemoryMap& memory_map, const AutoSettings& settings) {
  LibraryFeatures features;
  double party = 0.0;
  double calm = 0.0;
  double motion_sum = 0.0;
  long long motion_frames = 0;
  double faces = 0.0;
  long long frames = 0;
  long long joy_rows = 0;
  long long joyful_rows = 0;
  for (const MapScene& scene : memory_map.scenes) {
    for (const FrameRecord& frame : scene.sampled_frames()) {
      ++frames;
      // Untagged frames still count toward `frames`, so they lower faces_per_frame but not party
      // or calm.
      if (frame.concepts && !frame.concepts->empty()) {
        ++features.tagged_frames;
        for (const ConceptTag& tag : *frame.concepts) {
          if (named_in(settings.fun_concepts, tag.name)) party += tag.score;
          if (named_in(settings.calm_concepts, tag.name)) calm += tag.score;
        }
      }
      if (frame.motion) {
        motion_sum += *frame.motion;
        ++motion_frames;
      }
      if (frame.faces) faces += static_cast<double>(frame.faces->count.value_or(0));
    }
    const Json& columns = list_at(scene.audio, "columns");
    const auto joy = std::find(columns.begin(), columns.end(), "joy");
    // A scene whose sound table has no "joy" column adds no rows to the joy share.
    if (joy == columns.end()) continue;
    // Each row starts with its time, so column i is the row's element i + 1.
    const auto joy_index = static_cast<std::size_t>(joy - columns.begin()) + 1;
    for (const Json& row : list_at(scene.audio, "rows")) {
      // Rows that are too short to reach the joy column are skipped, not counted as quiet.
      if (!row.is_array() || row.size() <= joy_index) continue;
      ++joy_rows;
      if (row[joy_index].get<double>() >= SUSTAINED_SCORE) ++joyful_rows;
    }
  }
  features.party = share(party, features.tagged_frames);
  features.calm = share(calm, features.tagged_frames);
  features.joy_share = share(static_cast<double>(joyful_rows), joy_rows);
  features.motion = share(motion_sum, motion_frames);
  features.faces_per_frame = share(faces, frames);
  return features;
}

std::string two_decimals(double value) {
  return format_fixed(value, 2);
}

}  // namespace

AutoSettings read_auto_settings(const Json& auto_section) {
  const SettingsSection section(auto_section, "decision.auto");
  return {.fun_concepts = section.texts("fun_concepts"),
          .calm_concepts = section.texts("calm_concepts"),
          .min_frames = section.whole("min_frames"),
          .fun_margin = section.number("fun_margin"),
          .motion_high = section.number("motion_high"),
          .faces_high = section.number("faces_high")};
}

AutoChoice choose(const MemoryMap& memory_map, const AutoSettings& settings) {
  const LibraryFeatures features = features_of(memory_map, settings);
  // Declines with a reason and no profile, so auto_layer adds no layer.
  if (features.tagged_frames < settings.min_frames) {
    return {std::nullopt, std::nullopt,
            "only " + std::to_string(features.tagged_frames) +
                " sampled frames have concept tags (at least " +
                std::to_string(settings.min_frames) + " are needed), so no profile was chosen"};
  }
  // Lively adds a mean tag score to a share of rows, so it can be above 1.
  const double lively = features.party + features.joy_share;
  const double scenery = features.calm;
  // Fun wins when lively ≥ fun_margin × scenery. With margin 1.5, lively 0.6 and scenery 0.3: 0.6
  // ≥ 0.45, so the result is fun. With no scenery evidence at all, every library is fun.
  if (lively >= settings.fun_margin * scenery) {
    AutoChoice choice{"fun", std::nullopt,
                      "lively footage (" + two_decimals(lively) +
                          " party, crowd and laughter evidence against " + two_decimals(scenery) +
                          " scenery)"};
    // Motion can only pick adventure_trailer on the fun branch; faces can only pick
    // relaxed_holiday on the peaceful branch.
    if (features.motion >= settings.motion_high) {
      choice.template_name = "adventure_trailer";
      choice.reason += " that moves a lot (" + two_decimals(features.motion) +
                       "), so the faster adventure_trailer";
    }
    return choice;
  }
  AutoChoice choice{"peaceful", std::nullopt,
                    "calm footage (" + two_decimals(scenery) + " scenery against " +
                        two_decimals(lively) + " party, crowd and laughter evidence)"};
  if (features.faces_per_frame >= settings.faces_high) {
    choice.template_name = "relaxed_holiday";
    choice.reason += " with people in many frames (" + two_decimals(features.faces_per_frame) +
                     " faces per frame), so relaxed_holiday";
  }
  return choice;
}

std::optional<Json> auto_layer(const MemoryMap& memory_map, const AutoSettings& settings) {
  const AutoChoice choice = choose(memory_map, settings);
  if (!choice.profile) return std::nullopt;
  Json layer = {{"name", "auto"},
                {"profile", *choice.profile},
                {"note", "chosen from the library: " + choice.reason}};
  // "set" appears only when a template was chosen; otherwise the profile's own template applies.
  if (choice.template_name) layer["set"] = {{"decision.template", *choice.template_name}};
  return layer;
}

}  // namespace cinevola
