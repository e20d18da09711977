#pragma once

// How the program ends when it is told to stop: SIGINT, SIGTERM and SIGHUP end it at once with
// the exit status 128 + the signal's number, after removing the temporary folders and files it
// holds.
// Its children end with it through their parent-death signal.

#include <filesystem>
#include <string>

namespace cinevola {

// Blocks the signals in this thread and in every thread started later, and takes them on a
// thread of their own. Call first in main, before any thread starts.
void end_promptly_on_signals();

// A fresh folder "PREFIX-PID-XXXXXX" under the temporary folder, removed with its contents when
// it goes out of scope or the process ends by a signal. Folders of this prefix left by processes
// that no longer run (killed outright) are removed when the first one is made.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const std::string& prefix);
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  ~TemporaryFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The name of a file written before it is moved into place: whatever is still under the name is
// removed when the object goes out of scope or the process ends by a signal. The caller creates
// the file after this object exists, so no signal can leave it behind.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::filesystem::path path);
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace cinevola
