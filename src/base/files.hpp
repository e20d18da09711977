#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace cinevola {

// The whole file as bytes. Failures raise std::filesystem::filesystem_error carrying the
// operating system's error number (ENOENT for a missing file).
std::string read_file(const std::filesystem::path& path);

// Raises std::filesystem::filesystem_error (EPERM, an access_denied failure) when something other
// than a regular file stands at `path`: a link, a device or a folder there is the user's, never
// replaced nor written through. A free path passes.
void require_replaceable_file(const std::filesystem::path& path);

// Writes the bytes under a partial name in the same folder, flushes them to the disk and moves
// the file into place in one step, so a crash never leaves a broken file under `path`.
void write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Appends the bytes to the file (created when missing). They outlive the program at once, but
// not a power failure until the system writes them out: readers must accept a torn end.
void append_file(const std::filesystem::path& path, std::string_view bytes);

// A file's size and modification time: a result made from the file is stale once either
// differs, as when the file is rewritten or another file is put in its place.
struct FileStamp {
  std::uintmax_t size_bytes = 0;
  long long modified_ns = 0;  // since 1970-01-01 UTC
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file (a link is followed). Failures raise std::filesystem::filesystem_error.
FileStamp file_stamp(const std::filesystem::path& path);

// A path as a user wrote it, with a leading "~" or "~user" expanded to the home folder, made
// absolute against the working folder and normalised.
std::filesystem::path user_path(const std::string& written);

// An exclusive lock on a folder, held for the object's life, so that two processes never
// read, change and rewrite the documents in it at once. When another process holds it,
// `on_wait` is called once and the constructor waits for the lock.
class FolderLock {
 public:
  FolderLock(const std::filesystem::path& folder, const std::function<void()>& on_wait);
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

 private:
  int fd_ = -1;
};

}  // namespace cinevola
