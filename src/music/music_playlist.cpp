/*
 * Lays the music tracks out on the film and tests which of them can play. music_playlist cycles
 * through the tracks, reading each one's beats record and length only the first time it is met. It
 * trims the first entry to its first beat and starts each later entry a crossfade before the
 * previous one ends. playable_tracks decodes each track's first second and asks for its length,
 * turning each failure into a printed reason.
 */
#include "music/music_playlist.hpp"

#include <charconv>
#include <cmath>
#include <optional>
#include <system_error>

#include "base/failure.hpp"
#include "base/numbers.hpp"
#include "base/output.hpp"
#include "base/text.hpp"

namespace cinevola {
namespace {

// Characters of FFmpeg's complaint told about a track that cannot be played.
constexpr std::size_t UNPLAYABLE_WORDS = 300;

struct TrackFacts {
  analyse_music::BeatsRecord record;
  double duration = 0.0;
};

double duration_from(const MediaTools& tools, const std::filesystem::path& track,
                     const analyse_music::BeatsRecord& record) {
  // A recorded length of 0 means unknown, so ffprobe is asked instead.
  if (record.duration_seconds != 0.0) return record.duration_seconds;
  const ToolOutput probe = tools.run({"ffprobe", "-v", "error", "-show_entries", "format=duration",
                                      "-of", "csv=p=0", track.string()},
                                     FailureCode::MUSIC_UNUSABLE);
  const std::string_view text = trim(probe.output);
  double seconds = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // The whole trimmed output must parse as a finite number; empty output or trailing text fails.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds)) {
    throw EngineFailure(FailureCode::MUSIC_UNUSABLE,
                        "Cannot tell the length of " + track.filename().string() +
                            ": ffprobe reported '" + std::string(text) + "'");
  }
  return seconds;
}

// Why the playlist could not play the track, or nothing when it can.
std::optional<std::string> unplayable(const MediaTools& tools, const std::filesystem::path& track) {
  try {
    // Decoding one second as mono float samples checks that sound comes out before the length is
    // checked.
    const ToolOutput start =
        tools.run({"ffmpeg", "-v", "error", "-i", track.string(), "-vn", "-t", "1", "-ac", "1",
                   "-ar", std::to_string(analyse_music::SAMPLE_RATE), "-f", "f32le", "pipe:1"},
                  FailureCode::MUSIC_UNUSABLE);
    if (start.output.empty()) return "it holds no sound";
    track_duration(tools, track);
  } catch (const ToolRunError& error) {
    // Keeps only the last UNPLAYABLE_WORDS characters of FFmpeg's error output.
    return "it cannot be decoded (" + last_words(error.error_output(), UNPLAYABLE_WORDS) + ")";
  } catch (const EngineFailure& error) {
    return error.what();
  }
  return std::nullopt;
}

}  // namespace

double track_duration(const MediaTools& tools, const std::filesystem::path& track) {
  return duration_from(tools, track, analyse_music::read_beats(track));
}

std::vector<PlaylistEntry> music_playlist(const MediaTools& tools,
                                          const std::vector<std::filesystem::path>& tracks,
                                          double cover_seconds) {
  std::vector<PlaylistEntry> entries;
  if (tracks.empty()) return entries;

  std::vector<std::optional<TrackFacts>> facts(tracks.size());
  double start = 0.0;
  while (true) {
    // Cycles through the tracks: with two tracks, the entries use tracks 0, 1, 0 and so on.
    const std::size_t index = entries.size() % tracks.size();
    if (!facts[index]) {
      TrackFacts known;
      known.record = analyse_music::read_beats(tracks[index]);
      known.duration = duration_from(tools, tracks[index], known.record);
      facts[index] = std::move(known);
    }
    PlaylistEntry entry;
    entry.track = tracks[index];
    // Trimming the first entry to its first beat puts that beat at film time 0.
    entry.trim = entries.empty() && !facts[index]->record.beats.empty()
                     ? facts[index]->record.beats.front()
                     : 0.0;
    entry.start = start;
    entry.length = facts[index]->duration - entry.trim;
    entries.push_back(entry);
    // A 60 s track trimmed by 0.5 gives a length of 59.5, and the next start is 56.5.
    start += entry.length - MUSIC_CROSSFADE_SECONDS;
    // Stops once this entry's end reaches cover_seconds.
    if (!(start + MUSIC_CROSSFADE_SECONDS < cover_seconds)) break;
    // Another track must follow: one no longer than the crossfade cannot carry it.
    if (entry.length <= MUSIC_CROSSFADE_SECONDS) {
      throw EngineFailure(FailureCode::MUSIC_UNUSABLE,
                          "Track " + entry.track.filename().string() + " plays only " +
                              format_number(entry.length) +
                              " s; a track followed by another must last longer than the " +
                              format_number(MUSIC_CROSSFADE_SECONDS) + " s crossfade");
    }
  }
  return entries;
}

std::vector<std::filesystem::path> playable_tracks(
    const MediaTools& tools, const std::vector<std::filesystem::path>& tracks) {
  std::vector<std::filesystem::path> playable;
  std::vector<std::string> left_out;
  for (const std::filesystem::path& track : tracks) {
    // Each left-out track is reported at once, and its reason is kept for the failure message in
    // case no track is left.
    if (std::optional<std::string> reason = unplayable(tools, track)) {
      left_out.push_back(printable(track.filename().string()) + ": " + printable(*reason));
      print_line("Left out the music track " + left_out.back());
    } else {
      playable.push_back(track);
    }
  }
  if (playable.empty()) {
    throw EngineFailure(FailureCode::MUSIC_UNUSABLE,
                        "No music track can be played (" + join(left_out, "; ") + ")");
  }
  return playable;
}

}  // namespace cinevola
