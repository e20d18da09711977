/*
 * Tests ProgressWatch by feeding it made-up sequences of observations and checking the state
 * returned for each one and the summary JSON at the end. They also test folder_signature on real
 * temporary files and process_activity on a real shell and its child. observe_all is the usual
 * path. It turns each Observation into an empty FolderSignature and an optional ProcessActivity
 * whose ids and bytes never change, so only time, line count and processor time vary.
 * every_five_seconds builds the sequences, and state_at maps a time back to its place in them.
 */
#include "app/watchdog.hpp"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "base/process.hpp"
#include "temp_folder.hpp"

namespace cinevola {
namespace {

// One observation: its time, the line count, and the processor seconds of one process, or no
// process information at all.
struct Observation {
  // Seconds since the start of the watch; the sequences here begin at 0.
  double now;
  long long lines;
  // Cumulative seconds, not per observation; when empty, observe receives no process activity at
  // all.
  std::optional<double> cpu_seconds;
};

std::vector<WatchState> observe_all(ProgressWatch& watch, const std::vector<Observation>& seen) {
  std::vector<WatchState> states;
  for (const Observation& o : seen) {
    std::optional<ProcessActivity> activity;
    // One fixed id (100) and zero I/O bytes, so no process starts, ends or writes; only the
    // processor seconds can show activity.
    if (o.cpu_seconds) activity = ProcessActivity{{100}, *o.cpu_seconds, 0};
    states.push_back(watch.observe(o.now, o.lines, FolderSignature{}, activity));
  }
  return states;
}

// Observations every 5 seconds up to `until`, the line count and processor time given by `at`.
template <typename Function>
std::vector<Observation> every_five_seconds(double until, Function at) {
  std::vector<Observation> seen;
  // The bound is inclusive: an `until` of 1000 yields 201 observations at 0, 5, …, 1000. Steps of
  // 5 are exact in double, so no time is skipped or repeated.
  for (double now = 0; now <= until; now += 5) seen.push_back(at(now));
  return seen;
}

WatchState state_at(const std::vector<WatchState>& states, double seconds) {
  // Valid only for sequences from every_five_seconds: 45 s gives index 9. at() throws for a time
  // past the end, so a wrong time fails the test instead of reading garbage.
  return states.at(static_cast<std::size_t>(seconds / 5));
}

TEST(ProgressWatch, NewLinesKeepARunMoving) {
  ProgressWatch watch;
  const auto states = observe_all(watch, every_five_seconds(1000, [](double now) {
                                    // The line count rises by 5 at every observation, so there is
                                    // never a quiet stretch.
                                    return Observation{now, static_cast<long long>(now), 1.0};
                                  }));
  for (const WatchState state : states) EXPECT_EQ(state, WatchState::moving);
  EXPECT_EQ(watch.summary()["longest_quiet_seconds"], 0.0);
}

TEST(ProgressWatch, ProcessorTimeMakesAQuietRunBusyButNeverStalled) {
  ProgressWatch watch;
  const auto states = observe_all(watch, every_five_seconds(1000, [](double now) {
                                    // Lines never change, and processor time grows 0.15 s per 5 s
                                    // step. The test expects moving through 40 s, then busy from
                                    // 45 s on, and never stalled.
                                    return Observation{now, 0, now * 0.03};
                                  }));
  EXPECT_EQ(state_at(states, 40), WatchState::moving);
  EXPECT_EQ(state_at(states, 45), WatchState::busy);
  EXPECT_EQ(state_at(states, 1000), WatchState::busy);
  const Json summary = watch.summary();
  EXPECT_EQ(summary["busy_quiet_seconds"], 960.0) << "from 40 s on, 5 s at each busy observation";
  EXPECT_EQ(summary["longest_quiet_seconds"], 1000.0);
  EXPECT_EQ(summary["stalled"], false);
  EXPECT_EQ(summary["process_information"], true);
}

TEST(ProgressWatch, TooLittleProcessorTimeStallsAfterTheStallTime) {
  ProgressWatch watch;
  // 0.05 s per observation: below the threshold, so no sign of life after the last line at 10 s.
  const auto states = observe_all(
      watch, every_five_seconds(400, [](double now) {
        // The line count rises until 10 s and then stays at 10. The stall shows at 310 s, exactly
        // 300 s after the last new line, and 305 s is still busy.
        return Observation{now, static_cast<long long>(std::min(now, 10.0)), now * 0.01};
      }));
  EXPECT_EQ(state_at(states, 305), WatchState::busy);
  EXPECT_EQ(state_at(states, 310), WatchState::stalled);
  EXPECT_EQ(watch.summary()["stalled"], true);
}

TEST(ProgressWatch, AProcessStartingOrEndingIsActivity) {
  ProgressWatch steady;
  ProgressWatch changing;
  for (double now = 0; now < 300; now += 5) {
    // Same id, zero processor time and no folder: nothing changes, so the test expects stalled at
    // 300 s. The changing watch gained id 2 at 150 s and is still busy at 300 s.
    steady.observe(now, 0, std::nullopt, ProcessActivity{{1}, 0, 0});
    // A second process starts at 150 s.
    changing.observe(
        now, 0, std::nullopt,
        ProcessActivity{now < 150 ? std::set<long long>{1} : std::set<long long>{1, 2}, 0, 0});
  }
  EXPECT_EQ(steady.observe(300, 0, std::nullopt, ProcessActivity{{1}, 0, 0}), WatchState::stalled);
  EXPECT_EQ(changing.observe(300, 0, std::nullopt, ProcessActivity{{1, 2}, 0, 0}),
            WatchState::busy);
  // And ends again.
  EXPECT_EQ(changing.observe(305, 0, std::nullopt, ProcessActivity{{1}, 0, 0}), WatchState::busy);
}

TEST(ProgressWatch, ChangesOfBytesAndOfTheFolderAreSignsOfLife) {
  ProgressWatch by_bytes;
  ProgressWatch by_folder;
  for (double now = 0; now <= 600; now += 5) {
    // Bytes rise by 5 each step. For by_bytes, I/O alone only has to keep the run from stalling.
    // For by_folder, a new size and modification time must count as moving at every step.
    const auto bytes = static_cast<unsigned long long>(now);
    EXPECT_NE(by_bytes.observe(now, 0, std::nullopt, ProcessActivity{{1}, 0, bytes}),
              WatchState::stalled);
    EXPECT_EQ(by_folder.observe(now, 0, FolderSignature{1, bytes, now}, std::nullopt),
              WatchState::moving);
  }
}

TEST(ProgressWatch, ASleepBetweenObservationsIsSuspensionNotQuiet) {
  ProgressWatch watch;
  // A single observation at 0 s; the next comes 100 s later with the same lines and processor
  // time. The gap must be booked as suspended_seconds, not as quiet.
  observe_all(watch, {{0, 0, 1.0}});
  EXPECT_EQ(watch.observe(100, 0, FolderSignature{}, ProcessActivity{{100}, 1.0, 0}),
            WatchState::moving);
  EXPECT_EQ(watch.summary()["suspended_seconds"], 100.0);
  EXPECT_EQ(watch.summary()["longest_quiet_seconds"], 0.0);
}

TEST(ProgressWatch, WithoutProcessInformationLinesAndFilesDecide) {
  ProgressWatch watch;
  // No process data and no new lines: the states go moving, then busy from 45 s, then stalled at
  // 300 s, just as when processor time is too low.
  const auto states = observe_all(watch, every_five_seconds(300, [](double now) {
                                    return Observation{now, 0, std::nullopt};
                                  }));
  EXPECT_EQ(state_at(states, 40), WatchState::moving);
  EXPECT_EQ(state_at(states, 45), WatchState::busy);
  EXPECT_EQ(state_at(states, 295), WatchState::busy);
  EXPECT_EQ(state_at(states, 300), WatchState::stalled);
  EXPECT_EQ(watch.summary()["process_information"], false);
}

TEST(ProgressWatch, SummaryOfANewWatch) {
  // Pins the exact keys, their order and the float formatting of a watch that has seen nothing.
  EXPECT_EQ(to_json_text(ProgressWatch().summary(), JSON_ONE_LINE),
            R"({"longest_quiet_seconds": 0.0, "busy_quiet_seconds": 0.0, )"
            R"("suspended_seconds": 0.0, "stalled": false, "process_information": false})");
}

TEST(FolderSignature, CountsFilesAndLinksBelowTheFolderWithoutFollowingLinks) {
  TempFolder folder;
  // A folder that does not exist and an empty folder give the same default signature.
  EXPECT_EQ(folder_signature(folder.path() / "missing"), FolderSignature{});
  EXPECT_EQ(folder_signature(folder.path()), FolderSignature{});
  TempFolder outside;
  std::ofstream(outside.path() / "big.bin") << std::string(5000, 'x');
  std::filesystem::create_directories(folder.path() / "a" / "b");
  std::ofstream(folder.path() / "a" / "b" / "one.txt") << "12345";
  std::ofstream(folder.path() / "two.txt") << "123";
  // Access and modification times for utimes. The modification time 1700000000.5 is what the
  // signature must report as its time.
  const timeval times[2] = {{1700000000, 0}, {1700000000, 500000}};
  ::utimes((folder.path() / "two.txt").c_str(), times);
  ::utimes((folder.path() / "a" / "b" / "one.txt").c_str(), times);
  // Two files with 5 + 3 = 8 bytes. The file in outside/ is not below the folder, so its 5000
  // bytes must not count.
  EXPECT_EQ(folder_signature(folder.path()), (FolderSignature{2, 8, 1700000000.5}));
  std::filesystem::create_directory_symlink(outside.path(), folder.path() / "linked");
  const FolderSignature signature = folder_signature(folder.path());
  EXPECT_EQ(signature.count, 3u) << "the link counts as one entry, its target is not walked";
  // A symbolic link's own size is the length of its target path, hence the string size is added.
  EXPECT_EQ(signature.size, 5 + 3 + outside.path().string().size()) << "the link's own size";
}

TEST(ProcessActivity, SeesTheTreeItsProcessorTimeAndItsGoneProcesses) {
  ProcessSpec spec;
  // A shell that starts a busy child and waits for it.
  spec.arguments = {"sh", "-c", "yes > /dev/null & wait"};
  ChildProcess shell(spec);
  std::optional<ProcessActivity> activity;
  // Polls up to 100 times at 50 ms, about 5 s, for the child to appear and use 0.2 s of processor
  // time.
  for (int attempt = 0; attempt < 100; ++attempt) {
    activity = process_activity(shell.pid());
    if (activity && activity->ids.size() == 2 && activity->cpu_seconds > 0.2) break;
    ::usleep(50000);
  }
  ASSERT_TRUE(activity);
  EXPECT_EQ(activity->ids.size(), 2u);
  EXPECT_TRUE(activity->ids.contains(shell.pid()));
  EXPECT_GT(activity->cpu_seconds, 0.2);
  EXPECT_GT(activity->io_bytes, 0u) << "yes writes to /dev/null";
  shell.kill();
  shell.wait();
  // Once the shell has been killed and reaped, there is no activity for its id at all.
  EXPECT_FALSE(process_activity(shell.pid()));
}

}  // namespace
}  // namespace cinevola
