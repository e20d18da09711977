#include "music/story_template.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "base/data_folder.hpp"
#include "base/failure.hpp"
#include "base/media_tools.hpp"
#include "base/numbers.hpp"
#include "base/quoted_values.hpp"
#include "base/text.hpp"

namespace cinevola {
namespace {

template <std::size_t N>
bool is_one_of(const Json& value, const std::array<std::string_view, N>& names) {
  return value.is_string() &&
         std::find(names.begin(), names.end(), value.get<std::string>()) != names.end();
}

template <std::size_t N>
std::string sorted_names(const std::array<std::string_view, N>& names) {
  std::vector<std::string> sorted(names.begin(), names.end());
  std::sort(sorted.begin(), sorted.end());
  return quoted_list(sorted);
}

std::string available_templates(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() == ".json" && entry.is_regular_file(error)) {
      names.push_back(entry.path().stem().string());
    }
  }
  std::sort(names.begin(), names.end());
  return join(names, ", ");
}

// The value of an optional number field; none when present but not a number.
std::optional<double> number_field(const Json& object, const char* key, double fallback) {
  if (!object.contains(key)) return fallback;
  if (!object[key].is_number()) return std::nullopt;
  return object[key].get<double>();
}

// The chapter's rhythm in seconds; empty when it has none or holds something else than numbers.
std::vector<double> chapter_pattern(const Json& chapter, double tempo_bpm) {
  const auto numbers = [](const Json& list, double scale) {
    std::vector<double> values;
    for (const Json& value : list) {
      if (!value.is_number()) return std::vector<double>();
      values.push_back(value.get<double>() * scale);
    }
    return values;
  };
  if (chapter.contains("pattern_seconds") && chapter["pattern_seconds"].is_array() &&
      !chapter["pattern_seconds"].empty()) {
    return numbers(chapter["pattern_seconds"], 1.0);
  }
  if (chapter.contains("pattern_beats") && chapter["pattern_beats"].is_array()) {
    std::vector<double> values;
    for (const Json& beats : chapter["pattern_beats"]) {
      if (!beats.is_number()) return {};
      values.push_back(beats.get<double>() * 60.0 / tempo_bpm);
    }
    return values;
  }
  return {};
}

struct TrackFacts {
  analyse_music::BeatsRecord record;
  double duration = 0.0;
};

double duration_from(const std::filesystem::path& track, const analyse_music::BeatsRecord& record) {
  if (record.duration_seconds != 0.0) return record.duration_seconds;
  const ToolOutput probe = run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                "csv=p=0", track.string()},
                               true);
  const std::string_view text = trim(probe.output);
  double seconds = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds)) {
    throw EngineFailure(FailureCode::MUSIC_UNUSABLE,
                        "Cannot tell the length of " + track.filename().string() +
                            ": ffprobe reported '" + std::string(text) + "'");
  }
  return seconds;
}

[[noreturn]] void malformed_beats_file(const std::filesystem::path& path,
                                       const std::string& problem) {
  throw EngineFailure(FailureCode::DOCUMENT_INVALID,
                      "Beats file " + path.string() + " is not a beats record: " + problem);
}

}  // namespace

std::filesystem::path templates_folder() {
  return program_folder() / "templates";
}

Json load_template(const std::string& name, const std::filesystem::path& folder) {
  const std::filesystem::path path = std::filesystem::path(name).has_extension()
                                         ? std::filesystem::path(name)
                                         : folder / (name + ".json");
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    throw InvalidValue("Unknown template '" + name +
                       "' (available: " + available_templates(folder) + ")");
  }
  Json story = read_json_file(path);
  const std::string file = path.filename().string();

  const std::optional<double> tempo =
      story.is_object() ? number_field(story, "tempo_bpm", 0.0) : std::nullopt;
  if (!tempo || *tempo <= 0.0 || !story.contains("chapters") || !story["chapters"].is_array() ||
      story["chapters"].empty()) {
    throw InvalidValue("Template " + file +
                       " needs a positive tempo_bpm and a non-empty chapter list");
  }
  if (story.contains("grade") && !is_one_of(story["grade"], GRADES)) {
    throw InvalidValue("Template " + file + " has an unknown grade; use one of " +
                       sorted_names(GRADES));
  }

  std::size_t position = 0;
  for (Json& chapter : story["chapters"]) {
    ++position;
    if (!chapter.is_object() || !chapter.contains("name") || !chapter["name"].is_string()) {
      throw InvalidValue("Template " + file + " chapter " + std::to_string(position) +
                         " needs a name");
    }
    const std::string chapter_name = chapter["name"].get<std::string>();
    const std::vector<double> pattern = chapter_pattern(chapter, *tempo);
    const std::optional<double> share = number_field(chapter, "share", 0.0);
    const bool transition_known =
        !chapter.contains("transition_in") || is_one_of(chapter["transition_in"], TRANSITIONS);
    if (!transition_known || pattern.empty() ||
        *std::min_element(pattern.begin(), pattern.end()) <= 0.0 || !share || *share <= 0.0) {
      throw InvalidValue("Template " + file + " chapter '" + chapter_name +
                         "' needs share > 0, pattern_seconds and a transition_in of " +
                         sorted_names(TRANSITIONS));
    }
    if (!number_field(chapter, "min_seconds", 0.0)) {
      throw InvalidValue("Template " + file + " chapter '" + chapter_name +
                         "' has a min_seconds that is not a number");
    }
    chapter["pattern_seconds"] = pattern;
  }

  if (story.contains("transition_between") &&
      !is_one_of(story["transition_between"], TRANSITIONS)) {
    throw InvalidValue("Template " + file + " has an unknown transition_between; use one of " +
                       sorted_names(TRANSITIONS));
  }
  if (!number_field(story, "fit_bonus", DEFAULT_FIT_BONUS)) {
    throw InvalidValue("Template " + file + " has a fit_bonus that is not a number");
  }
  if (story.contains("photos") && !story["photos"].is_object()) {
    throw InvalidValue("Template " + file + " has photos settings that are not an object");
  }
  return story;
}

BeatGrid::BeatGrid(std::vector<double> beats, double bpm) : beats_(std::move(beats)) {
  for (std::size_t i = 1; i < beats_.size(); ++i) {
    if (!(beats_[i] > beats_[i - 1])) {
      throw std::invalid_argument("beat times must rise: " + format_number(beats_[i]) +
                                  " follows " + format_number(beats_[i - 1]));
    }
  }
  if (beats_.size() >= 2) {
    beat_length_ = (beats_.back() - beats_.front()) / static_cast<double>(beats_.size() - 1);
  } else {
    if (!(bpm > 0.0) || !std::isfinite(bpm)) {
      throw std::invalid_argument("a beat grid needs a positive tempo, not " + format_number(bpm));
    }
    beat_length_ = 60.0 / bpm;
  }
  if (!beats_.empty()) offset_ = beats_.front();
  bpm_ = round_to(60.0 / beat_length_, 2);
}

double BeatGrid::time(std::size_t index) const {
  if (beats_.empty()) return static_cast<double>(index) * beat_length_;
  if (index < beats_.size()) return beats_[index] - offset_;
  return (beats_.back() - offset_) +
         static_cast<double>(index - (beats_.size() - 1)) * beat_length_;
}

std::size_t BeatGrid::beats_for(std::size_t cursor, double seconds) const {
  const double origin = time(cursor);
  const auto span = [&](std::size_t count) { return time(cursor + count) - origin; };
  std::size_t count = 1;
  while (span(count + 1) <= seconds) ++count;
  return span(count + 1) - seconds < seconds - span(count) ? count + 1 : count;
}

analyse_music::BeatsRecord read_beats(const std::filesystem::path& track) {
  const std::filesystem::path path = analyse_music::beats_path(track);
  analyse_music::BeatsRecord record;
  if (!std::filesystem::exists(path)) return record;

  const Json document = read_json_file(path);
  if (!document.is_object()) malformed_beats_file(path, "it is not an object");
  const auto number = [&](const char* key) {
    if (!document.contains(key)) return 0.0;
    if (!document[key].is_number()) malformed_beats_file(path, std::string(key) + " is no number");
    return document[key].get<double>();
  };
  if (document.contains("track")) {
    if (!document["track"].is_string()) malformed_beats_file(path, "track is no text");
    record.track = document["track"].get<std::string>();
  }
  record.duration_seconds = number("duration_seconds");
  record.bpm = number("bpm");
  if (document.contains("beats")) {
    if (!document["beats"].is_array()) malformed_beats_file(path, "beats is no list");
    for (const Json& beat : document["beats"]) {
      if (!beat.is_number()) malformed_beats_file(path, "beats holds something else than numbers");
      record.beats.push_back(beat.get<double>());
    }
  }
  return record;
}

double track_duration(const std::filesystem::path& track) {
  return duration_from(track, read_beats(track));
}

std::vector<PlaylistEntry> music_playlist(const std::vector<std::filesystem::path>& tracks,
                                          double cover_seconds) {
  std::vector<PlaylistEntry> entries;
  if (tracks.empty()) return entries;

  std::vector<std::optional<TrackFacts>> facts(tracks.size());
  double start = 0.0;
  while (true) {
    const std::size_t index = entries.size() % tracks.size();
    if (!facts[index]) {
      TrackFacts known;
      known.record = read_beats(tracks[index]);
      known.duration = duration_from(tracks[index], known.record);
      facts[index] = std::move(known);
    }
    PlaylistEntry entry;
    entry.track = tracks[index];
    entry.trim = entries.empty() && !facts[index]->record.beats.empty()
                     ? facts[index]->record.beats.front()
                     : 0.0;
    entry.start = start;
    entry.length = facts[index]->duration - entry.trim;
    entries.push_back(entry);
    start += entry.length - MUSIC_CROSSFADE_SECONDS;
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

std::vector<double> fill_beat_gaps(const std::vector<double>& beats, double factor) {
  if (beats.size() < 3) return beats;
  constexpr std::size_t LOCAL_BEATS = 9;
  std::vector<double> filled = {beats.front()};
  std::vector<double> intervals;
  for (std::size_t i = 1; i < beats.size(); ++i) {
    const std::size_t first = filled.size() > LOCAL_BEATS ? filled.size() - LOCAL_BEATS : 0;
    intervals.clear();
    for (std::size_t j = first + 1; j < filled.size(); ++j) {
      intervals.push_back(filled[j] - filled[j - 1]);
    }
    std::sort(intervals.begin(), intervals.end());
    const double local = intervals.empty() ? 0.0 : intervals[intervals.size() / 2];
    const double last = filled.back();
    const double gap = beats[i] - last;
    if (local > 0.0 && gap > factor * local) {
      const long long steps = round_to_whole(gap / local);
      for (long long step = 1; step < steps; ++step) {
        filled.push_back(last + gap * static_cast<double>(step) / static_cast<double>(steps));
      }
    }
    filled.push_back(beats[i]);
  }
  return filled;
}

LoadedGrid load_beat_grid(const std::vector<std::filesystem::path>& music_paths,
                          double template_bpm, double cover_seconds) {
  if (music_paths.empty()) return {BeatGrid({}, template_bpm), {}};

  std::map<std::filesystem::path, std::vector<double>> track_beats;
  std::vector<std::string> unusable;
  for (const std::filesystem::path& track : music_paths) {
    std::vector<double> beats = read_beats(track).beats;
    if (beats.size() < analyse_music::MIN_BEATS) unusable.push_back(track.filename().string());
    track_beats[track] = std::move(beats);
  }
  if (!unusable.empty()) {
    return {
        BeatGrid({}, template_bpm),
        {"No usable beat analysis for " + join(unusable, ", ") +
         ", so the clips follow the template tempo of " + format_number(template_bpm) + " bpm"}};
  }

  // During a crossfade the outgoing track keeps its beats; the incoming one's start after them.
  std::vector<double> joined;
  double last = -1.0;
  for (const PlaylistEntry& entry : music_playlist(music_paths, cover_seconds)) {
    const double shift = entry.start - entry.trim;
    for (double beat : track_beats[entry.track]) {
      if (beat + shift > last) {
        last = beat + shift;
        joined.push_back(last);
      }
    }
  }
  return {BeatGrid(fill_beat_gaps(joined), template_bpm), {}};
}

std::vector<SlotDefinition> slot_plan(const Json& story_template, double total_seconds,
                                      const BeatGrid& grid) {
  const Json& chapters = story_template.at("chapters");
  double total_share = 0.0;
  for (const Json& chapter : chapters) total_share += chapter.at("share").get<double>();
  const std::string between = story_template.value("transition_between", "cut");

  std::vector<SlotDefinition> slots;
  std::size_t cursor = 0;
  for (const Json& chapter : chapters) {
    const double budget = chapter.at("share").get<double>() / total_share * total_seconds;
    const Json& pattern = chapter.at("pattern_seconds");
    const double floor = chapter.value("min_seconds", 0.0);
    double elapsed = 0.0;
    for (std::size_t count = 0;; ++count) {
      const double wanted = std::max(pattern.at(count % pattern.size()).get<double>(), floor);
      const std::size_t beats = grid.beats_for(cursor, wanted);
      const double length = grid.time(cursor + beats) - grid.time(cursor);
      // The first slot of a chapter is always made, however small its budget.
      if (count > 0 && elapsed + length / 2.0 > budget) break;
      slots.push_back({chapter.at("name").get<std::string>(), beats, wanted, length,
                       count == 0 ? chapter.value("transition_in", "cut") : between});
      elapsed += length;
      cursor += beats;
    }
  }
  return slots;
}

SoundSummary window_audio(const Json& scene, double start, double duration,
                          const Json& signals_config) {
  if (!scene.is_object() || !scene.contains("audio")) return {};
  return scene_audio(scene["audio"], signals_config, TimeWindow{start, start + duration});
}

MusicGains music_gains(const SoundSummary& window, const Json& music, bool has_audio) {
  const auto setting = [&](const char* key) { return music.at(key).get<double>(); };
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
