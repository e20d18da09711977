/*
 * Measures the sound of a clip's time window and turns it into the levels of the clip's own sound
 * and of the music. The rules are tried in a fixed order: wind, loud kept sounds, music with
 * little speech, speech, then the default.
 */
#include "music/music_gains.hpp"

#include <algorithm>

namespace cinevola {

SoundSummary window_audio(const Json& scene, double start, double duration,
                          const Json& signals_config) {
  if (!scene.is_object() || !scene.contains("audio")) return {};
  return scene_audio(scene["audio"], signals_config, TimeWindow{start, start + duration});
}

MusicGains music_gains(const SoundSummary& window, const Json& music, bool has_audio) {
  const auto setting = [&](const char* key) { return music.at(key).get<double>(); };
  // Without the clip's own sound, both levels stay 1.0 and no setting is read.
  if (!has_audio) return {1.0, 1.0};
  if (window.wind_fraction >= setting("windy_fraction")) {
    return {setting("original_gain_windy"), 1.0};
  }
  const double loudest_kept = std::max({window.group("singing"), window.group("bells"),
                                        window.group("birds"), window.group("ambience")});
  if (loudest_kept >= setting("keep_original_threshold")) return {1.0, setting("gain_keep")};
  if (window.share("music") >= setting("keep_music_share") &&
      window.share("speech") < setting("keep_music_max_speech")) {
    return {1.0, setting("gain_keep")};
  }
  if (window.group("speech") >= setting("speech_threshold")) {
    return {1.0, setting("gain_speech")};
  }
  return {setting("original_gain_default"), 1.0};
}

}  // namespace cinevola
