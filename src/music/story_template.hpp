#pragma once

// What ties the film to its music: story templates (chapters with their share of the running
// time, rhythm of clip lengths, transitions and grade), the beat grid every clip length is
// snapped to, the music playlist, the slot plan of a film, and the music gains of a clip.

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/sound_summary.hpp"
#include "base/json_io.hpp"
#include "music/analyse_music.hpp"

namespace cinevola {

inline constexpr std::array<std::string_view, 3> TRANSITIONS = {"cut", "dip", "fade"};
inline constexpr std::array<std::string_view, 6> GRADES = {"cool", "none",   "soft",
                                                           "warm", "punchy", "cinematic"};
// Consecutive playlist tracks overlap by this much; the renderer crossfades over it.
inline constexpr double MUSIC_CROSSFADE_SECONDS = 3.0;
// Selection's bonus for a scene that fits its slot, when the template names none.
inline constexpr double DEFAULT_FIT_BONUS = 0.15;

// The `templates` folder beside the program: one NAME.json per template.
std::filesystem::path templates_folder();

// The validated template with every chapter's "pattern_seconds" filled in. A name with an
// extension is a path to a template file; a name without one is NAME.json in `folder`.
// Invalid templates raise InvalidValue; a file that is not JSON raises JsonSyntaxError.
Json load_template(const std::string& name,
                   const std::filesystem::path& folder = templates_folder());

// The beat times of the music in film time. Without beats the grid is uniform at the tempo it
// was made with; past its last beat it goes on at the average interval.
class BeatGrid {
 public:
  // `beats` ascending (strictly); `bpm` > 0 is the tempo when fewer than two beats are given.
  BeatGrid(std::vector<double> beats, double bpm);

  // Film time of beat `index`; beat 0 is at 0.0.
  double time(std::size_t index) const;
  // The whole number of beats (at least 1) from beat `cursor` whose span is nearest to
  // `seconds`; on a tie the smaller count.
  std::size_t beats_for(std::size_t cursor, double seconds) const;

  // Empty for a uniform grid.
  const std::vector<double>& beats() const { return beats_; }
  double offset() const { return offset_; }
  double beat_length() const { return beat_length_; }
  // 60 / beat_length, rounded to 2 decimals: the tempo the plan records.
  double bpm() const { return bpm_; }

 private:
  std::vector<double> beats_;
  double offset_ = 0.0;
  double beat_length_ = 0.0;
  double bpm_ = 0.0;
};

struct PlaylistEntry {
  std::filesystem::path track;
  double trim = 0.0;    // seconds cut from the track's start
  double start = 0.0;   // film time at which the entry's sound begins
  double length = 0.0;  // seconds of the track left after the trim
};

struct SlotDefinition {
  std::string chapter;
  std::size_t beats = 1;  // whole beats the slot spans
  double wanted = 0.0;    // wanted length before snapping
  double seconds = 0.0;   // snapped length on the grid
  std::string transition_in;
};

struct LoadedGrid {
  BeatGrid grid;
  // Empty when the grid follows the music; one note naming the tracks without a usable beat
  // analysis when it fell back to the template tempo.
  std::vector<std::string> notes;
};

struct MusicGains {
  double original = 1.0;  // level of the clip's own sound
  double music = 1.0;     // level of the music under it
};

// The track's beats file, or the empty record when there is none. A file that is not a beats
// record raises a document error.
analyse_music::BeatsRecord read_beats(const std::filesystem::path& track);

// The track's length in seconds: from its beats file, else from ffprobe.
double track_duration(const std::filesystem::path& track);

// The tracks in order, repeated until `cover_seconds` of film are covered; only the first
// entry is trimmed (to its first beat) and each later one starts MUSIC_CROSSFADE_SECONDS before
// the end of the one before.
std::vector<PlaylistEntry> music_playlist(const std::vector<std::filesystem::path>& tracks,
                                          double cover_seconds);

// The beat list with every gap longer than `factor` local intervals filled with evenly spaced
// beats.
std::vector<double> fill_beat_gaps(const std::vector<double>& beats, double factor = 2.5);

// The grid of the music's joined beats over `cover_seconds` of film, or a uniform grid at the
// template tempo without music or when any track lacks a usable beat analysis.
LoadedGrid load_beat_grid(const std::vector<std::filesystem::path>& music_paths,
                          double template_bpm, double cover_seconds = 0.0);

// The slot definitions of a whole film of `total_seconds` made with a loaded template.
std::vector<SlotDefinition> slot_plan(const Json& story_template, double total_seconds,
                                      const BeatGrid& grid);

// The sound summary of the scene's rows with start <= t < start + duration.
SoundSummary window_audio(const Json& scene, double start, double duration,
                          const Json& signals_config);

// The levels of a clip's own sound and of the music under it, with the `decision.music`
// settings; the first rule that applies decides.
MusicGains music_gains(const SoundSummary& window, const Json& music, bool has_audio);

}  // namespace cinevola
