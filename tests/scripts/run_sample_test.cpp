// `make run`'s recipe: every sample track reaches the engine as one argument, whatever its name
// holds, and the last line says where the film is or why there is none. A stand-in engine
// records the arguments it was given.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/process.hpp"
#include "temp_folder.hpp"

namespace cinevola {
namespace {

// The recipe is run from the source tree, so the test checks the script as it stands there.
const std::filesystem::path RUN_SAMPLE =
    std::filesystem::path(CINEVOLA_SOURCE_DIR) / "scripts/run_sample";

struct SampleRun {
  int exit_status = 0;
  std::string output;
  std::vector<std::string> engine_arguments;
};

// Runs the recipe against a stand-in engine whose body is `behaviour` (a shell fragment).
SampleRun run_sample(const TempFolder& folder, const std::string& behaviour) {
  const std::filesystem::path engine = folder.path() / "engine";
  const std::filesystem::path arguments_file = folder.path() / "arguments";
  write_file_atomic(engine, "#!/bin/sh\nfor a; do printf '%s\\n' \"$a\"; done > '" +
                                arguments_file.string() + "'\n" + behaviour + "\n");
  std::filesystem::permissions(engine, std::filesystem::perms::owner_all);

  ProcessOptions spec;
  // Positional order is recipe, engine, data root, output folder; the recipe derives --input
  // testdata/Photos+Videos from the third.
  spec.arguments = {RUN_SAMPLE.string(), engine.string(), (folder.path() / "testdata").string(),
                    (folder.path() / "output").string()};
  spec.stdout_mode = OutputMode::capture;
  spec.stderr_mode = OutputMode::capture;
  const ProcessResult result = run_process(spec);

  SampleRun run{result.exit_status, result.output, {}};
  const std::string recorded = read_file(arguments_file);
  // Each recorded argument ends in a newline, so each find lands on one and start steps past it.
  // For a, newline, b, newline this gives "a" then "b", and start reaches size with no empty last
  // entry.
  for (std::size_t start = 0; start < recorded.size();) {
    const std::size_t end = recorded.find('\n', start);
    run.engine_arguments.push_back(recorded.substr(start, end - start));
    start = end + 1;
  }
  return run;
}

// Trailing newlines are trimmed first, then the text after the last remaining newline is taken: a,
// newline, b and two newlines give "b". A single line with no newline comes back whole, because
// npos plus one is 0.
std::string last_line(const std::string& text) {
  const std::string trimmed = text.substr(0, text.find_last_not_of('\n') + 1);
  return trimmed.substr(trimmed.rfind('\n') + 1);
}

class RunSample : public testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path music = folder_.path() / "testdata/music";
    std::filesystem::create_directories(music);
    for (const char* name : {"Sunny Pulse.mp3", "Café d'Été.m4a", "Sunny Pulse.credits.txt",
                             "summit-rush.wav", "\"Quoted\" $HOME *.mp3"}) {
      write_file_atomic(music / name, "");
    }
  }
  std::string path(const std::string& relative) const {
    return (folder_.path() / relative).string();
  }
  TempFolder folder_;
};
using RunSampleMedia = RunSample;

// Byte order puts '"' (0x22) before 'C' (0x43), 'S' (0x53) and 's' (0x73), so the quoted name
// comes first and summit-rush comes last; the credits text is not among the arguments.
TEST_F(RunSampleMedia, PassesEveryTrackAsOneArgumentInByteOrder) {
  const SampleRun run = run_sample(folder_, "exit 0");
  const std::vector<std::string> expected = {"--pipeline",
                                             "--input",
                                             path("testdata/Photos+Videos"),
                                             "--output",
                                             path("output"),
                                             "--music",
                                             path("testdata/music/\"Quoted\" $HOME *.mp3"),
                                             path("testdata/music/Café d'Été.m4a"),
                                             path("testdata/music/Sunny Pulse.mp3"),
                                             path("testdata/music/summit-rush.wav")};
  EXPECT_EQ(run.engine_arguments, expected);
}

TEST_F(RunSampleMedia, EndsWithWhereTheFilmIsOrTheFailureLine) {
  const SampleRun made = run_sample(folder_, "mkdir -p '" + path("output") + "' && : > '" +
                                                 path("output/vacation_movie.mp4") + "'");
  EXPECT_EQ(made.exit_status, 0);
  EXPECT_EQ(last_line(made.output), "The film is ready: " + path("output/vacation_movie.mp4"));

  // Removing the film means the second run finds nothing left from the first, so its last line
  // must come from the exit status and the engine's Failure line.
  std::filesystem::remove(path("output/vacation_movie.mp4"));
  const SampleRun failed =
      run_sample(folder_, "echo 'Failure: code=music_unusable stage=prepare'; exit 1");
  EXPECT_EQ(failed.exit_status, 1);
  EXPECT_EQ(last_line(failed.output),
            "No film was made (exit status 1). Failure: code=music_unusable stage=prepare");
}

}  // namespace
}  // namespace cinevola
