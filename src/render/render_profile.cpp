/*
 * Builds a film's RenderProfile from the plan's render_profile object, laying the draft profile
 * over it for draft renders. Every key is checked against its manifest range before any value is
 * read. Keys missing from the merged object keep RenderProfile's defaults.
 */
#include "render/render_profile.hpp"

#include "base/failure.hpp"

namespace cinevola {
namespace {

// Used for a draft render whenever the plan's draft_profile is not an object.
const Json DEFAULT_DRAFT = {{"width", 1280}, {"height", 720}, {"crf", 23}, {"preset", "veryfast"}};

PhotoMotion photo_motion_of(const std::string& name) {
  if (name == "ken_burns") return PhotoMotion::KEN_BURNS;
  if (name == "still") return PhotoMotion::STILL;
  throw EngineFailure(FailureCode::PLAN_INVALID, "Unknown photo motion: " + name);
}

// A plan edited by hand may hold any number: each value the render reads is held to the range
// of the setting it was copied from (`section` and the key).
void check_ranges(const Manifest& manifest, const Json& profile, const std::string& field,
                  const std::string& section) {
  // The manifest key is the section followed by the key, so "render.draft." and "crf" look up
  // "render.draft.crf". Keys the manifest does not know are skipped unchecked.
  for (const auto& [key, value] : profile.items()) {
    const Json* entry = manifest.find(section + key);
    if (entry == nullptr) continue;
    if (const std::optional<std::string> problem = value_problem(*entry, value)) {
      throw EngineFailure(FailureCode::PLAN_INVALID,
                          "Invalid " + field + "." + key + " in the plan: " + *problem);
    }
  }
}

}  // namespace

RenderProfile render_profile_of(const MoviePlan& plan, bool draft, const Manifest& manifest) {
  // A render_profile that is not an object counts as empty, so every field keeps its default.
  Json merged = plan.render_profile.is_object() ? plan.render_profile : Json::object();
  check_ranges(manifest, merged, "render_profile", "render.");
  if (draft) {
    const Json& over = plan.draft_profile.is_object() ? plan.draft_profile : DEFAULT_DRAFT;
    check_ranges(manifest, over, "draft_profile", "render.draft.");
    // Draft keys replace render keys of the same name, and the rest survive. For example, render
    // crf 18 with draft crf 23 gives 23, while a render-only music_volume stays.
    for (const auto& [key, value] : over.items()) merged[key] = value;
  }
  RenderProfile profile;
  if (merged.contains("width")) profile.width = merged["width"].get<long long>();
  if (merged.contains("height")) profile.height = merged["height"].get<long long>();
  if (merged.contains("crf")) profile.crf = merged["crf"].get<long long>();
  if (merged.contains("preset")) profile.preset = merged["preset"].get<std::string>();
  if (merged.contains("parallel_segments")) {
    profile.parallel_segments = merged["parallel_segments"].get<long long>();
  }
  if (merged.contains("end_card_seconds")) {
    profile.end_card_seconds = merged["end_card_seconds"].get<double>();
  }
  if (merged.contains("credits_seconds")) {
    profile.credits_seconds = merged["credits_seconds"].get<double>();
  }
  if (merged.contains("music_volume")) profile.music_volume = merged["music_volume"].get<double>();
  if (merged.contains("photo_motion")) {
    // An unknown motion name raises plan_invalid here, before any rendering starts.
    profile.photo_motion = photo_motion_of(merged["photo_motion"].get<std::string>());
  }
  return profile;
}

}  // namespace cinevola
