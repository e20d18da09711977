#pragma once

// Child processes: argument vectors only (never a shell), standard input from the null device,
// each child in a session of its own so one signal reaches its whole tree, every child reaped,
// and every child ended when its parent ends, however it ends.

#include <csignal>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_fd.hpp"

namespace cinevola {

enum class OutputMode {
  inherit,  // the parent's own stream
  capture,  // collected in memory; returned by wait()
  pipe,     // standard output only: read as a byte stream with read_output()
  discard,  // the null device
  file,     // standard error only: written to ProcessOptions::stderr_file
  merge,    // standard error only: sent to wherever standard output goes
};

struct ProcessOptions {
  // arguments[0] is the program; a name without a slash is looked up on PATH.
  std::vector<std::string> arguments;
  OutputMode stdout_mode = OutputMode::inherit;
  OutputMode stderr_mode = OutputMode::inherit;
  std::filesystem::path stderr_file;
  std::filesystem::path working_directory;  // empty: the parent's
  // Variables set (or, with an empty optional, removed) in the child's environment.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  bool new_session = true;
  // Sent to the child when the thread that started it ends, so that no child outlives us.
  int parent_death_signal = SIGKILL;
  // Descriptors of ours that the child gets under the given numbers (3 and up), for channels
  // beside the standard streams.
  std::vector<std::pair<int, int>> passed_descriptors;
};

struct ProcessResult {
  // The exit code, or the negated signal number when a signal ended the child (-9 for SIGKILL).
  int exit_status = 0;
  std::string output;        // captured standard output
  std::string error_output;  // captured standard error
};

class ChildProcess {
 public:
  // Starts the child. A program that cannot be found or started raises std::system_error
  // with the errno of the failure (ENOENT for a missing program).
  explicit ChildProcess(const ProcessOptions& spec);
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child still running is killed with its whole group, then reaped.
  ~ChildProcess();

  int pid() const { return pid_; }

  // With OutputMode::pipe: reads up to buffer.size() bytes of standard output, blocking until at
  // least one byte or the end; returns 0 at the end of the stream.
  std::size_t read_output(std::span<std::byte> buffer);
  // Fills the whole buffer unless the stream ends first; returns the bytes read.
  std::size_t read_output_exact(std::span<std::byte> buffer);

  // Waits for the end, draining captured streams on the way (no deadlock on full pipes), and
  // reaps the child. Called once.
  ProcessResult wait();

  bool running();
  // Sends SIGTERM (terminate) or SIGKILL (kill) to the child's process group.
  void terminate();
  void kill();

 private:
  void release() noexcept;

  int pid_ = -1;
  UniqueFd stdout_fd_;
  UniqueFd stderr_fd_;
  bool capture_stdout_ = false;
  bool capture_stderr_ = false;
  bool new_session_ = true;
  bool reaped_ = false;
  int exit_status_ = 0;
  // Captured standard error drained by read_output() while standard output is a pipe.
  std::string error_output_;
};

// Runs the child to its end and returns its status and captured streams.
ProcessResult run_process(const ProcessOptions& spec);

// The full path of an executable found on PATH (or the name itself when it holds a slash and
// names an executable file).
std::optional<std::filesystem::path> find_executable(const std::string& name);

}  // namespace cinevola
