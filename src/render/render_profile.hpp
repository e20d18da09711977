#pragma once

// The render settings of one film, read once from the plan.

#include <optional>
#include <string>

#include "base/json_io.hpp"
#include "settings/movie_plan.hpp"
#include "settings/parameter_manifest.hpp"

namespace cinevola {

// How single photos are shown: moving slowly across the picture, or held still.
enum class PhotoMotion { KEN_BURNS, STILL };

struct RenderProfile {
  long long width = 1920;
  long long height = 1080;
  // Kept empty when the plan does not say, so that segment keys record what the plan said.
  std::optional<long long> crf;
  std::optional<std::string> preset;
  // 0: chosen from the number of processors.
  long long parallel_segments = 0;
  double end_card_seconds = 3.0;
  double credits_seconds = 5.0;
  double music_volume = 0.7;
  PhotoMotion photo_motion = PhotoMotion::KEN_BURNS;

  long long crf_or_default() const { return crf.value_or(18); }
  std::string preset_or_default() const { return preset.value_or("medium"); }
};

// The plan's render profile, with its draft profile (or the default draft) laid over it for a
// draft render. Each value read is held to the range of its setting in the manifest
// (EngineFailure "plan_invalid" naming the plan's field).
RenderProfile render_profile_of(const MoviePlan& plan, bool draft,
                                const Manifest& manifest = default_manifest());

}  // namespace cinevola
