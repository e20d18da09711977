/*
 * Wraps POSIX calls for the program's file work: whole-file reads, appends, atomic replacement
 * through a uniquely named partial file, file stamps, "~" expansion and an exclusive folder lock.
 * Each failure raised here is a std::filesystem::filesystem_error in the generic category carrying
 * the operating system's error number, which classify turns into source_missing, disk_full,
 * access_denied or io_error. write_file_atomic calls require_replaceable_file first, so a link or
 * folder at the target is refused before anything is written.
 */
#include "base/files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

#include "base/unique_fd.hpp"

namespace cinevola {
namespace {

// The generic category keeps the raw errno value, so classify can map ENOENT to source_missing.
[[noreturn]] void throw_file_error(const std::string& what, const std::filesystem::path& path,
                                   int error_number) {
  throw std::filesystem::filesystem_error(what, path,
                                          std::error_code(error_number, std::generic_category()));
}

// The process id and a per-process counter keep two writers of the same target, in different
// processes or threads, from sharing a partial file. Example: "plan.json" becomes
// "plan.json.4211-0.partial", and the next write uses "-1.partial".
std::filesystem::path partial_path(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path partial = path;
  partial += "." + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".partial";
  return partial;
}

// An empty user means the current one: HOME when it is set and non-empty, else the password entry
// for the real user id. An unknown user or an entry without a folder gives an empty string.
std::string home_folder(const std::string& user) {
  if (user.empty()) {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return {};
  }
  if (const passwd* entry = ::getpwnam(user.c_str()); entry && entry->pw_dir) return entry->pw_dir;
  return {};
}

}  // namespace

// Size and time come from two separate queries. The time is converted from the file clock to the
// system clock, so the count is in nanoseconds since the Unix epoch.
FileStamp file_stamp(const std::filesystem::path& path) {
  const auto modified = std::chrono::file_clock::to_sys(std::filesystem::last_write_time(path));
  return {
      std::filesystem::file_size(path),
      std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count()};
}

// Example: "~editor/clips" takes the user "editor" (from after the "~" up to the slash) and, when
// that user has a home folder, yields that folder plus "/clips"; a bare "~" uses the current user.
// When no home is found, the text keeps its "~" and is made absolute against the working folder.
std::filesystem::path user_path(const std::string& written) {
  std::string expanded = written;
  if (written.starts_with('~')) {
    const std::size_t slash = written.find('/');
    const std::string user = written.substr(1, slash == std::string::npos ? slash : slash - 1);
    const std::string home = home_folder(user);
    if (!home.empty()) {
      expanded = home + (slash == std::string::npos ? std::string() : written.substr(slash));
    }
  }
  return std::filesystem::absolute(expanded).lexically_normal();
}

// Reads in 64 KiB blocks until read returns 0, retrying any read interrupted by a signal.
std::string read_file(const std::filesystem::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) throw_file_error("cannot open file", path, errno);
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      throw_file_error("cannot read file", path, errno);
    }
    if (count == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  return bytes;
}

// lstat does not follow links, so a symbolic link is refused even when it points at a regular
// file. When lstat fails, as for a path that does not exist yet, the check passes.
void require_replaceable_file(const std::filesystem::path& path) {
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
    throw std::filesystem::filesystem_error(
        "refusing to replace something that is not a regular file (a link, device or folder)", path,
        std::make_error_code(std::errc::operation_not_permitted));
  }
}

void write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  require_replaceable_file(path);
  const std::filesystem::path partial = partial_path(path);
  UniqueFd file(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (file.get() < 0) throw_file_error("cannot create file", partial, errno);
  // errno is saved before close and unlink, which could overwrite it, and the error names `path`
  // rather than the partial file.
  const auto fail = [&](const char* what) {
    const int error_number = errno;
    ::close(file.release());
    ::unlink(partial.c_str());
    throw_file_error(what, path, error_number);
  };
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = ::write(file.get(), bytes.data() + written, bytes.size() - written);
    if (count < 0) {
      if (errno == EINTR) continue;
      fail("cannot write file");
    }
    written += static_cast<std::size_t>(count);
  }
  // The data is flushed before the rename, so the final name never points at content that has not
  // reached the disk.
  if (::fsync(file.get()) != 0) fail("cannot write file");
  if (::close(file.release()) != 0) {
    const int error_number = errno;
    ::unlink(partial.c_str());
    throw_file_error("cannot write file", path, error_number);
  }
  // rename replaces the target in one step within the same folder, so readers see either the old
  // file or the whole new one.
  if (::rename(partial.c_str(), path.c_str()) != 0) {
    const int error_number = errno;
    ::unlink(partial.c_str());
    throw_file_error("cannot move file into place", path, error_number);
  }
}

// O_APPEND places each write at the current end, and a short write leaves the rest of `bytes` for
// the next pass.
void append_file(const std::filesystem::path& path, std::string_view bytes) {
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (file.get() < 0) throw_file_error("cannot open file", path, errno);
  while (!bytes.empty()) {
    const ssize_t count = ::write(file.get(), bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      throw_file_error("cannot write file", path, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
}

// A non-blocking attempt comes first, so on_wait runs only when another process holds the lock;
// the blocking wait then retries after signal interruptions. The descriptor becomes fd_ only once
// the lock is held.
FolderLock::FolderLock(const std::filesystem::path& folder, const std::function<void()>& on_wait) {
  UniqueFd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (opened.get() < 0) throw_file_error("cannot open folder", folder, errno);
  if (::flock(opened.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) throw_file_error("cannot lock folder", folder, errno);
    if (on_wait) on_wait();
    while (::flock(opened.get(), LOCK_EX) != 0) {
      if (errno != EINTR) throw_file_error("cannot lock folder", folder, errno);
    }
  }
  fd_ = opened.release();
}

FolderLock::~FolderLock() {
  // Closing the descriptor releases the lock.
  close_fd(fd_);
}

}  // namespace cinevola
