#include "render/render_profile.hpp"

#include "base/failure.hpp"

namespace cinevola {
namespace {

const Json DEFAULT_DRAFT = {{"width", 1280}, {"height", 720}, {"crf", 23}, {"preset", "veryfast"}};

PhotoMotion photo_motion_of(const std::string& name) {
  if (name == "ken_burns") return PhotoMotion::KEN_BURNS;
  if (name == "still") return PhotoMotion::STILL;
  throw EngineFailure(FailureCode::PLAN_INVALID, "Unknown photo motion: " + name);
}

}  // namespace

RenderProfile render_profile_of(const Json& plan, bool draft) {
  Json merged = plan.value("render_profile", Json::object());
  if (!merged.is_object()) merged = Json::object();
  if (draft) {
    const Json over = plan.contains("draft_profile") && plan["draft_profile"].is_object()
                          ? plan["draft_profile"]
                          : DEFAULT_DRAFT;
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
    profile.photo_motion = photo_motion_of(merged["photo_motion"].get<std::string>());
  }
  return profile;
}

}  // namespace cinevola
