#pragma once

// What the benchmarks share: the CPU time of this process or its children, and media that
// FFmpeg generates once and later runs reuse.

#include <sys/resource.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/process.hpp"

namespace cinevola {

// User and system seconds of RUSAGE_SELF or RUSAGE_CHILDREN.
inline double cpu_seconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  const auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs the command, its output thrown away; a failure raises its error output.
inline void run_checked(const std::vector<std::string>& command) {
  ProcessOptions spec;
  spec.arguments = command;
  spec.stdout_mode = OutputMode::discard;
  spec.stderr_mode = OutputMode::capture;
  const ProcessResult result = run_process(spec);
  if (result.exit_status != 0) {
    throw std::runtime_error(command[0] + " failed: " + result.error_output);
  }
}

// Makes `output` with FFmpeg from the arguments, unless it exists. It is written under a partial
// name first, so that an interrupted generation is made again rather than taken for done.
inline void make_once(const std::filesystem::path& output, const std::vector<std::string>& arguments) {
  if (std::filesystem::exists(output)) return;
  std::filesystem::create_directories(output.parent_path());
  const std::filesystem::path partial =
      output.parent_path() / ("partial-" + output.filename().string());
  std::vector<std::string> command = {"ffmpeg", "-v", "error", "-nostdin", "-y"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  command.push_back(partial.string());
  run_checked(command);
  std::filesystem::rename(partial, output);
}

}  // namespace cinevola
