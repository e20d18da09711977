/*
 * Runs the render tool and the engine's render stage as child processes and checks their exit
 * status, printed lines, the probed MP4 and the JSON report. The command builders fix the argument
 * order. The reading helpers let a test watch progress lines as they arrive and act in the middle
 * of a run: kill it, plant a link, or release a folder lock. Each test gets a fresh film fixture
 * in its own temporary folder. The resume folder path is derived from the output folder, and tests
 * check whether it exists to tell whether work was left behind. The small-disk tests mount tmpfs,
 * so they are skipped unless run as root.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "base/files.hpp"
#include "base/json_io.hpp"
#include "base/process.hpp"
#include "captured_run.hpp"
#include "film_fixture.hpp"
#include "temp_folder.hpp"

namespace cinevola {
namespace {

using render_test::BIN_DIR;
using render_test::FilmFixture;
using render_test::make_film_fixture;

// The render tool takes the memory map, the plan and the film path as positional arguments in that
// order; any options in `extra` go after them.
std::vector<std::string> tool_command(const FilmFixture& film,
                                      std::vector<std::string> extra = {}) {
  std::vector<std::string> command = {(BIN_DIR / "render").string(), film.memory_map.string(),
                                      film.plan.string(), film.film().string()};
  command.insert(command.end(), extra.begin(), extra.end());
  return command;
}

// Runs the engine limited to the render stage. The small-disk tests copy memory_map.json and
// movie_plan.json into the folder given as --output, so the engine reads its inputs from that
// folder.
std::vector<std::string> engine_command(const FilmFixture& film, std::vector<std::string> extra) {
  std::vector<std::string> command = {(BIN_DIR / "cinevola").string(),
                                      "--pipeline",
                                      "--output",
                                      film.output.string(),
                                      "--stage",
                                      "render"};
  command.insert(command.end(), extra.begin(), extra.end());
  return command;
}

// A program started with its output read as it comes.
ChildProcess start_reading(const std::vector<std::string>& command) {
  // Standard output is piped so progress lines can be read while the child runs. Standard error is
  // captured, so the result of wait() still carries error_output.
  ProcessOptions spec;
  spec.arguments = command;
  spec.stdout_mode = OutputMode::pipe;
  spec.stderr_mode = OutputMode::capture;
  return ChildProcess(spec);
}

// Reads the child's output into `seen` until it holds `text`; false when the output ends first.
bool read_until(ChildProcess& child, std::string& seen, const std::string& text) {
  std::array<std::byte, 256> buffer{};
  while (seen.find(text) == std::string::npos) {
    const std::size_t read = child.read_output(buffer);
    // A read of zero bytes means the child's output has ended.
    if (read == 0) return false;
    seen.append(reinterpret_cast<const char*>(buffer.data()), read);
  }
  return true;
}

// Reads what is left, so the child never writes into a pipe closed under it.
void read_to_end(ChildProcess& child, std::string& seen) {
  std::array<std::byte, 256> buffer{};
  // Keeps reading until a read returns zero, which drains everything the child writes before
  // wait() is called.
  for (std::size_t read = child.read_output(buffer); read > 0; read = child.read_output(buffer)) {
    seen.append(reinterpret_cast<const char*>(buffer.data()), read);
  }
}

// The search resumes one character after each match, so overlapping matches count too: "aa"
// appears twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// `--help` must exit with 0 and list each option's text. A run given only one of the required
// positional arguments must exit with status 2.
TEST(RenderToolCommandLineMedia, HelpNamesEveryArgumentAndAMissingOneExitsWithTwo) {
  const ProcessResult help = run_captured({(BIN_DIR / "render").string(), "--help"});
  EXPECT_EQ(help.exit_status, 0);
  // The options the engine shares carry the engine's texts.
  for (const char* text : {"Input memory_map.json", "Input movie_plan.json", "Output MP4 path",
                           "Optional background music track(s), played in order with crossfades",
                           "Retain normalized clips for render debugging",
                           "Render a fast lower-resolution preview (writes NAME_draft.mp4)",
                           "Discard clips left by an interrupted render instead of resuming from "
                           "them"}) {
    EXPECT_NE(help.output.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(run_captured({(BIN_DIR / "render").string(), "map.json"}).exit_status, 2);
}

class RenderTool : public ::testing::Test {
 protected:
  // folder_ is declared before film_, so the temporary folder exists before the fixture is built
  // inside it.
  void SetUp() override { film_ = make_film_fixture(folder_.path()); }
  // The resume folder sits in the output folder and is named after the film. A finished render
  // removes it; a failed or killed render leaves it behind.
  std::filesystem::path resume_folder() const {
    return film_.output / ".render-work-vacation_movie";
  }

  TempFolder folder_;
  FilmFixture film_;
};
using RenderToolSlow = RenderTool;
using RenderToolMedia = RenderTool;

TEST_F(RenderToolSlow, MakesACheckedFilmWithCardsMusicAndAReport) {
  const ProcessResult result =
      run_captured(tool_command(film_, {"--music", film_.music.string(), "--keep-segments"}));
  ASSERT_EQ(result.exit_status, 0) << result.error_output;
  // Four clips give four progress lines, numbered 1/4 through 4/4.
  for (int done = 1; done <= 4; ++done) {
    EXPECT_NE(result.output.find("Rendered and validated " + std::to_string(done) + "/4: "),
              std::string::npos);
  }
  EXPECT_NE(result.output.find("Movie: " + film_.film().string() + "\nRender report: "),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(resume_folder()));

  const Json probed = render_test::probe(film_.film());
  const Json video = render_test::stream_of(probed, "video");
  const Json audio = render_test::stream_of(probed, "audio");
  EXPECT_EQ(video["codec_name"], "h264");
  EXPECT_EQ(video["pix_fmt"], "yuv420p");
  EXPECT_EQ(video["r_frame_rate"], "30/1");
  EXPECT_EQ(video["color_space"], "bt709");
  EXPECT_EQ(video["color_transfer"], "bt709");
  EXPECT_EQ(video["color_primaries"], "bt709");
  EXPECT_EQ(audio["codec_name"], "aac");
  EXPECT_EQ(audio["sample_rate"], "48000");
  EXPECT_EQ(audio["channels"], 2);
  // 3 + 3 + 2 + 2 seconds of clips, a 2-second ending card and a 2-second credits card.
  EXPECT_NEAR(std::stod(probed["format"]["duration"].get<std::string>()), 14.0, 0.1);
  // 14 seconds at 30 frames per second is 420 frames.
  EXPECT_EQ(std::stoll(video["nb_read_frames"].get<std::string>()), 420);

  const Json report = read_json_file(film_.output / "vacation_movie_render_report.json");
  EXPECT_EQ(report["schema_version"], 3);
  EXPECT_EQ(report["picture_join"], "copy");
  ASSERT_EQ(report["segments"].size(), 4u);
  EXPECT_EQ(report["segments"][0]["source"], "Day1/beach.mp4");
  EXPECT_EQ(report["segments"][3]["source_resolution"], "group of 2");
  ASSERT_EQ(report["cards"].size(), 2u);
  // Card 0 is the ending card; card 1 carries the credit lines.
  EXPECT_EQ(report["cards"][1]["text"], Json({"Song by Zoë", "Licence CC BY 4.0"}));
  EXPECT_TRUE(report["movie"]["final"]);
  // Four clips and two cards make six parts numbered from 000, so segment-005 is the last one
  // kept.
  EXPECT_EQ(report["saved_segments"], (film_.output / "segments").string());
  EXPECT_TRUE(std::filesystem::exists(film_.output / "segments" / "segment-005.mp4"));
}

// A render killed midway keeps its finished segments and the same command reuses them; restart
// renders everything again.
TEST_F(RenderToolSlow, ResumesAfterAKillAndRestartsOnRequest) {
  {
    ProcessOptions spec;
    spec.arguments = tool_command(film_);
    spec.stdout_mode = OutputMode::pipe;
    // Only the progress lines on standard output are read, so standard error is dropped.
    spec.stderr_mode = OutputMode::discard;
    ChildProcess child(spec);
    std::string seen;
    std::array<std::byte, 256> buffer{};
    // Reads until two segments are reported. If the output ends sooner, the assertion returns from
    // the test.
    while (count_of(seen, "Rendered and validated") < 2) {
      const std::size_t read = child.read_output(buffer);
      ASSERT_GT(read, 0u) << "the render ended before two segments were finished";
      seen.append(reinterpret_cast<const char*>(buffer.data()), read);
    }
    // Waiting reaps the killed child, so it cannot overlap the resumed run that follows.
    child.kill();
    child.wait();
  }
  ASSERT_TRUE(std::filesystem::exists(resume_folder()));

  ProcessResult resumed = run_captured(tool_command(film_));
  ASSERT_EQ(resumed.exit_status, 0) << resumed.error_output;
  // The check is "at least two" because more segments may finish between the read and the kill.
  EXPECT_GE(count_of(resumed.output, " (resumed)\n"), 2u) << resumed.output;
  const Json report = read_json_file(film_.output / "vacation_movie_render_report.json");
  std::size_t cached = 0;
  for (const Json& segment : report["segments"]) cached += segment["cached"].get<bool>() ? 1 : 0;
  EXPECT_GE(cached, 2u);

  // A failure keeps the folder; the next run with restart renders every clip again.
  std::filesystem::create_directories(resume_folder());
  write_file_atomic(resume_folder() / "stale.txt", "left over");
  ProcessResult restarted = run_captured(tool_command(film_, {"--restart"}));
  ASSERT_EQ(restarted.exit_status, 0) << restarted.error_output;
  EXPECT_EQ(count_of(restarted.output, "(resumed)"), 0u);
}

TEST_F(RenderToolSlow, StopsBeforeFfmpegOnAMissingSourceOrTrackOrAnInvalidPlan) {
  // Removing a source named in the plan must fail before any encoding. The failure code goes to
  // standard output, the details to standard error.
  std::filesystem::remove(film_.library / "Day1" / "statue.jpg");
  ProcessResult result = run_captured(engine_command(film_, {}));
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.output.find("Failure: code=source_missing stage=render"), std::string::npos);
  EXPECT_NE(result.error_output.find("Source file does not exist: " +
                                     (film_.library / "Day1" / "statue.jpg").string()),
            std::string::npos);
  EXPECT_NE(result.error_output.find("Render interrupted; finished clips are kept in " +
                                     resume_folder().string()),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(film_.film()));

  // A missing track and an undecodable zero-byte track each fail before a film is written.
  result = run_captured(tool_command(film_, {"--music", "/nowhere/song.mp3"}));
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.error_output, "Renderer error: Music file does not exist: /nowhere/song.mp3\n");
  const std::filesystem::path empty = film_.music.parent_path() / "empty.mp3";
  write_file_atomic(empty, "");
  result = run_captured(tool_command(film_, {"--music", empty.string()}));
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(result.error_output.starts_with(
      "Renderer error: No music track can be played (empty.mp3: it cannot be decoded ("))
      << result.error_output;
  EXPECT_FALSE(std::filesystem::exists(film_.film()));

  // Giving clip 1 a fade-in the plan does not otherwise agree with must make the tool reject the
  // plan with fade_mismatch.
  film_.plan_document["clips"][1]["fade_in"] = 0.25;
  film_.write();
  result = run_captured(tool_command(film_));
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_TRUE(result.error_output.starts_with("Renderer error: ")) << result.error_output;
  EXPECT_NE(result.error_output.find("fade_mismatch"), std::string::npos) << result.error_output;
}

// A draft writes its film and report under names with a _draft suffix, at 426 x 240.
TEST_F(RenderToolSlow, TheEnginesDraftRenderUsesTheDraftProfile) {
  const ProcessResult result = run_captured(engine_command(film_, {"--draft"}));
  ASSERT_EQ(result.exit_status, 0) << result.error_output;
  const Json video = render_test::stream_of(
      render_test::probe(film_.output / "vacation_movie_draft.mp4"), "video");
  EXPECT_EQ(video["width"], 426);
  EXPECT_EQ(video["height"], 240);
  const Json report = read_json_file(film_.output / "vacation_movie_draft_render_report.json");
  EXPECT_TRUE(report["draft"]);
}

// Two renders of one folder would share its resume folder and unfinished film: the second
// waits for the first, and says so.
TEST_F(RenderToolSlow, ASecondRenderInTheFolderWaitsForTheFirst) {
  // The test holds the output folder's lock itself, standing in for a first run. reset() releases
  // it.
  std::optional<FolderLock> first(std::in_place, film_.output, nullptr);
  ChildProcess second = start_reading(tool_command(film_));
  std::string seen;
  // The waiting message must come before the resume folder exists. The second run creates nothing
  // until it holds the lock.
  ASSERT_TRUE(read_until(
      second, seen, "Waiting for another run that uses " + film_.output.string() + " to finish\n"))
      << seen;
  EXPECT_FALSE(std::filesystem::exists(resume_folder()));
  first.reset();
  // Reads to the end of the output before wait(), so the child never blocks on a full pipe.
  read_to_end(second, seen);
  EXPECT_NE(seen.find("Movie: " + film_.film().string() + "\n"), std::string::npos) << seen;
  const ProcessResult result = second.wait();
  EXPECT_EQ(result.exit_status, 0) << result.error_output;
}

// A link, a pipe or a folder at one of the render's output paths is the user's: the render is
// refused before any clip, and nothing is written through it.
TEST_F(RenderToolMedia, NeverWritesThroughALinkOrAPipeAtAnOutputPath) {
  // Every planted link points at this folder. Afterwards it must still hold only mine.mp4, with
  // its content unchanged.
  const std::filesystem::path elsewhere = folder_.path() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  write_file_atomic(elsewhere / "mine.mp4", "mine");
  const auto link_to_mine = [&](const std::filesystem::path& at) {
    // Parent folders are created first, because the segments folder does not exist until a render
    // with --keep-segments makes it.
    std::filesystem::create_directories(at.parent_path());
    std::filesystem::create_symlink(elsewhere / "mine.mp4", at);
  };
  struct Case {
    std::filesystem::path planted;
    std::function<void(const std::filesystem::path&)> plant;
    std::vector<std::string> options;
  };
  // Four cases are tried: a link at the film path, a pipe at the report path, a link at the first
  // kept segment, and a folder link in place of the segments folder.
  const std::vector<Case> cases = {
      {film_.film(), link_to_mine, {}},
      {film_.output / "vacation_movie_render_report.json",
       [](const std::filesystem::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); },
       {}},
      {film_.output / "segments" / "segment-000.mp4", link_to_mine, {"--keep-segments"}},
      {film_.output / "segments",
       [&](const std::filesystem::path& at) {
         std::filesystem::create_directory_symlink(elsewhere, at);
       },
       {"--keep-segments"}},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.planted.string());
    each.plant(each.planted);
    // The type of the planted entry is recorded so the run can be shown to have left it as it was,
    // not replaced it.
    const auto planted = std::filesystem::symlink_status(each.planted).type();
    const ProcessResult result = run_captured(tool_command(film_, each.options));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.error_output.find("refusing"), std::string::npos) << result.error_output;
    EXPECT_EQ(result.output.find("Rendered and validated"), std::string::npos) << result.output;
    EXPECT_EQ(std::filesystem::symlink_status(each.planted).type(), planted);
    EXPECT_EQ(read_file(elsewhere / "mine.mp4"), "mine");
    // Exactly one entry in `elsewhere` shows that nothing was written through the folder link.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(elsewhere),
                            std::filesystem::directory_iterator()),
              1);
    // std::filesystem::remove deletes the link or pipe itself, not its target. Clearing the
    // segments folder gives the next case a clean start.
    std::filesystem::remove(each.planted);
    std::filesystem::remove_all(film_.output / "segments");
  }
}

// A link put at the film's name while the clips render is not replaced by the film.
TEST_F(RenderToolSlow, AFilmIsNeverMovedOverALinkPutAtItsName) {
  write_file_atomic(folder_.path() / "mine.mp4", "mine");
  ChildProcess render = start_reading(tool_command(film_));
  std::string seen;
  // Once all four clips are done, the film is not yet in place. The link is planted in that
  // window, before the final move.
  ASSERT_TRUE(read_until(render, seen, "Rendered and validated 4/4")) << seen;
  std::filesystem::create_symlink(folder_.path() / "mine.mp4", film_.film());
  const ProcessResult result = render.wait();
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.error_output.find("refusing"), std::string::npos) << result.error_output;
  EXPECT_TRUE(std::filesystem::is_symlink(film_.film()));
  EXPECT_EQ(read_file(folder_.path() / "mine.mp4"), "mine");
}

// Credits too long for one card, and for one FFmpeg argument, go over several cards.
TEST_F(RenderToolSlow, CreditsOfAThousandLinesRender) {
  std::string credits;
  // A thousand credit lines are too many for one card and too long for one FFmpeg argument.
  for (int i = 0; i < 1000; ++i) credits += "Track " + std::to_string(i) + " by Artist, CC BY\n";
  write_file_atomic(film_.music.parent_path() / "song.credits.txt", credits);
  // Each credits card lasts one second, so every extra card adds one second to the film.
  film_.plan_document["render_profile"]["credits_seconds"] = 1.0;
  film_.write();
  const ProcessResult result = run_captured(tool_command(film_, {"--music", film_.music.string()}));
  ASSERT_EQ(result.exit_status, 0) << result.error_output;
  const Json report = read_json_file(film_.output / "vacation_movie_render_report.json");
  std::size_t lines = 0;
  // Card 0 is the ending card and is skipped. Every credit line must appear exactly once across
  // the remaining cards.
  for (std::size_t card = 1; card < report["cards"].size(); ++card) {
    lines += report["cards"][card]["text"].size();
  }
  EXPECT_EQ(lines, 1000u);
  // The film is 10 s of clips, plus the 2 s ending card, plus 1 s per credits card. With five
  // credits cards, for example, that is 17 s.
  const double length = 10.0 + 2.0 + static_cast<double>(report["cards"].size() - 1);
  EXPECT_NEAR(report["movie"]["duration_seconds"].get<double>(), length, 0.1);
}

// The concat list cannot hold a line break; the join names its files from the resume folder.
TEST_F(RenderToolSlow, JoinsInAFolderNamedWithALineBreakAndAQuote) {
  const std::filesystem::path film = folder_.path() / "two\nlines 'quoted'" / "vacation_movie.mp4";
  const ProcessResult result =
      run_captured({(BIN_DIR / "render").string(), film_.memory_map.string(), film_.plan.string(),
                    film.string(), "--music", film_.music.string()});
  ASSERT_EQ(result.exit_status, 0) << result.error_output;
  // The music adds a credits card, so the film is 14 s, or 420 frames, within one frame.
  EXPECT_NEAR(render_test::video_frames(film), 420, 1);
}

// A render killed while it joins the film leaves nothing under the film's name; the same
// command then reuses every clip and makes the film.
TEST_F(RenderToolSlow, AKillDuringTheJoinLeavesNoFilmAndTheRerunFinishesIt) {
  // The join writes the film inside the resume folder; it is moved into place once checked.
  const std::filesystem::path unfinished = resume_folder() / "vacation_movie.mp4";
  {
    ChildProcess render = start_reading(tool_command(film_));
    std::string seen;
    ASSERT_TRUE(read_until(render, seen, "Rendered and validated 4/4")) << seen;
    // Polls every millisecond for the unfinished film to appear in the resume folder. The loop
    // stops early if the child exits.
    while (!std::filesystem::exists(unfinished) && render.running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(std::filesystem::exists(unfinished)) << "the join was not seen";
    render.kill();
    // An exit status of -SIGKILL shows the child died from the kill rather than finishing on its
    // own.
    ASSERT_EQ(render.wait().exit_status, -SIGKILL) << "the render ended before the kill";
  }
  EXPECT_FALSE(std::filesystem::exists(film_.film()));

  const ProcessResult rerun = run_captured(tool_command(film_));
  ASSERT_EQ(rerun.exit_status, 0) << rerun.error_output;
  // All four clips come from the resume folder.
  EXPECT_EQ(count_of(rerun.output, " (resumed)\n"), 4u) << rerun.output;
  // Without music there is no credits card: 10 s of clips plus 2 s of ending card is 360 frames.
  EXPECT_EQ(render_test::video_frames(film_.film()), 360);
}

// A disk that fills up fails as disk_full and leaves no film under the film's name.
TEST_F(RenderToolSlow, AFullDiskFailsWithoutLeavingAFilm) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  const std::filesystem::path small = folder_.path() / "small disk";
  std::filesystem::create_directories(small);
  // 160 KiB of tmpfs is too small for even the first clip.
  ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=160k"), 0);
  std::filesystem::copy_file(film_.memory_map, small / "memory_map.json");
  std::filesystem::copy_file(film_.plan, small / "movie_plan.json");
  const ProcessResult result = run_captured({(BIN_DIR / "cinevola").string(), "--pipeline",
                                             "--output", small.string(), "--stage", "render"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.output.find("Failure: code=disk_full stage=render"), std::string::npos)
      << result.output << result.error_output;
  EXPECT_FALSE(std::filesystem::exists(small / "vacation_movie.mp4"));
  ::umount(small.c_str());
}

// A disk that fills up while the film is joined keeps the rendered clips: the same command
// resumes from them once there is room again.
TEST_F(RenderToolSlow, AFullDiskDuringTheJoinKeepsTheClipsForTheRerun) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  const std::filesystem::path small = folder_.path() / "small disk";
  std::filesystem::create_directories(small);
  ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=16m"), 0);
  // The guard unmounts the tmpfs on every path out of the test, including failed assertions that
  // return early.
  const struct Unmount {
    std::filesystem::path at;
    ~Unmount() { ::umount(at.c_str()); }
  } unmount{small};
  std::filesystem::copy_file(film_.memory_map, small / "memory_map.json");
  std::filesystem::copy_file(film_.plan, small / "movie_plan.json");
  const std::vector<std::string> command = {(BIN_DIR / "cinevola").string(),
                                            "--pipeline",
                                            "--output",
                                            small.string(),
                                            "--stage",
                                            "render"};
  {
    // The first run renders all four clips into the resume folder and is then killed before it can
    // finish.
    ChildProcess render = start_reading(command);
    std::string seen;
    ASSERT_TRUE(read_until(render, seen, "Rendered and validated 4/4")) << seen;
    render.kill();
    render.wait();
  }
  // Room for the cards, not for the film, which holds every clip's picture.
  const std::filesystem::path resume = small / ".render-work-vacation_movie";
  // Each clip's .json marker sits next to its .mp4. Summing the .mp4 sizes gives the space the
  // clip pictures take.
  std::uintmax_t clips = 0;
  for (const auto& entry : std::filesystem::directory_iterator(resume)) {
    if (entry.path().extension() == ".json") {
      clips +=
          std::filesystem::file_size(std::filesystem::path(entry.path()).replace_extension(".mp4"));
    }
  }
  const std::uintmax_t free = std::filesystem::space(small).available;
  ASSERT_GT(free, clips);
  // Leaves clips/2 bytes free. For example, with 12 MB free and 4 MB of clips, the filler is 10
  // MB, leaving 2 MB: room for the cards but not for a film that copies every clip's picture.
  write_file_atomic(small / "filler", std::string(free - clips / 2, '\0'));

  const ProcessResult full = run_captured(command);
  EXPECT_EQ(full.exit_status, 1);
  // The clips are still reported as validated, from the resume folder, before the join runs out of
  // space.
  EXPECT_NE(full.output.find("Rendered and validated 4/4"), std::string::npos) << full.output;
  EXPECT_NE(full.output.find("Failure: code=disk_full stage=render"), std::string::npos)
      << full.output << full.error_output;
  EXPECT_FALSE(std::filesystem::exists(small / "vacation_movie.mp4"));

  // Removing the filler frees space again. The rerun must reuse all four clips.
  std::filesystem::remove(small / "filler");
  const ProcessResult rerun = run_captured(command);
  ASSERT_EQ(rerun.exit_status, 0) << rerun.error_output;
  EXPECT_EQ(count_of(rerun.output, " (resumed)\n"), 4u) << rerun.output;
  EXPECT_EQ(render_test::video_frames(small / "vacation_movie.mp4"), 360);
}

}  // namespace
}  // namespace cinevola
