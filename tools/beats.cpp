// The beats tool: writes the beats file beside each music track ahead of a run.

#include <CLI/CLI.hpp>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/numbers.hpp"
#include "base/output.hpp"
#include "base/text.hpp"
#include "cli/tool_main.hpp"
#include "music/analyse_music.hpp"

namespace {

constexpr const char* DESCRIPTION =
    "Finds the beats of music tracks and stores them in a small JSON file beside each track "
    "(TRACK.beats.json): the track's length, its tempo and every beat time. The plan stage lays "
    "its clip slots on the beat grid read from these files; tracks without one are analysed "
    "before planning.";

// Writes each track's beats file; the first failure ends the run.
int analyse(const std::vector<std::string>& tracks) {
  namespace analyse_music = cinevola::analyse_music;
  // song.wav and song.m4a would overwrite each other's beats file.
  std::map<std::filesystem::path, std::filesystem::path> tracks_by_beats_file;
  // Every track is checked in a first pass before any file is written, so a clash stops the run
  // with no beats file made.
  for (const std::string& given : tracks) {
    // An absolute, normalised path makes song.wav and ./song.wav the same key, so a track named
    // twice is not taken for a clash.
    const std::filesystem::path track = std::filesystem::absolute(given).lexically_normal();
    const auto [known, added] =
        tracks_by_beats_file.emplace(analyse_music::beats_path(track), track);
    // The same track given twice passes here and is simply analysed once more in the second loop.
    if (!added && known->second != track) {
      cinevola::print_error_line(
          "Music analysis error: " + cinevola::printable(known->second.filename().string()) +
          " and " + cinevola::printable(track.filename().string()) +
          " would share the beats file " + cinevola::printable(known->first.filename().string()) +
          "; rename one of them");
      return 1;
    }
  }
  // Each track is analysed in the order given; an exception from write_beats stops the loop,
  // leaving the beats files written so far in place.
  for (const std::string& given : tracks) {
    const std::filesystem::path track = std::filesystem::absolute(given).lexically_normal();
    const analyse_music::BeatsRecord record = analyse_music::write_beats(track);
    // The name shown is the file name as the user wrote it, followed by the tempo, beat count,
    // first beat time and the beats file's name.
    cinevola::print_line(cinevola::printable(std::filesystem::path(given).filename().string()) +
                         ": " + cinevola::format_number(record.bpm) + " bpm, " +
                         std::to_string(record.beats.size()) + " beats, first beat at " +
                         cinevola::format_number(record.beats.front()) + " s -> " +
                         cinevola::printable(analyse_music::beats_path(track).filename().string()));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app(DESCRIPTION, "beats");
  std::vector<std::string> tracks;
  // Being required, the option makes the parser reject a call with no tracks, so analyse always
  // gets at least one.
  app.add_option("tracks", tracks, "Audio file(s) to analyse")->required();
  // The lambda captures tracks by reference, so it reads whatever the parser stored there by the
  // time run_tool calls it.
  return cinevola::run_tool(app, argc, argv, {cinevola::UsageLine::none(), "Music analysis error"},
                            [&] { return analyse(tracks); });
}
