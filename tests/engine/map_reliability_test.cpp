// The map stage survives what real machines do to it: an engine killed half-way resumes with
// the videos it has not finished, and a worker killed by the system stops the pool but still
// leaves a whole map, the videos not finished by then mapped as full-length fallbacks.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "base/files.hpp"
#include "base/json_io.hpp"
#include "base/process.hpp"
#include "temp_folder.hpp"

namespace cinevola {
namespace {

const std::filesystem::path PROGRAM = std::filesystem::path(CINEVOLA_BIN_DIR) / "cinevola";

ProcessOptions map_stage(const std::filesystem::path& output, int workers) {
  ProcessOptions spec;
  spec.arguments = {
      PROGRAM.string(), "--pipeline",    "--stage",   "memory-map",           "--profile", "fun",
      "--output",       output.string(), "--workers", std::to_string(workers)};
  spec.stdout_mode = OutputMode::capture;
  spec.stderr_mode = OutputMode::capture;
  return spec;
}

std::size_t count_of(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++count;
  }
  return count;
}

// Waits until `ready` holds, for at most a minute.
template <typename Ready>
bool wait_for(Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The videos with an analysis in the cache file or in its journal, where a running map puts them.
std::size_t cached_videos(const std::filesystem::path& cache) {
  std::set<std::string> videos;
  try {
    const Json stored = read_json_file(cache);
    for (const auto& [key, entry] : stored.items()) {
      if (entry.contains("ranges")) videos.insert(key);
    }
  } catch (const std::exception&) {
  }
  try {
    std::istringstream journal(
        read_file(std::filesystem::path(cache).replace_extension(".journal")));
    for (std::string line; std::getline(journal, line);) {
      const Json stored = parse_json(line, "the cache journal");
      if (stored.is_array() && stored.size() == 2 && stored.at(1).is_object() &&
          stored.at(1).contains("ranges")) {
        videos.insert(stored.at(0).get<std::string>());
      }
    }
  } catch (const std::exception&) {
  }
  return videos.size();
}

// The analysis workers whose parent is `parent`.
std::vector<int> workers_of(int parent) {
  std::vector<int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string pid, command, state;
    int parent_pid = 0;
    if (!(stat >> pid >> command >> state >> parent_pid) || parent_pid != parent) continue;
    std::string arguments;
    try {
      std::ifstream command_line(entry.path() / "cmdline");
      arguments.assign(std::istreambuf_iterator<char>(command_line), {});
    } catch (const std::exception&) {
      continue;  // the process ended while it was read
    }
    if (arguments.find("--analysis-worker") != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

TEST(MapReliabilitySlow, AKilledEngineResumesWithTheUnfinishedVideos) {
  TempFolder folder;
  const auto cache = folder.path() / "analysis_cache.json";
  {
    ChildProcess engine(map_stage(folder.path(), 1));
    ASSERT_TRUE(wait_for([&] { return cached_videos(cache) >= 2; }));
    engine.kill();
    engine.wait();
  }
  const std::size_t finished = cached_videos(cache);
  ASSERT_GE(finished, 2u);
  ASSERT_LT(finished, 9u) << "the engine finished before it was killed";
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "memory_map.json"));

  const ProcessResult resumed = run_process(map_stage(folder.path(), 1));
  ASSERT_EQ(resumed.exit_status, 0) << resumed.error_output;
  // Only the unfinished videos are analysed again, then every photo; the three damaged videos,
  // which have no entry, are probed in jobs of their own and counted too.
  const std::size_t total = (9 - finished) + 3 + 8;
  EXPECT_NE(resumed.output.find("[" + std::to_string(total) + "/" + std::to_string(total) + "]"),
            std::string::npos)
      << resumed.output;
  EXPECT_EQ(cached_videos(cache), 9u);
}

TEST(MapReliabilityMedia, AKilledWorkerLeavesTheMapWrittenWithFallbacks) {
  TempFolder folder;
  ChildProcess engine(map_stage(folder.path(), 2));
  std::vector<int> workers;
  ASSERT_TRUE(wait_for([&] { return !(workers = workers_of(engine.pid())).empty(); }));
  ::kill(workers.front(), SIGKILL);
  const ProcessResult ended = engine.wait();
  ASSERT_EQ(ended.exit_status, 0) << ended.error_output;

  const Json map = read_json_file(folder.path() / "memory_map.json");
  std::size_t fallbacks = 0;
  for (const Json& entry : map["unreadable"]) {
    const std::string message = entry["message"];
    if (message.starts_with("Analysis failed; using the full clip. ")) {
      EXPECT_EQ(entry["stage"], "analysis");
      // Every fallback is the kill's doing, not some other failure.
      EXPECT_NE(message.find("a worker process ended unexpectedly (killed by signal 9)"),
                std::string::npos)
          << message;
      ++fallbacks;
    }
  }
  EXPECT_GE(fallbacks, 1u) << ended.output;
  // Every file but the two of unsupported types: the damaged videos are probed in their jobs.
  EXPECT_EQ(count_of(ended.output, "Analysed "), 20u);
}

// The processes whose environment holds the entry: a run's engine, workers and FFmpeg children
// all inherit it.
std::vector<int> processes_with(const std::string& environment_entry) {
  std::vector<int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string variables;
    try {
      std::ifstream environ(entry.path() / "environ");
      variables.assign(std::istreambuf_iterator<char>(environ), {});
    } catch (const std::exception&) {
      continue;  // the process ended while it was read
    }
    if (variables.find(std::string(1, '\0') + environment_entry + '\0') != std::string::npos ||
        variables.starts_with(environment_entry + '\0')) {
      found.push_back(std::stoi(name));
    }
  }
  return found;
}

bool holds_pass_folder(const std::filesystem::path& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with("cinevola-pass-")) return true;
  }
  return false;
}

// Waits until `ready` holds, for at most `limit`.
template <typename Ready>
bool holds_within(std::chrono::milliseconds limit, Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(MapReliabilityMedia, AStoppedOrKilledEngineLeavesNoProcessOrTemporaryFolder) {
  struct Case {
    int signal_number;
    int exit_status;
  };
  for (const Case& test : {Case{SIGINT, 130}, Case{SIGTERM, 143}, Case{SIGKILL, -SIGKILL}}) {
    TempFolder output;
    TempFolder temporary;
    const std::string marker = "TMPDIR=" + temporary.path().string();
    ProcessOptions spec = map_stage(output.path(), 3);
    spec.environment = {{"TMPDIR", temporary.path().string()}};
    ChildProcess engine(spec);
    ASSERT_TRUE(wait_for([&] {
      return workers_of(engine.pid()).size() == 3 && holds_pass_folder(temporary.path());
    })) << test.signal_number;
    ::kill(engine.pid(), test.signal_number);
    const ProcessResult ended = engine.wait();
    EXPECT_EQ(ended.exit_status, test.exit_status) << ended.error_output;
    EXPECT_EQ(ended.error_output.find("terminate called"), std::string::npos) << ended.error_output;

    EXPECT_TRUE(
        holds_within(std::chrono::seconds(2), [&] { return processes_with(marker).empty(); }))
        << "signal " << test.signal_number << ": " << processes_with(marker).size()
        << " processes left";
    EXPECT_TRUE(holds_within(std::chrono::seconds(2),
                             [&] { return std::filesystem::is_empty(temporary.path()); }))
        << "signal " << test.signal_number << ": a temporary folder was left";

    if (test.signal_number == SIGKILL) {
      const ProcessResult resumed = run_process(spec);
      ASSERT_EQ(resumed.exit_status, 0) << resumed.error_output;
      EXPECT_EQ(cached_videos(output.path() / "analysis_cache.json"), 9u);
    }
  }
}

}  // namespace
}  // namespace cinevola
