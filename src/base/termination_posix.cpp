/*
 * Ends the program on stopping signals and keeps its temporary paths on POSIX. The stopping
 * signals are blocked and taken by one detached thread, and each TemporaryFolder and TemporaryFile
 * registers its path in one set under one mutex. On a signal, that thread removes each path in the
 * set while holding the mutex, then calls _exit, which skips destructors. Paths are created and
 * removed under the same mutex, which keeps the set and the disk in step.
 */
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "base/termination.hpp"

namespace cinevola {
namespace {

std::mutex& held_paths_lock() {
  static std::mutex lock;
  return lock;
}

// The temporary folders and files removed when a signal ends the process.
std::set<std::filesystem::path>& held_paths() {
  static std::set<std::filesystem::path> paths;
  return paths;
}

sigset_t stopping_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal_number);
  return signals;
}

bool process_runs(long pid) {
  // kill with signal 0 only checks; EPERM means the process exists but belongs to another user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Folders "PREFIX-PID-..." whose process is gone.
void remove_abandoned(const std::string& prefix) {
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix + "-")) continue;
    const std::string rest = name.substr(prefix.size() + 1);
    const std::size_t dash = rest.find('-');
    // Only names whose text after the prefix is digits and then a dash are kept. For prefix cv,
    // cv-1234-ab12Cd gives pid 1234, while cv-12a-x and cv--x are skipped.
    if (dash == 0 || dash == std::string::npos || rest.find_first_not_of("0123456789") != dash) {
      continue;
    }
    long pid = 0;
    const auto [end, parsed] = std::from_chars(rest.data(), rest.data() + dash, pid);
    if (parsed == std::errc() && pid > 0 && !process_runs(pid)) {
      std::filesystem::remove_all(entry.path(), error);
    }
  }
}

}  // namespace

void end_promptly_on_signals() {
  const sigset_t signals = stopping_signals();
  if (const int error = ::pthread_sigmask(SIG_BLOCK, &signals, nullptr); error != 0) {
    throw std::system_error(error, std::generic_category(), "cannot block signals");
  }
  std::thread([signals] {
    int received = 0;
    // sigwait returns an error number instead of setting errno, and it is retried until a signal
    // arrives.
    while (::sigwait(&signals, &received) != 0) {
    }
    {
      const std::lock_guard lock(held_paths_lock());
      for (const std::filesystem::path& path : held_paths()) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
      }
    }
    ::_exit(128 + received);
  }).detach();
}

TemporaryFolder::TemporaryFolder(const std::string& prefix) {
  static std::once_flag swept;
  // Runs once per process, with the prefix of the first folder made.
  std::call_once(swept, [&] { remove_abandoned(prefix); });
  std::string pattern = (std::filesystem::temp_directory_path() /
                         (prefix + "-" + std::to_string(::getpid()) + "-XXXXXX"))
                            .string();
  // The lock is taken before mkdtemp so that a sweeping signal thread cannot miss a folder that
  // already exists on disk.
  const std::lock_guard lock(held_paths_lock());
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "cannot create " + pattern);
  }
  path_ = pattern;
  held_paths().insert(path_);
}

TemporaryFolder::~TemporaryFolder() {
  const std::lock_guard lock(held_paths_lock());
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  held_paths().erase(path_);
}

TemporaryFile::TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {
  const std::lock_guard lock(held_paths_lock());
  held_paths().insert(path_);
}

TemporaryFile::~TemporaryFile() {
  const std::lock_guard lock(held_paths_lock());
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
  held_paths().erase(path_);
}

}  // namespace cinevola
