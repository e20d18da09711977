/*
 * Checks the path from a story template to a planned cut. load_template reads and validates a
 * template and turns beat patterns into seconds. BeatGrid gives times and beat counts from
 * detected beats or a fixed tempo. slot_plan lays each chapter's rhythm onto that grid. Other
 * tests check the music side that feeds the grid: reading beats files, track durations, dropping
 * tracks that cannot play, building a crossfaded playlist, and load_beat_grid, which joins the
 * playlist's beats or falls back to the template tempo. Window audio summaries and the music gain
 * rules that use them are checked too. The last test runs every shipped template through slot_plan
 * at two film lengths.
 */
#include "music/story_template.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/failure.hpp"
#include "base/files.hpp"
#include "music/beat_grid.hpp"
#include "music/music_fixtures.hpp"
#include "music/music_gains.hpp"
#include "music/music_playlist.hpp"
#include "music/slot_plan.hpp"
#include "settings/parameter_manifest.hpp"
#include "temp_folder.hpp"

namespace cinevola {
namespace {

namespace am = analyse_music;

const std::filesystem::path SHIPPED_TEMPLATES =
    std::filesystem::path(CINEVOLA_SOURCE_DIR) / "data" / "templates";

// The decision section of the default settings is built once from the parameter manifest and
// shared by every test that needs it.
const Json& default_decision() {
  static const Json decision = default_sections(*load_manifest(
      std::filesystem::path(CINEVOLA_SOURCE_DIR) / "data" / "parameters"))["decision"];
  return decision;
}

std::filesystem::path write_template(const TempFolder& folder, const std::string& name,
                                     const Json& story) {
  const std::filesystem::path path = folder.path() / (name + ".json");
  write_json_file(path, story, JSON_DOCUMENT);
  return path;
}

// A beats file beside `track` (the track itself need not exist).
void write_beats_file(const std::filesystem::path& track, double duration,
                      const std::vector<double>& beats) {
  // The tempo is always written as 120, and the track field holds the file name only.
  am::BeatsRecord record{track.filename().string(), duration, 120.0, beats};
  write_json_file(am::beats_path(track), record.to_json(), JSON_ONE_LINE);
}

// For example, steady_beats(0.5, 0.5, 10.0) gives 0.5, 1.0, ..., 9.5: nineteen values, all below
// the end.
std::vector<double> steady_beats(double first, double step, double end) {
  std::vector<double> beats;
  for (int i = 0; first + step * i < end; ++i) beats.push_back(first + step * i);
  return beats;
}

// Only an InvalidValue is caught and returned as its message, and it must classify as
// SETTINGS_INVALID. Any other exception leaves the test.
std::string template_error(const Json& story) {
  TempFolder folder;
  try {
    load_template(write_template(folder, "broken", story).string());
  } catch (const InvalidValue& error) {
    EXPECT_EQ(classify(error), FailureCode::SETTINGS_INVALID);
    return error.what();
  }
  return "no error";
}

const Json GOOD_CHAPTER = {{"name", "Start"}, {"share", 1}, {"pattern_seconds", {2.0}}};

// At 120 bpm a beat is 0.5 s, so beats {4, 2} become {2.0, 1.0}. An empty pattern_seconds gives
// way to pattern_beats, while a non-empty one wins over it.
TEST(LoadTemplate, ConvertsBeatPatternsToSeconds) {
  TempFolder folder;
  const Json story = {
      {"tempo_bpm", 120},
      {"chapters",
       {{{"name", "A"}, {"share", 1}, {"pattern_beats", {4, 2}}},
        {{"name", "B"}, {"share", 1}, {"pattern_seconds", Json::array()}, {"pattern_beats", {3}}},
        {{"name", "C"}, {"share", 1}, {"pattern_seconds", {5}}, {"pattern_beats", {3}}}}}};
  write_template(folder, "story", story);
  const Json result = load_template("story", folder.path());
  EXPECT_EQ(result["chapters"][0]["pattern_seconds"], Json({2.0, 1.0}));
  EXPECT_EQ(result["chapters"][1]["pattern_seconds"], Json({1.5}));
  EXPECT_EQ(result["chapters"][2]["pattern_seconds"], Json({5.0}));
}

// The available names are the stems of the .json files, sorted, and notes.txt is left out.
TEST(LoadTemplate, NamesTheAvailableTemplatesForAnUnknownName) {
  TempFolder folder;
  const Json story = {{"tempo_bpm", 100}, {"chapters", {GOOD_CHAPTER}}};
  write_template(folder, "zebra", story);
  write_template(folder, "alpha", story);
  write_file_atomic(folder.path() / "notes.txt", "not a template");
  try {
    load_template("nope", folder.path());
    FAIL() << "no error";
  } catch (const InvalidValue& error) {
    EXPECT_STREQ(error.what(), "Unknown template 'nope' (available: alpha, zebra)");
  }
  // A name with an extension is a path.
  EXPECT_NO_THROW(load_template((folder.path() / "alpha.json").string(), "/nowhere"));
  // A name with an extension is not looked up in the given folder, so 'alpha.json' alone is not
  // found even though the folder holds it.
  EXPECT_THROW(load_template("alpha.json", folder.path()), InvalidValue);
}

TEST(LoadTemplate, RefusesInvalidTemplatesWithTheirMessages) {
  const auto with = [](Json story, const std::string& key, Json value) {
    story[key] = std::move(value);
    return story;
  };
  const auto chapter_with = [](const std::string& key, Json value) {
    Json chapter = GOOD_CHAPTER;
    chapter[key] = std::move(value);
    return Json{{"tempo_bpm", 100}, {"chapters", {chapter}}};
  };
  const Json good = {{"tempo_bpm", 100}, {"chapters", {GOOD_CHAPTER}}};
  // Every fault in the top-level shape gives this same message.
  const std::string needs =
      "Template broken.json needs a positive tempo_bpm and a non-empty "
      "chapter list";
  const std::string chapter =
      "Template broken.json chapter 'Start' needs share > 0, "
      "pattern_seconds and a transition_in of ['cut', 'dip', 'fade']";
  struct Case {
    Json story;
    std::string message;
  };
  // Within a chapter, a zero share, an unknown transition, and an empty, zero or non-numeric
  // pattern all give the one chapter message. A chapter with no name is numbered from 1.
  const std::vector<Case> cases = {
      {Json::array(), needs},
      {{{"chapters", {GOOD_CHAPTER}}}, needs},
      {with(good, "tempo_bpm", 0), needs},
      {with(good, "tempo_bpm", "fast"), needs},
      {with(good, "chapters", Json::array()), needs},
      {with(good, "chapters", "Start"), needs},
      {with(good, "grade", "sepia"),
       "Template broken.json has an unknown grade; use one of ['cinematic', 'cool', 'none', "
       "'punchy', 'soft', 'warm']"},
      {chapter_with("share", 0), chapter},
      {chapter_with("transition_in", "wipe"), chapter},
      {chapter_with("pattern_seconds", Json::array()), chapter},
      {chapter_with("pattern_seconds", {2.0, 0.0}), chapter},
      {chapter_with("pattern_seconds", {2.0, "long"}), chapter},
      {with(good, "transition_between", "wipe"),
       "Template broken.json has an unknown transition_between; use one of ['cut', 'dip', "
       "'fade']"},
      {{{"tempo_bpm", 100}, {"chapters", {GOOD_CHAPTER, {{"share", 1}}}}},
       "Template broken.json chapter 2 needs a name"},
  };
  for (const Case& c : cases) EXPECT_EQ(template_error(c.story), c.message) << c.story;
  // A known grade passes, so the grade case above fails only because 'sepia' is unknown.
  EXPECT_EQ(template_error(with(good, "grade", "warm")), "no error");
}

TEST(LoadTemplate, ATemplateThatIsNotJsonIsADocumentError) {
  TempFolder folder;
  write_file_atomic(folder.path() / "broken.json", "{\"tempo_bpm\": ");
  try {
    load_template("broken", folder.path());
    FAIL() << "no error";
  } catch (const std::exception& error) {
    // JSON that cannot be parsed is a document error, not the SETTINGS_INVALID of a template that
    // parses but breaks a rule.
    EXPECT_EQ(classify(error), FailureCode::DOCUMENT_INVALID);
  }
}

TEST(BeatGrid, UniformGridAndBeatCounts) {
  // With no beats, the grid runs at the given tempo, 0.5 s per beat at 120 bpm, so beat 4 falls at
  // 2.0 s. beats_for(start, seconds) picks the whole count of beats whose span is nearest the
  // seconds asked for.
  const BeatGrid grid({}, 120.0);
  EXPECT_EQ(grid.time(4), 2.0);
  EXPECT_EQ(grid.bpm(), 120.0);
  EXPECT_EQ(grid.offset(), 0.0);
  EXPECT_EQ(grid.beats_for(0, 1.25), 2u);  // 1.0 and 1.5 are equally near: the smaller count
  EXPECT_EQ(grid.beats_for(0, 1.26), 3u);
  EXPECT_EQ(grid.beats_for(7, 0.01), 1u);  // never 0
  EXPECT_EQ(grid.beats_for(3, 4.0), 8u);
  EXPECT_THROW(BeatGrid({}, 0.0), std::invalid_argument);
}

TEST(BeatGrid, ContinuesPastItsBeatsAtTheAverageInterval) {
  // The tempo comes from the beats themselves, 120 bpm, and not from the 60 passed in.
  const BeatGrid regular({0.0, 0.5, 1.0}, 60.0);
  EXPECT_EQ(regular.time(5), 2.5);
  EXPECT_EQ(regular.bpm(), 120.0);

  // Intervals 0.5, 1.0, 0.5: the average (2/3 s), not the last interval, carries on.
  const BeatGrid irregular({1.0, 1.5, 2.5, 3.0}, 60.0);
  // Times are counted from the first beat: 2.5 s becomes 1.5 at index 2. Past the last beat (index
  // 3, at 2.0) each step adds 2/3 s, which is also the 90 bpm reported.
  EXPECT_EQ(irregular.offset(), 1.0);
  EXPECT_EQ(irregular.time(0), 0.0);
  EXPECT_EQ(irregular.time(2), 1.5);
  EXPECT_DOUBLE_EQ(irregular.time(5), 2.0 + 2 * (2.0 / 3.0));
  EXPECT_EQ(irregular.bpm(), 90.0);

  // One beat: the tempo passed in sets the pace after it.
  const BeatGrid single({4.0}, 60.0);
  // The single beat at 4.0 becomes time 0, and 60 bpm then gives one second per beat.
  EXPECT_EQ(single.time(3), 3.0);

  // Beats must strictly increase, so a repeated time is refused.
  EXPECT_THROW(BeatGrid({0.0, 1.0, 1.0}, 60.0), std::invalid_argument);
}

TEST(BeatGrid, BeatCountsFollowTheLocalTempo) {
  // From beat 0 two half-second steps cover 1 s. From beat 4 (at 2.0) the next beat is a whole
  // second away. From beat 2 the steps are 0.5, 0.5 and 1.0.
  const BeatGrid grid({0.0, 0.5, 1.0, 1.5, 2.0, 3.0, 4.0, 5.0, 6.0}, 60.0);
  EXPECT_EQ(grid.beats_for(0, 1.0), 2u);
  EXPECT_EQ(grid.beats_for(4, 1.0), 1u);
  EXPECT_EQ(grid.beats_for(2, 2.0), 3u);  // 0.5 + 0.5 + 1.0
}

TEST(SlotPlan, FillsEachChapterToItsBudgetWithTheRhythmInTurn) {
  const Json story = {
      {"tempo_bpm", 120},
      {"transition_between", "dip"},
      {"chapters",
       {{{"name", "A"}, {"share", 3}, {"pattern_seconds", {1.0, 2.0}}, {"transition_in", "fade"}},
        {{"name", "B"}, {"share", 1}, {"pattern_seconds", {1.5, 0.5}}}}}};
  // Shares of 3 and 1 split the 8 s into 6 s for A and 2 s for B.
  const std::vector<SlotDefinition> slots = slot_plan(story, 8.0, BeatGrid({}, 120.0));

  // A (budget 6 s): 1, 2, 1, 2, then a further 1 s slot's first half would overrun.
  // B (budget 2 s): the pattern starts again at its first value; 1.5 + 0.25 still fits.
  std::vector<std::string> chapters;
  std::vector<double> seconds;
  std::vector<std::string> transitions;
  for (const SlotDefinition& slot : slots) {
    chapters.push_back(slot.chapter);
    seconds.push_back(slot.seconds);
    transitions.push_back(slot.transition_in);
    // Every slot is a whole number of 0.5 s beats.
    EXPECT_DOUBLE_EQ(slot.seconds, slot.beats * 0.5);
  }
  EXPECT_EQ(chapters, (std::vector<std::string>{"A", "A", "A", "A", "B", "B"}));
  EXPECT_EQ(seconds, (std::vector<double>{1.0, 2.0, 1.0, 2.0, 1.5, 0.5}));
  // A chapter's first slot takes that chapter's transition_in: fade for A, and cut for B, which
  // names none. Every later slot takes transition_between.
  EXPECT_EQ(transitions, (std::vector<std::string>{"fade", "dip", "dip", "dip", "cut", "dip"}));
}

TEST(SlotPlan, EveryChapterGetsASlotAndTheFloorRaisesShortWishes) {
  // Tiny's share is almost nothing, but its min_seconds of 3.0 gives it exactly one slot, and that
  // slot wants 3.0 s.
  const Json story = {
      {"tempo_bpm", 60},
      {"chapters",
       {{{"name", "Long"}, {"share", 1000}, {"pattern_seconds", {1.0}}},
        {{"name", "Tiny"}, {"share", 0.001}, {"pattern_seconds", {1.0}}, {"min_seconds", 3.0}}}}};
  // Irregular beats: the cursor runs on across chapters and lengths are spans on the grid.
  const BeatGrid grid({0.0, 1.0, 2.5, 3.0, 4.0, 5.5, 6.0}, 60.0);
  const std::vector<SlotDefinition> slots = slot_plan(story, 3.0, grid);
  ASSERT_FALSE(slots.empty());
  EXPECT_EQ(slots.back().chapter, "Tiny");
  EXPECT_EQ(std::count_if(slots.begin(), slots.end(),
                          [](const SlotDefinition& slot) { return slot.chapter == "Tiny"; }),
            1);
  EXPECT_EQ(slots.back().wanted, 3.0);
  std::size_t cursor = 0;
  for (const SlotDefinition& slot : slots) {
    EXPECT_GE(slot.beats, 1u);
    // Each slot's seconds are the span on the grid between the cursor and the cursor plus the
    // slot's beats. For example, one beat from index 0 on this grid is 1.0 - 0.0 = 1.0 s.
    EXPECT_EQ(slot.seconds, grid.time(cursor + slot.beats) - grid.time(cursor));
    cursor += slot.beats;
  }
}

TEST(SlotPlan, ChaptersEndWhereTheirSharesEndInTheFilm) {
  // Three equal chapters of 2 s slots in 8.4 s: on its own, each chapter's 2.8 s would hold one
  // slot and the film would come out at 6 s. Counted from the film's start, a chapter takes up
  // what the ones before it left, and the film ends within half a slot of 8.4 s.
  const Json story = {{"tempo_bpm", 120},
                      {"chapters",
                       {{{"name", "A"}, {"share", 1}, {"pattern_seconds", {2.0}}},
                        {{"name", "B"}, {"share", 1}, {"pattern_seconds", {2.0}}},
                        {{"name", "C"}, {"share", 1}, {"pattern_seconds", {2.0}}}}}};
  std::vector<std::string> chapters;
  for (const SlotDefinition& slot : slot_plan(story, 8.4, BeatGrid({}, 120.0))) {
    chapters.push_back(slot.chapter);
  }
  EXPECT_EQ(chapters, (std::vector<std::string>{"A", "B", "B", "C"}));
}

TEST(SlotPlan, PhotoSlotsCountAtThePhotoLengthAndVideosAtLeastTheShortestClip) {
  const Json story = {{"tempo_bpm", 60},
                      {"chapters", {{{"name", "A"}, {"share", 1}, {"pattern_seconds", {4.0}}}}}};
  const BeatGrid grid({}, 60.0);
  // The SlotClips fields set the share of photo slots, the photo length, the number of photos and
  // the shortest video clip. Fields not named keep their defaults.
  const auto seconds_of = [&](const SlotClips& clips, double total) {
    std::vector<double> seconds;
    for (const SlotDefinition& slot : slot_plan(story, total, grid, clips)) {
      seconds.push_back(slot.seconds);
    }
    return seconds;
  };
  // Without photos 12 s hold three 4 s slots. With every second slot a 2 s photo, the same
  // 12 s hold four slots, which keep the template's rhythm for the videos that may fill them.
  EXPECT_EQ(seconds_of({}, 12.0), (std::vector<double>{4, 4, 4}));
  EXPECT_EQ(seconds_of({.photo_share = 0.5, .photo_seconds = 2.0, .photos = 10}, 12.0),
            (std::vector<double>{4, 4, 4, 4}));
  // Only as many photo slots as there are photos count short.
  EXPECT_EQ(seconds_of({.photo_share = 0.5, .photo_seconds = 2.0, .photos = 10}, 15.0).size(), 5u);
  EXPECT_EQ(seconds_of({.photo_share = 0.5, .photo_seconds = 2.0, .photos = 1}, 15.0).size(), 4u);
  // With a share of 0.5, slot 1 is a photo slot and slot 2 is not. With a share of 0, no slot is.
  EXPECT_TRUE(photo_slot(1, 0.5));
  EXPECT_FALSE(photo_slot(2, 0.5));
  EXPECT_FALSE(photo_slot(5, 0.0));
  // A rhythm below the shortest video clip is raised to whole beats that reach it.
  EXPECT_EQ(seconds_of({.shortest_video = 4.5}, 10.0), (std::vector<double>{5, 5}));
}

TEST(FillBeatGaps, FillsHolesAtTheLocalInterval) {
  // The gap of 7 at a local interval of 1 is filled with six beats.
  EXPECT_EQ(fill_beat_gaps({0, 1, 2, 3, 10}),
            (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  // Inserted beats count in the later local intervals.
  EXPECT_EQ(fill_beat_gaps({0, 1, 2, 3, 10, 20}), steady_beats(0, 1, 20.5));
  // Two beats give no interval around the gap, so nothing is filled in.
  EXPECT_EQ(fill_beat_gaps({0, 10}), (std::vector<double>{0, 10}));
  EXPECT_EQ(fill_beat_gaps({0, 1, 2, 4.5}), (std::vector<double>{0, 1, 2, 4.5}));  // 2.5: kept
  // 4.5 local intervals round to 4 steps (half to even).
  EXPECT_EQ(fill_beat_gaps({0, 1, 2, 3, 7.5}),
            (std::vector<double>{0, 1, 2, 3, 4.125, 5.25, 6.375, 7.5}));
}

TEST(ReadBeatsMedia, MissingFilesAreEmptyAndBrokenOnesDocumentErrors) {
  TempFolder folder;
  const std::filesystem::path track = folder.path() / "song.mp3";
  // A track with no beats file reads as a record with no beats, not as an error.
  EXPECT_TRUE(am::read_beats(track).beats.empty());

  write_file_atomic(am::beats_path(track), "{\"beats\": [1.0,");
  // Text that is not valid JSON is a JsonSyntaxError. Valid JSON of the wrong shape, including a
  // negative size, is a DOCUMENT_INVALID failure.
  EXPECT_THROW(am::read_beats(track), JsonSyntaxError);
  for (const char* text :
       {"[]", "{\"beats\": 3}", "{\"beats\": [\"one\"]}", "{\"bpm\": \"x\"}",
        "{\"track_size_bytes\": 3}", "{\"track_size_bytes\": -1, \"track_modified_ns\": 5}"}) {
    write_file_atomic(am::beats_path(track), text);
    try {
      am::read_beats(track);
      ADD_FAILURE() << text;
    } catch (const EngineFailure& failure) {
      EXPECT_EQ(failure.code(), FailureCode::DOCUMENT_INVALID) << text;
    }
  }

  write_beats_file(track, 31.5, {0.25, 0.75});
  const am::BeatsRecord record = am::read_beats(track);
  EXPECT_EQ(record.track, "song.mp3");
  EXPECT_EQ(record.duration_seconds, 31.5);
  EXPECT_EQ(record.beats, (std::vector<double>{0.25, 0.75}));
}

TEST(TrackDurationMedia, TakesTheBeatsFileElseAsksFFprobe) {
  TempFolder folder;
  const std::filesystem::path track = folder.path() / "tone.wav";
  write_wav(track, std::vector<float>(22050 * 2, 0.1f));
  // With no beats file, the duration is probed from the audio: 44100 samples at 22050 Hz is 2.0 s.
  EXPECT_DOUBLE_EQ(track_duration(SystemMediaTools(), track), 2.0);
  write_beats_file(track, 0.0, {});  // zero means unknown
  EXPECT_DOUBLE_EQ(track_duration(SystemMediaTools(), track), 2.0);
  write_beats_file(track, 95.25, {});
  // A non-zero duration in the beats file is taken as it is, without checking it against the
  // audio.
  EXPECT_EQ(track_duration(SystemMediaTools(), track), 95.25);

  write_file_atomic(folder.path() / "text.mp3", "not music");
  EXPECT_THROW(track_duration(SystemMediaTools(), folder.path() / "text.mp3"), ToolRunError);
}

// Tracks that would fail the film's final join are found before anything is mapped.
TEST(PlayableTracksMedia, LeavesOutWhatCannotBePlayedAndFailsWithNothingLeft) {
  TempFolder folder;
  const auto track = [&](const std::string& name, const std::string& bytes) {
    write_file_atomic(folder.path() / name, bytes);
    return folder.path() / name;
  };
  // A linear congruential generator with a fixed seed gives the same 100000 bytes of noise on each
  // run, taking the top byte of each state.
  std::string noise(100000, '\0');
  std::uint32_t state = 12345;
  for (char& byte : noise) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  const std::vector<std::filesystem::path> broken = {
      track("empty.mp3", ""), track("noise.mp3", noise), track("text.mp3", "not music")};
  const std::filesystem::path good = folder.path() / "good.wav";
  write_wav(good, std::vector<float>(22050 * 2, 0.1f));

  std::vector<std::filesystem::path> tracks = broken;
  // The good track is placed second, so the test shows broken tracks are dropped on both sides of
  // it and the order is kept.
  tracks.insert(tracks.begin() + 1, good);
  testing::internal::CaptureStdout();
  EXPECT_EQ(playable_tracks(SystemMediaTools(), tracks), std::vector<std::filesystem::path>{good});
  const std::string printed = testing::internal::GetCapturedStdout();
  for (const char* name : {"empty.mp3", "noise.mp3", "text.mp3"}) {
    EXPECT_NE(
        printed.find("Left out the music track " + std::string(name) + ": it cannot be decoded ("),
        std::string::npos)
        << printed;
  }

  testing::internal::CaptureStdout();
  try {
    // When no track is left, the failure is MUSIC_UNUSABLE and its message starts with the first
    // track's decode problem.
    playable_tracks(SystemMediaTools(), broken);
    ADD_FAILURE() << "no error";
  } catch (const EngineFailure& failure) {
    EXPECT_EQ(failure.code(), FailureCode::MUSIC_UNUSABLE);
    EXPECT_THAT(failure.what(), testing::StartsWith("No music track can be played (empty.mp3: "));
  }
  // Ends the output capture started above.
  testing::internal::GetCapturedStdout();
}

TEST(MusicPlaylistMedia, CyclesTheTracksAndTrimsOnlyTheFirst) {
  TempFolder folder;
  const std::filesystem::path a = folder.path() / "a.mp3";
  const std::filesystem::path b = folder.path() / "b.mp3";
  write_beats_file(a, 20.0, {0.4, 0.9});
  write_beats_file(b, 30.0, {1.0, 1.5});

  EXPECT_TRUE(music_playlist(SystemMediaTools(), {}, 100.0).empty());
  // Even a target of 0 s gets one entry.
  const std::vector<PlaylistEntry> one = music_playlist(SystemMediaTools(), {a, b}, 0.0);
  ASSERT_EQ(one.size(), 1u);

  const std::vector<PlaylistEntry> entries = music_playlist(SystemMediaTools(), {a, b}, 100.0);
  struct Expected {
    std::filesystem::path track;
    double trim, start, length;
  };
  // The first track is trimmed to its first beat at 0.4 s, leaving 19.6 s. Each later track comes
  // in 3 s before the previous one ends: 19.6 - 3 = 16.6, 16.6 + 30 - 3 = 43.6, and so on. The
  // list stops once the last track ends at or past 100 s.
  const std::vector<Expected> expected = {{a, 0.4, 0.0, 19.6},
                                          {b, 0.0, 16.6, 30.0},
                                          {a, 0.0, 43.6, 20.0},
                                          {b, 0.0, 60.6, 30.0},
                                          {a, 0.0, 87.6, 20.0}};
  ASSERT_EQ(entries.size(), expected.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].track, expected[i].track) << i;
    EXPECT_EQ(entries[i].trim, expected[i].trim) << i;
    EXPECT_NEAR(entries[i].start, expected[i].start, 1e-9) << i;
    EXPECT_NEAR(entries[i].length, expected[i].length, 1e-9) << i;
  }

  // A track no longer than the crossfade cannot be followed by another.
  const std::filesystem::path tiny = folder.path() / "tiny.mp3";
  write_beats_file(tiny, 2.5, {});
  try {
    // The 2.5 s track cannot fill 60 s alone and cannot hand over to a following copy. One entry
    // is enough for a 2 s target.
    music_playlist(SystemMediaTools(), {tiny}, 60.0);
    FAIL() << "no error";
  } catch (const EngineFailure& failure) {
    EXPECT_EQ(failure.code(), FailureCode::MUSIC_UNUSABLE);
  }
  EXPECT_EQ(music_playlist(SystemMediaTools(), {tiny}, 2.0).size(), 1u);
}

TEST(LoadBeatGridMedia, JoinsTheTracksOfThePlaylist) {
  TempFolder folder;
  const std::filesystem::path a = folder.path() / "a.mp3";
  const std::filesystem::path b = folder.path() / "b.mp3";
  const std::vector<double> a_beats = steady_beats(0.5, 0.5, 10.0);  // 0.5 ... 9.5
  const std::vector<double> b_beats = steady_beats(0.3, 0.6, 10.0);  // 0.3 ... 9.9
  write_beats_file(a, 10.0, a_beats);
  write_beats_file(b, 10.0, b_beats);

  // a plays from its first beat; b comes in at 6.5 s and its beats start after a's last (9.0).
  std::vector<double> expected;
  // Trimming a to its first beat moves its beats 0.5 s earlier, so they run from 0.0 to 9.0.
  for (double beat : a_beats) expected.push_back(beat + (0.0 - 0.5));
  for (double beat : b_beats) {
    // b comes in at 10 - 0.5 - 3 = 6.5 s. Its beats before a's last beat are dropped, so b's part
    // starts at 2.7 + 6.5 = 9.2 s.
    if (beat + 6.5 > expected.back()) expected.push_back(beat + 6.5);
  }
  const LoadedGrid loaded = load_beat_grid({a, b}, 100.0, 12.0);
  EXPECT_TRUE(loaded.notes.empty());
  EXPECT_EQ(loaded.grid.beats(), expected);
  EXPECT_EQ(loaded.grid.time(0), 0.0);
}

TEST(LoadBeatGridMedia, FallsBackToTheTemplateTempoForTheWholeFilm) {
  TempFolder folder;
  const std::filesystem::path a = folder.path() / "a.mp3";
  const std::filesystem::path b = folder.path() / "b.mp3";
  const std::filesystem::path c = folder.path() / "c.mp3";
  write_beats_file(a, 10.0, steady_beats(0.5, 0.5, 10.0));
  write_beats_file(c, 10.0, steady_beats(0.5, 0.5, 4.0));  // 7 beats

  const LoadedGrid without_music = load_beat_grid({}, 96.0, 100.0);
  EXPECT_TRUE(without_music.grid.beats().empty());
  EXPECT_EQ(without_music.grid.bpm(), 96.0);
  EXPECT_TRUE(without_music.notes.empty());

  // b has no beats file and c has only seven beats, so the whole film uses the template tempo. A
  // single note names both of them and leaves out a.
  const LoadedGrid fallback = load_beat_grid({a, b, c}, 96.0, 100.0);
  EXPECT_TRUE(fallback.grid.beats().empty());
  EXPECT_EQ(fallback.grid.bpm(), 96.0);
  ASSERT_EQ(fallback.notes.size(), 1u);
  EXPECT_THAT(fallback.notes[0], testing::HasSubstr("b.mp3, c.mp3"));
  EXPECT_THAT(fallback.notes[0], testing::Not(testing::HasSubstr("a.mp3")));
}

TEST(WindowAudio, SummarisesTheRowsOfTheWindow) {
  const Json& signals = default_decision()["signals"];
  // A scene with no audio table gives no groups.
  EXPECT_TRUE(window_audio(Json::object(), 0.0, 10.0, signals).groups.empty());

  const Json scene = {{"audio",
                       {{"columns", {"music", "speech", "wind"}},
                        {"rows",
                         {{0.48, 0.9, 0.0, 0.0},
                          {0.96, 0.1, 0.8, 0.0},
                          {1.44, 0.1, 0.7, 0.9},
                          {1.92, 0.7, 0.0, 0.0}}}}}};
  // The expectations treat the rows at 0.96 and 1.44 as the window's rows. Wind in one of the two
  // gives a wind fraction of 0.5, and their speech values of 0.8 and 0.7 give a speech group of
  // 0.8.
  const SoundSummary summary = window_audio(scene, 0.96, 0.96, signals);
  EXPECT_DOUBLE_EQ(summary.group("speech"), 0.8);
  EXPECT_DOUBLE_EQ(summary.wind_fraction, 0.5);
}

TEST(MusicGains, TheFirstRuleThatAppliesDecides) {
  const Json& music = default_decision()["music"];
  const double windy = music["windy_fraction"].get<double>();
  const double keep = music["keep_original_threshold"].get<double>();
  const auto summary = [](double wind, std::vector<std::pair<std::string, double>> groups,
                          std::vector<std::pair<std::string, double>> shares = {}) {
    SoundSummary result;
    result.wind_fraction = wind;
    result.groups = std::move(groups);
    result.shares = std::move(shares);
    return result;
  };
  const auto gains = [&](const SoundSummary& window, bool has_audio = true) {
    const MusicGains result = music_gains(window, music, has_audio);
    return std::vector<double>{result.original, result.music};
  };
  const double gain_keep = music["gain_keep"].get<double>();

  // Without original audio, both gains are 1.0, even with full wind.
  EXPECT_EQ(gains(summary(1.0, {{"singing", 1.0}}), false), (std::vector<double>{1.0, 1.0}));
  // Wind at the threshold wins over loud singing.
  EXPECT_EQ(gains(summary(windy, {{"singing", 1.0}})),
            (std::vector<double>{music["original_gain_windy"].get<double>(), 1.0}));
  // A sound group at the keep threshold keeps the original at full level and lowers the music to
  // gain_keep.
  EXPECT_EQ(gains(summary(0.0, {{"bells", keep}})), (std::vector<double>{1.0, gain_keep}));
  EXPECT_EQ(
      gains(summary(0.0, {{"speech", 1.0}}, {{"music", music["keep_music_share"].get<double>()}})),
      (std::vector<double>{1.0, gain_keep}));
  // Music with too much speech in it: the speech rule.
  EXPECT_EQ(
      gains(summary(0.0, {{"speech", 1.0}},
                    {{"music", 1.0}, {"speech", music["keep_music_max_speech"].get<double>()}})),
      (std::vector<double>{1.0, music["gain_speech"].get<double>()}));
  // Speech just below its threshold, and an empty summary, both fall through to the default gains.
  EXPECT_EQ(gains(summary(0.0, {{"speech", music["speech_threshold"].get<double>() - 0.01}})),
            (std::vector<double>{music["original_gain_default"].get<double>(), 1.0}));
  EXPECT_EQ(gains(SoundSummary()),
            (std::vector<double>{music["original_gain_default"].get<double>(), 1.0}));
}

TEST(ShippedTemplates, LoadAndGiveAnEditedRhythmFromTwoToFifteenMinutes) {
  // No cut so short that it flickers, none longer than the default longest video clip.
  constexpr double SHORTEST_SLOT = 1.5;
  const double longest = default_decision()["clip_limits"]["max_video_seconds"].get<double>();

  std::set<std::string> names;
  std::set<std::string> grades;
  std::set<std::vector<double>> rhythms;
  // Every file in the shipped folder is loaded by its stem, so every file there must be a valid
  // template.
  for (const auto& entry : std::filesystem::directory_iterator(SHIPPED_TEMPLATES)) {
    const std::string name = entry.path().stem().string();
    SCOPED_TRACE(name);
    const Json story = load_template(name, SHIPPED_TEMPLATES);
    names.insert(name);
    // A template with no grade counts as 'none'.
    grades.insert(story.value("grade", "none"));
    std::vector<double> rhythm;
    for (const Json& chapter : story["chapters"]) {
      for (const Json& seconds : chapter["pattern_seconds"])
        rhythm.push_back(seconds.get<double>());
    }
    rhythms.insert(rhythm);

    for (double minutes : {2.0, 15.0}) {
      // On the template's own tempo and on a grid from music at a different one.
      for (const BeatGrid& grid :
           {BeatGrid({}, story["tempo_bpm"].get<double>()), BeatGrid({}, 137.0)}) {
        const std::vector<SlotDefinition> slots = slot_plan(story, minutes * 60, grid);
        double total = 0.0;
        std::set<std::string> chapters;
        for (const SlotDefinition& slot : slots) {
          EXPECT_GE(slot.seconds, SHORTEST_SLOT) << slot.chapter;
          EXPECT_LE(slot.seconds, longest) << slot.chapter;
          total += slot.seconds;
          chapters.insert(slot.chapter);
        }
        EXPECT_EQ(chapters.size(), story["chapters"].size());
        // The planned slots must add up to within 5% of the film length, and every chapter must
        // get at least one slot.
        EXPECT_NEAR(total, minutes * 60, minutes * 60 * 0.05);
        const double mean = total / static_cast<double>(slots.size());
        EXPECT_GE(mean, 2.5);
        EXPECT_LE(mean, 6.5);
      }
    }
  }
  for (const char* name : {"adventure_trailer", "relaxed_holiday", "promo_highlights"}) {
    EXPECT_EQ(names.count(name), 1u) << name;
  }
  EXPECT_GE(names.size(), 5u);
  // The equal counts mean every template has its own grade and its own rhythm.
  EXPECT_EQ(grades.size(), names.size());
  EXPECT_EQ(rhythms.size(), names.size());
}

}  // namespace
}  // namespace cinevola
