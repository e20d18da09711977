// The engine as a user runs it: the real executable, its streams and its exit status.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "base/files.hpp"
#include "base/json_io.hpp"
#include "base/process.hpp"
#include "captured_run.hpp"
#include "music/analyse_music.hpp"
#include "settings/contracts.hpp"
#include "temp_folder.hpp"

namespace cinevola {
namespace {

// The engine's executable is found under the build folder that the build passes in as
// CINEVOLA_BIN_DIR, so these tests run the binary that was just built rather than one found on
// PATH.
const std::filesystem::path PROGRAM = std::filesystem::path(CINEVOLA_BIN_DIR) / "cinevola";

// Every run gets "--pipeline" before the test's own arguments, and both streams are captured so
// tests can compare them exactly. When a search path is given, it is added as PATH; the tests pass
// an empty temporary folder so the engine can find no ffmpeg or ffprobe there.
ProcessResult run_engine(std::vector<std::string> arguments,
                         std::optional<std::string> search_path = std::nullopt) {
  ProcessOptions spec;
  spec.arguments = {PROGRAM.string(), "--pipeline"};
  spec.arguments.insert(spec.arguments.end(), arguments.begin(), arguments.end());
  spec.stdout_mode = OutputMode::capture;
  spec.stderr_mode = OutputMode::capture;
  if (search_path) spec.environment.emplace_back("PATH", *search_path);
  return run_process(spec);
}

// Returns the text after the last newline, once trailing newlines are dropped; for example
// "a\nb\n\n" trims to "a\nb", rfind finds index 1, and the result is "b". With no newline, rfind
// gives npos, npos + 1 wraps to 0, and the whole string comes back, so empty text yields "".
std::string last_line(const std::string& text) {
  std::string trimmed = text;
  while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
  return trimmed.substr(trimmed.rfind('\n') + 1);
}

TEST(EngineRunMedia, WithoutTheMediaToolsFailsAtPrepare) {
  TempFolder folder;
  // The temporary folder stands in for PATH, so the tool check fails; the output folder is only
  // named, not created.
  const ProcessResult result =
      run_engine({"--output", (folder.path() / "out").string()}, folder.path().string());
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.error_output,
            "Pipeline error: Missing command(s): ffmpeg, ffprobe. Install the ffmpeg package.\n");
  EXPECT_EQ(last_line(result.output), "Failure: code=tool_missing stage=prepare");
  // The output folder must still be missing, which shows the tool check ran before anything was
  // written.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "out")) << "nothing before the check";
}

TEST(EngineRunMedia, MalformedCommandLineExitsTwoBeforeAnythingElse) {
  TempFolder folder;
  // Even without the media tools the command line is judged first.
  const ProcessResult result = run_engine({"--stage", "everything"}, folder.path().string());
  // Status 2 marks a command-line mistake, apart from the status 1 that the other tests expect
  // when the run itself fails.
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_TRUE(result.output.empty());
  EXPECT_NE(result.error_output.find("Usage"), std::string::npos);
  EXPECT_NE(result.error_output.find("--stage"), std::string::npos);
}

TEST(EngineRunMedia, AWorkerStartedByHandWithABadChannelSaysSo) {
  // The worker mode is started straight from the command line, without run_engine's "--pipeline",
  // the way a person might try it by hand.
  ProcessOptions spec;
  spec.arguments = {PROGRAM.string(), "--analysis-worker", "abc"};
  spec.stdout_mode = OutputMode::capture;
  spec.stderr_mode = OutputMode::capture;
  const ProcessResult result = run_process(spec);
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.error_output,
            "Analysis worker error: --analysis-worker needs a descriptor number, got 'abc'\n");
}

TEST(EngineRunMedia, HelpGoesToStandardOutput) {
  // No search path is passed, so the engine keeps the test's own PATH; help needs no media tools
  // anyway.
  const ProcessResult result = run_engine({"--help"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_NE(result.output.find("--protagonist-photo"), std::string::npos);
  EXPECT_NE(result.output.find("recipe.json"), std::string::npos);
}

TEST(EngineRunMedia, RecipeWithSettingsFlagsIsRefusedAtPrepare) {
  TempFolder folder;
  // "--recipe" is given together with two settings flags. The expected message names them as
  // "--profile, --no-faces", which is not the order they were typed in.
  const ProcessResult result = run_engine(
      {"--output", folder.path().string(), "--recipe", "--no-faces", "--profile", "fun"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.error_output,
            "Pipeline error: --recipe uses the stored recipe, so --profile, --no-faces cannot be "
            "given too (change the recipe with recipe)\n");
  EXPECT_EQ(last_line(result.output), "Failure: code=settings_invalid stage=prepare");
}

TEST(EngineRunMedia, SettingsFilesFailAtPrepareWhateverTheStage) {
  TempFolder folder;
  // The first file is cut off in the middle of a value, and the second is valid JSON but an array;
  // both are expected to fail as document_invalid.
  write_file_atomic(folder.path() / "broken.json", "{\"mood\": ");
  write_file_atomic(folder.path() / "list.json", "[1, 2]");
  struct Case {
    std::vector<std::string> arguments;
    const char* failure;
  };
  // Each case pairs one bad input with its failure line: a missing file gives source_missing,
  // unparsable or wrongly shaped JSON gives document_invalid, and a reference with no "=" or a
  // blank name gives settings_invalid.
  const std::vector<Case> cases = {
      {{"--questionnaire", (folder.path() / "missing.json").string()},
       "Failure: code=source_missing stage=prepare"},
      {{"--questionnaire", (folder.path() / "broken.json").string()},
       "Failure: code=document_invalid stage=prepare"},
      {{"--templates", (folder.path() / "list.json").string()},
       "Failure: code=document_invalid stage=prepare"},
      {{"--config", (folder.path() / "broken.json").string()},
       "Failure: code=document_invalid stage=prepare"},
      {{"--reference", "Ann"}, "Failure: code=settings_invalid stage=prepare"},
      {{"--reference", " =a.jpg"}, "Failure: code=settings_invalid stage=prepare"},
  };
  for (const Case& test : cases) {
    // Every case asks for the render stage, yet each is expected to fail at prepare, so these
    // checks do not wait for the stage they would matter to.
    std::vector<std::string> arguments = {"--output", (folder.path() / "out").string(), "--stage",
                                          "render"};
    arguments.insert(arguments.end(), test.arguments.begin(), test.arguments.end());
    const ProcessResult result = run_engine(arguments);
    // The last argument, a file path or a reference value, labels which case failed.
    EXPECT_EQ(result.exit_status, 1) << test.arguments.back();
    EXPECT_EQ(last_line(result.output), test.failure) << result.error_output;
    EXPECT_TRUE(result.error_output.starts_with("Pipeline error: ")) << result.error_output;
  }
}

// A mistyped track fails the run at once, before the footage is listed or probed.
TEST(EngineRunMedia, UnusableMusicFailsBeforeTheMapStage) {
  TempFolder folder;
  std::filesystem::create_directories(folder.path() / "footage");
  // The clip is not a real video, so the test would go wrong if the engine probed it.
  write_file_atomic(folder.path() / "footage" / "clip.mp4", "not looked at");
  const std::filesystem::path pipe = folder.path() / "pipe.mp3";
  // A named pipe exists on disk but is not a regular file; the loop expects it to be reported in
  // the same words as the missing file and the folder.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  for (const std::filesystem::path& track :
       {folder.path() / "Sunny Pulse.mp3", folder.path() / "footage", pipe}) {
    SCOPED_TRACE(track.string());
    const ProcessResult result =
        run_engine({"--input", (folder.path() / "footage").string(), "--output",
                    (folder.path() / "out").string(), "--music", track.string()});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.error_output,
              "Pipeline error: Music file does not exist: " + track.string() + "\n");
    // The whole of standard output is compared, so nothing may be printed before the failure line.
    EXPECT_EQ(result.output, "Failure: code=music_unusable stage=prepare\n");
    // No memory_map.json shows that the map stage never started.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "out" / "memory_map.json"));
  }
}

// What would fail the render after its clips is told at prepare, before the footage is
// mapped: a film's name taken by a link, a credits file that cannot be read.
TEST(EngineRunMedia, TheRendersOutputsAndCreditsAreCheckedAtPrepare) {
  TempFolder folder;
  const std::filesystem::path out = folder.path() / "out";
  std::filesystem::create_directories(out);
  const std::filesystem::path track = folder.path() / "song.wav";
  // Uses ffmpeg's lavfi sine source to make a real two-second WAV track, so only the planted
  // problems can make the run fail.
  const ProcessResult made =
      run_captured({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i",
                    "sine=f=220:sample_rate=22050:d=2", track.string()});
  ASSERT_EQ(made.exit_status, 0) << made.error_output;
  // This file is the target of the planted link, and it is read back at the end.
  write_file_atomic(folder.path() / "mine.mp4", "mine");
  struct Case {
    std::filesystem::path planted;
    std::function<void()> plant;
    const char* failure;
  };
  // The first case puts a symbolic link where the film would be written and expects access_denied.
  // The second puts a named pipe where the track's credits file sits, next to song.wav, and
  // expects music_unusable.
  const std::vector<Case> cases = {
      {out / "vacation_movie.mp4",
       [&] {
         std::filesystem::create_symlink(folder.path() / "mine.mp4", out / "vacation_movie.mp4");
       },
       "Failure: code=access_denied stage=prepare"},
      {folder.path() / "song.credits.txt",
       [&] { ASSERT_EQ(mkfifo((folder.path() / "song.credits.txt").c_str(), 0600), 0); },
       "Failure: code=music_unusable stage=prepare"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.planted.string());
    // The problem is planted just before its run, and it is removed afterwards so that the next
    // case starts from a clean folder.
    each.plant();
    const ProcessResult result =
        run_engine({"--output", out.string(), "--stage", "render", "--music", track.string()});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(last_line(result.output), each.failure) << result.error_output;
    std::filesystem::remove(each.planted);
  }
  // The link's target still holds its own text, so the engine did not write through the link.
  EXPECT_EQ(read_file(folder.path() / "mine.mp4"), "mine");
}

// Footage that cannot fill a film is the user's to mend: the app tells "plan_failed" as "not
// enough usable material", and the error line says what to add.
TEST(EngineRunMedia, FootageThatCannotFillAFilmFailsAsPlanFailed) {
  TempFolder folder;
  // Makes a folder holding one small testsrc2 clip of the given length and returns the folder's
  // path, to be used as --input.
  const auto footage_of = [&](const std::string& name, const std::string& seconds) {
    const std::filesystem::path footage = folder.path() / name;
    std::filesystem::create_directories(footage);
    const ProcessResult made = run_captured(
        {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i",
         "testsrc2=size=160x90:duration=" + seconds, (footage / "clip.mp4").string()});
    // This is EXPECT rather than ASSERT because ASSERT_* can only be used in a function that
    // returns void, and this lambda returns the path.
    EXPECT_EQ(made.exit_status, 0) << made.error_output;
    return footage.string();
  };
  struct Case {
    std::vector<std::string> arguments;
    std::string error;  // the start of the error line
  };
  // One second of video is too short to fill a scene. Four seconds get past that check, but then
  // name a protagonist while the map holds no people.
  const std::vector<Case> cases = {
      {{"--input", footage_of("one second", "1")},
       "Pipeline error: Memory map has no scenes long enough to plan; add photos, or videos of at "
       "least "},
      {{"--input", footage_of("four seconds", "4"), "--protagonist", "Nobody"},
       "Pipeline error: Protagonist 'Nobody' is not a known person id or label (people in the "
       "map: none found); name one of them, or add a reference photo"},
  };
  for (const Case& test : cases) {
    std::vector<std::string> arguments = {"--output", (folder.path() / "out").string(),
                                          "--no-beauty", "--profile", "fun"};
    arguments.insert(arguments.end(), test.arguments.begin(), test.arguments.end());
    const ProcessResult result = run_engine(arguments);
    EXPECT_EQ(result.exit_status, 1) << test.error;
    EXPECT_EQ(last_line(result.output), "Failure: code=plan_failed stage=plan") << test.error;
    EXPECT_TRUE(result.error_output.starts_with(test.error)) << result.error_output;
    // A plan failure is meant for the user to mend, so no diagnostic trace may follow the error
    // line.
    EXPECT_EQ(result.error_output.find("Diagnostic trace"), std::string::npos);
  }
}

// A track that cannot be decoded would fail the film's final join, after every clip was
// rendered: it is found at prepare and left out, and without another track the run ends there.
TEST(EngineRunMedia, MusicThatCannotBeDecodedIsLeftOutAtPrepare) {
  TempFolder folder;
  const std::filesystem::path empty = folder.path() / "empty.mp3";
  // A zero-byte file exists, so it gets past the existence check that the earlier music test hits;
  // it fails only when decoding is tried.
  write_file_atomic(empty, "");
  const std::filesystem::path good = folder.path() / "pulse.wav";
  // Makes twenty seconds of an 80 Hz tone whose loudness decays and restarts every half second,
  // which gives the beat analysis pulses to find. The doubled backslash reaches ffmpeg as "\," so
  // that the comma is not read as a filter separator.
  const ProcessResult made =
      run_captured({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i",
                    "aevalsrc=sin(2*PI*80*t)*exp(-25*mod(t\\,0.5)):s=22050:d=20", good.string()});
  ASSERT_EQ(made.exit_status, 0) << made.error_output;
  const std::vector<std::string> arguments = {
      "--output", (folder.path() / "out").string(), "--stage", "decision", "--profile", "fun",
      "--music"};

  // With both tracks, the empty one is dropped with a note on standard output, and the good one is
  // still analysed.
  std::vector<std::string> both = arguments;
  both.insert(both.end(), {empty.string(), good.string()});
  ProcessResult result = run_engine(both);
  EXPECT_TRUE(
      result.output.starts_with("Left out the music track empty.mp3: it cannot be decoded ("))
      << result.output;
  EXPECT_NE(result.output.find("Analysing beats of pulse.wav ..."), std::string::npos);
  // The dropped track is never handed to beat analysis.
  EXPECT_EQ(result.output.find("Analysing beats of empty.mp3"), std::string::npos);
  // There is no map to plan from.
  EXPECT_EQ(last_line(result.output), "Failure: code=source_missing stage=plan")
      << result.error_output;

  // With only the undecodable track left, nothing can be played, so the run stops at prepare
  // instead of going on to plan.
  std::vector<std::string> only_empty = arguments;
  only_empty.push_back(empty.string());
  result = run_engine(only_empty);
  EXPECT_EQ(last_line(result.output), "Failure: code=music_unusable stage=prepare");
  EXPECT_TRUE(
      result.error_output.starts_with("Pipeline error: No music track can be played "
                                      "(empty.mp3: it cannot be decoded ("))
      << result.error_output;
}

TEST(EngineRunMedia, BadReferenceMessageNamesTheValue) {
  TempFolder folder;
  const ProcessResult result = run_engine(
      {"--output", folder.path().string(), "--reference", "Ann=  ", "--stage", "render"});
  // The message quotes the raw value, trailing spaces included, so the user can see the blank
  // photo part.
  EXPECT_EQ(result.error_output,
            "Pipeline error: --reference must look like NAME=PHOTO, got 'Ann=  '\n");
}

TEST(EngineRunMedia, RenderingWithoutAMapFailsAsSourceMissing) {
  TempFolder folder;
  const ProcessResult result =
      run_engine({"--output", (folder.path() / "out").string(), "--stage", "render"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(last_line(result.output), "Failure: code=source_missing stage=render");
  EXPECT_NE(result.error_output.find("memory_map.json"), std::string::npos) << result.error_output;
  // Unlike the missing-tools test, the output folder is created here before the render stage finds
  // the map missing.
  EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "out"));
}

// The map stage on the sample footage, on worker processes, then again from the cache.
TEST(EngineRunMedia, MapsTheSampleFootageAndAnalysesNothingTheSecondTime) {
  TempFolder folder;
  // Two workers are asked for, so the map is built on worker processes; the same arguments are
  // reused for the cached second run.
  const std::vector<std::string> arguments = {
      "--output", folder.path().string(), "--stage", "memory-map", "--profile", "fun", "--workers",
      "2"};
  const ProcessResult first = run_engine(arguments);
  ASSERT_EQ(first.exit_status, 0) << first.error_output;
  // The three damaged videos are found out by the probes of their own jobs.
  EXPECT_NE(first.output.find("Analysing 20 files with 2 parallel workers"), std::string::npos)
      << first.output;
  // The 20 files are the 9 videos and 8 photos counted in the summary below, plus the 3 damaged
  // videos.
  EXPECT_NE(first.output.find("[20/20] Analysed "), std::string::npos);
  EXPECT_NE(first.output.find("Memory map: " + (folder.path() / "memory_map.json").string()),
            std::string::npos);

  // The tests' model mirror cannot be reached: the layers on by default are left out.
  EXPECT_NE(first.output.find("Mapping without face analysis: Could not download model "
                              "face_detection_yunet_2023mar.onnx ("),
            std::string::npos)
      << first.output;
  Json map = read_json_file(folder.path() / "memory_map.json");
  // An empty list of flags from the contract's sanitize step means the written map needed no
  // corrections.
  EXPECT_TRUE(contracts::MEMORY_MAP.sanitize(map).flags.empty());
  EXPECT_EQ(map["scoring_config"]["mapper"]["faces"]["enabled"], false);
  EXPECT_EQ(map["trip_summary"]["video_count"], 9);
  EXPECT_EQ(map["trip_summary"]["photo_count"], 8);
  for (const Json& asset : map["assets"]) {
    // This asset's display size is checked as portrait, 720 wide and 1280 high.
    if (asset["relative_path"] == "Day1/VID_20240712_154000.mp4") {
      EXPECT_EQ(asset["display_width"], 720);
      EXPECT_EQ(asset["display_height"], 1280);
    }
  }

  const ProcessResult second = run_engine(arguments);
  ASSERT_EQ(second.exit_status, 0) << second.error_output;
  // "Analys" matches both "Analysing" and "Analysed", so no analysis line of any kind may appear
  // on the cached run.
  EXPECT_EQ(second.output.find("Analys"), std::string::npos) << second.output;
  // The same map, but for the time and the addresses FFmpeg's messages hold.
  Json again = read_json_file(folder.path() / "memory_map.json");
  // The same fields are erased from both documents through pointers, so that the comparison sees
  // only the stable content.
  for (Json* document : {&again, &map}) {
    document->erase("generated_at");
    for (Json& file : (*document)["unreadable"]) file.erase("message");
  }
  EXPECT_EQ(again, map);
}

// Faces asked for by a reference photo cannot do without their models.
TEST(EngineRunMedia, AReferencePhotoNeedsTheFaceModels) {
  TempFolder folder;
  const ProcessResult result =
      run_engine({"--output", folder.path().string(), "--stage", "memory-map", "--reference",
                  "Ada=" + std::string(CINEVOLA_FIXTURES_DIR) + "/faces/woman.png"});
  EXPECT_EQ(result.exit_status, 1);
  // Where the default face layers were quietly left out in the test above, an explicit reference
  // makes the missing model fail the run at map.
  EXPECT_EQ(last_line(result.output), "Failure: code=model_unavailable stage=map");
  EXPECT_NE(result.error_output.find("Could not download model face_detection_yunet_2023mar.onnx"),
            std::string::npos)
      << result.error_output;
}

// The output folder of one film, with the history its runs keep.
class EngineSettings : public ::testing::Test {
 protected:
  std::filesystem::path folder_path() const { return folder_.path(); }
  std::filesystem::path out() const { return folder_.path() / "out"; }
  std::filesystem::path history() const { return out() / "recipe.json"; }
  // Reads the "versions" array of the recipe history in the output folder.
  Json versions() const { return read_json_file(history())["versions"]; }
  // Writes a stub map of "{}": it exists, so the plan stage finds it, but it does not meet the
  // map's contract.
  void write_map() const {
    std::filesystem::create_directories(out());
    write_file_atomic(out() / "memory_map.json", "{}");
  }
  // The arguments are taken by value, so putting "--output" first does not change the caller's
  // list.
  ProcessResult run(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), {"--output", out().string()});
    return run_engine(arguments);
  }
  // Settings files are written to the temporary folder, beside the output folder rather than
  // inside it, and their paths are returned for use as arguments.
  std::filesystem::path file(const std::string& name, const std::string& text) const {
    write_file_atomic(folder_.path() / name, text);
    return folder_.path() / name;
  }

 private:
  // Each test gets its own temporary folder, so every test starts with no map and no history.
  TempFolder folder_;
};
using EngineSettingsMedia = EngineSettings;

TEST_F(EngineSettingsMedia, WithoutAProfileThePlanStageNeedsTheMapToChooseFrom) {
  // Without a map the plan stage has nothing to choose a profile from.
  const ProcessResult result = run({"--stage", "decision"});
  EXPECT_EQ(last_line(result.output), "Failure: code=source_missing stage=plan");
  // The failed run leaves no recipe history behind.
  EXPECT_FALSE(std::filesystem::exists(history()));
}

TEST_F(EngineSettingsMedia, ThePlanStagePreparesBeatsForTheMusicFirst) {
  const std::filesystem::path track = folder_path() / "pulse.wav";
  const ProcessResult made =
      run_captured({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i",
                    "aevalsrc=sin(2*PI*80*t)*exp(-25*mod(t\\,0.5)):s=22050:d=20", track.string()});
  ASSERT_EQ(made.exit_status, 0) << made.error_output;

  const ProcessResult result =
      run({"--stage", "decision", "--profile", "fun", "--music", track.string()});
  EXPECT_NE(result.output.find("Analysing beats of pulse.wav ..."), std::string::npos)
      << result.output;
  // The beats file is written beside the track, even though the plan stage then fails for want of
  // a map.
  EXPECT_TRUE(std::filesystem::exists(analyse_music::beats_path(track)));
  // There is no map to plan from.
  EXPECT_EQ(last_line(result.output), "Failure: code=source_missing stage=plan")
      << result.error_output;
}

TEST_F(EngineSettingsMedia, ThePlanStageKeepsEachEffectiveRecipeOnce) {
  write_map();
  // No profile, and a chooser that makes no choice: nothing printed, no layer.
  // The map written here is empty, so planning stops at its contract.
  ProcessResult result = run({"--stage", "decision"});
  EXPECT_EQ(last_line(result.output), "Failure: code=document_invalid stage=plan");
  EXPECT_EQ(result.output.find("Chose by itself"), std::string::npos);
  // Even with no settings given, the first version is stored, with id 1 and no layers.
  EXPECT_EQ(versions(), Json::parse(R"([{"id": 1,
      "reason": "command line, with the program's own choice",
      "recipe": {"schema_version": 1, "layers": []}}])"));

  result = run({"--stage", "decision", "--profile", "fun", "--minutes", "3", "--no-faces"});
  EXPECT_EQ(last_line(result.output), "Failure: code=document_invalid stage=plan")
      << result.error_output;
  // The new wishes become version 2: the profile and the length go into the basic layer, with the
  // minutes stored as 3.0, and --no-faces goes into the advanced layer as a dotted key.
  EXPECT_EQ(versions().back(), Json::parse(R"({"id": 2, "reason": "command line",
      "recipe": {"schema_version": 1, "layers": [
        {"name": "basic", "note": "command line", "profile": "fun",
         "questionnaire": {"movie_length_minutes": 3.0}},
        {"name": "advanced", "note": "config file and command-line switches",
         "set": {"mapper.faces.enabled": false}}]}})"));

  // The same wishes again: no new version.
  const std::string kept = read_file(history());
  // Repeating the same wishes must leave the history byte-for-byte the same.
  run({"--stage", "decision", "--profile", "fun", "--minutes", "3", "--no-faces"});
  EXPECT_EQ(read_file(history()), kept);

  // --recipe runs the stored recipe, with this run's speed setting, and offers nothing.
  // The stub map cannot be rendered; what matters is that the run got to the render stage.
  result = run({"--recipe", "--workers", "2", "--stage", "render"});
  // Only the stage is checked, not the failure code.
  EXPECT_TRUE(last_line(result.output).ends_with(" stage=render")) << result.error_output;
  result = run({"--recipe", "--stage", "decision"});
  EXPECT_EQ(last_line(result.output), "Failure: code=document_invalid stage=plan")
      << result.error_output;
  // Neither --recipe run added a version.
  EXPECT_EQ(read_file(history()), kept);
}

TEST_F(EngineSettingsMedia, RecipeWithAnEmptyHistoryUsesTheDefaultsAndWritesNothing) {
  // With no stored history, --recipe falls back to the defaults, and the run still fails at plan
  // for want of a map.
  const ProcessResult result = run({"--recipe", "--stage", "decision"});
  EXPECT_EQ(last_line(result.output), "Failure: code=source_missing stage=plan")
      << result.error_output;
  EXPECT_FALSE(std::filesystem::exists(history()));
}

TEST_F(EngineSettingsMedia, TheSpeedLayerCannotFollowAStoredPatch) {
  std::filesystem::create_directories(out());
  // The stored recipe ends with a patch layer, so the layer that --workers adds comes after it and
  // breaks the required order.
  write_file_atomic(history(), R"({"schema_version": 1, "versions": [{"id": 1, "reason": "r",
      "recipe": {"schema_version": 1, "layers": [{"name": "patch",
                 "set": {"decision.photos.share": 0.3}}]}}]})");
  const ProcessResult result = run({"--recipe", "--workers", "2"});
  EXPECT_EQ(last_line(result.output), "Failure: code=settings_invalid stage=map");
  EXPECT_EQ(result.error_output,
            "Pipeline error: [layer_order] layers: layers must come in the order auto, basic, "
            "medium, advanced, patch (later layers override earlier ones)\n");
}

TEST_F(EngineSettingsMedia, SettingsThatCannotResolveFailWhereTheyAreResolved) {
  struct Case {
    std::vector<std::string> arguments;
    std::string failure;
    std::string error;  // the start of the error line
  };
  // Problems found while a file is read or parsed are expected to fail at prepare: an unsupported
  // schema version, a number past the range of a double, and an oversized file. Values that parse
  // but do not resolve fail at map, and an unknown profile fails at plan. For the oversized file,
  // 5 << 20 is 5,242,880 characters, and wrapping them as {"x": "…"} adds 9 more bytes, which is
  // why the message is expected to start with "holds 524".
  const std::vector<Case> cases = {
      {{"--config", file("typo.json", R"({"decision": {"nonsense": 3}})").string()},
       "Failure: code=settings_invalid stage=map",
       "Pipeline error: [unknown_parameter] decision.nonsense: is not a parameter (see "
       "docs/parameters.md)\n"},
      {{"--config", file("faces.json", R"({"decision": {"signals": {"people": 0.3}}})").string(),
        "--no-faces"},
       "Failure: code=settings_invalid stage=map",
       "Pipeline error: [ineffective] decision.signals.people: has no effect because "
       "mapper.faces.enabled is off; remove it from the config or change that setting\n"},
      {{"--questionnaire", file("q.json", R"({"movie_length_minutes": "ten"})").string()},
       "Failure: code=document_invalid stage=map",
       "Pipeline error: [wrong_type] "},
      {{"--profile", "nope", "--stage", "decision"},
       "Failure: code=settings_invalid stage=plan",
       "Pipeline error: [invalid_value] layers[1]: Unknown profile 'nope' (available: "},
      {{"--config", file("v2.json", R"({"schema_version": 2})").string(), "--stage", "render"},
       "Failure: code=settings_invalid stage=prepare",
       "Pipeline error: Unsupported config schema_version in v2.json; expected 1\n"},
      {{"--config", file("huge.json", R"({"mapper": {"analysis_width": 1e400}})").string()},
       "Failure: code=settings_invalid stage=prepare",
       "Pipeline error: " + (folder_path() / "huge.json").string() +
           " holds a number too large for a double (such as 1e400)\n"},
      {{"--config", file("half.json", R"({"mapper": {"analysis_width": 640.5}})").string()},
       "Failure: code=settings_invalid stage=map",
       "Pipeline error: [invalid_value] layers[1]: Config key mapper.analysis_width must be a "
       "whole number, got 640.5\n"},
      {{"--config", file("big.json", "{\"x\": \"" + std::string(5 << 20, 'x') + "\"}").string()},
       "Failure: code=settings_invalid stage=prepare",
       "Pipeline error: " + (folder_path() / "big.json").string() + " holds 524"},
      {{"--minutes", "-5"},
       "Failure: code=settings_invalid stage=map",
       "Pipeline error: [invalid_value] questionnaire.movie_length_minutes: must be above 0 and "
       "at most 600 minutes\n"},
      {{"--minutes", "1e308"},
       "Failure: code=settings_invalid stage=map",
       "Pipeline error: [invalid_value] questionnaire.movie_length_minutes"},
      {{"--protagonist-photo", file("me.jpg", "photo").string(), "--no-faces"},
       "Failure: code=settings_invalid stage=map",
       "Pipeline error: --protagonist-photo needs face analysis, which is switched off "
       "(mapper.faces.enabled or --no-faces); remove one of them\n"},
      {{"--template", "../../etc/passwd"},
       "Failure: code=settings_invalid stage=map",
       "Pipeline error: [invalid_value] questionnaire.template: must be the name of a story "
       "template"},
  };
  for (const Case& test : cases) {
    const ProcessResult result = run(test.arguments);
    EXPECT_EQ(last_line(result.output), test.failure) << result.error_output;
    EXPECT_TRUE(result.error_output.starts_with(test.error)) << result.error_output;
  }
  // After every refused case, no recipe history file was ever written.
  EXPECT_FALSE(std::filesystem::exists(history())) << "a refused recipe is not kept";
}

TEST_F(EngineSettingsMedia, AHistoryThatCannotBeReadFailsAtPrepare) {
  std::filesystem::create_directories(out());
  // The file parses, but its schema_version is not supported; the later truncated file fails to
  // parse instead, so the two get different codes.
  write_file_atomic(history(), R"({"schema_version": 2, "versions": []})");
  ProcessResult result = run({"--stage", "render"});
  EXPECT_EQ(last_line(result.output), "Failure: code=settings_invalid stage=prepare");
  EXPECT_EQ(result.error_output,
            "Pipeline error: [unknown_version] schema_version: the recipe history recipe.json "
            "has an unsupported version\n");
  write_file_atomic(history(), R"({"schema_version": 1, "vers)");
  result = run({"--stage", "render"});
  EXPECT_EQ(last_line(result.output), "Failure: code=document_invalid stage=prepare");
}

// The desktop app's own arguments resolve: the promo profile with the app's config file.
TEST_F(EngineSettingsMedia, TheAppsProfileAndConfigFileResolve) {
  write_map();
  const ProcessResult result =
      run({"--profile", "promo", "--config",
           (std::filesystem::path(CINEVOLA_BIN_DIR) / "promo_config.json").string(), "--minutes",
           "15", "--name", "film", "--stage", "decision"});
  EXPECT_EQ(last_line(result.output), "Failure: code=document_invalid stage=plan")
      << result.error_output;
  // The app's arguments are stored as a new version with the plain "command line" reason, unlike
  // the reason given when the program makes its own choice.
  EXPECT_EQ(versions().back()["reason"], "command line");
}

}  // namespace
}  // namespace cinevola
