#pragma once

// The music playlist: the tracks in order, repeated until the film is covered, each
// overlapping the one before by a fixed crossfade; and what the beats files tell of a track.

#include <filesystem>
#include <vector>

#include "base/media_tools.hpp"
#include "music/analyse_music.hpp"

namespace cinevola {

// Consecutive playlist tracks overlap by this much; the renderer crossfades over it.
inline constexpr double MUSIC_CROSSFADE_SECONDS = 3.0;
struct PlaylistEntry {
  std::filesystem::path track;
  double trim = 0.0;    // seconds cut from the track's start
  double start = 0.0;   // film time at which the entry's sound begins
  double length = 0.0;  // seconds of the track left after the trim
};

// The track's length in seconds: from its beats file, else from ffprobe.
double track_duration(const MediaTools& tools, const std::filesystem::path& track);

// The tracks the playlist can play, in order. A track whose start does not decode to sound or
// whose length cannot be told is left out, with the line "Left out the music track NAME:
// REASON". Raises EngineFailure MUSIC_UNUSABLE when none is left.
std::vector<std::filesystem::path> playable_tracks(
    const MediaTools& tools, const std::vector<std::filesystem::path>& tracks);

// The tracks in order, repeated until `cover_seconds` of film are covered; only the first
// entry is trimmed (to its first beat) and each later one starts MUSIC_CROSSFADE_SECONDS before
// the end of the one before.
std::vector<PlaylistEntry> music_playlist(const MediaTools& tools,
                                          const std::vector<std::filesystem::path>& tracks,
                                          double cover_seconds);

}  // namespace cinevola
