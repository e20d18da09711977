#pragma once

// The sound of a time window of a scene, and the pair of gains (the clip's own sound, the
// music) chosen from it for a clip.

#include "analysis/sound_summary.hpp"
#include "base/json_io.hpp"

namespace cinevola {

struct MusicGains {
  double original = 1.0;  // level of the clip's own sound
  double music = 1.0;     // level of the music under it
};

// The sound summary of the scene's rows with start <= t < start + duration.
SoundSummary window_audio(const Json& scene, double start, double duration,
                          const Json& signals_config);

// The levels of a clip's own sound and of the music under it, with the `decision.music`
// settings; the first rule that applies decides.
MusicGains music_gains(const SoundSummary& window, const Json& music, bool has_audio);

}  // namespace cinevola
