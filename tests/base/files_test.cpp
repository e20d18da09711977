/*
 * Exercises write_file_atomic, read_file, the mapping that classify gives a filesystem_error,
 * FolderLock and user_path. Each test makes its own TempFolder. Most checks write with
 * write_file_atomic and read the result back with read_file. Failures are caught as
 * std::filesystem::filesystem_error and judged only by the FailureCode that classify returns, not
 * by message text.
 */
#include "base/files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>

#include "base/failure.hpp"
#include "temp_folder.hpp"

namespace cinevola {
namespace {

TEST(Files, AtomicWriteReplacesAndLeavesNoPartialFile) {
  TempFolder folder;
  const auto path = folder.path() / "recipe.json";
  write_file_atomic(path, "first");
  // The second content is 100000 bytes, far longer than the first, so a replacement that kept old
  // bytes or stopped short would show in the read below.
  write_file_atomic(path, std::string(100000, 'x'));
  EXPECT_EQ(read_file(path), std::string(100000, 'x'));
  // Exactly one entry may remain, the target itself; a temporary file left by either write would
  // raise the count.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(Files, FailuresCarryTheOperatingSystemError) {
  TempFolder folder;
  try {
    write_file_atomic(folder.path() / "no-such-folder" / "x.json", "x");
    FAIL() << "no error";
  } catch (const std::filesystem::filesystem_error& error) {
    EXPECT_EQ(classify(error), FailureCode::SOURCE_MISSING);
  }
  try {
    read_file(folder.path());
    FAIL() << "no error";
  } catch (const std::filesystem::filesystem_error& error) {
    EXPECT_EQ(classify(error), FailureCode::IO_ERROR);  // EISDIR
  }
}

TEST(Files, AnUnreadableFileIsAccessDenied) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads a file without read permission";
  TempFolder folder;
  write_file_atomic(folder.path() / "locked", "x");
  // perms::none clears every permission bit, so opening the file for reading fails for a non-root
  // user.
  std::filesystem::permissions(folder.path() / "locked", std::filesystem::perms::none);
  try {
    read_file(folder.path() / "locked");
    FAIL() << "no error";
  } catch (const std::filesystem::filesystem_error& error) {
    EXPECT_EQ(classify(error), FailureCode::ACCESS_DENIED);
  }
}

TEST(Files, AtomicWriteNeverReplacesALinkADeviceOrAFolder) {
  TempFolder folder;
  write_file_atomic(folder.path() / "target.json", "kept");
  std::filesystem::create_symlink(folder.path() / "target.json", folder.path() / "link.json");
  std::filesystem::create_directories(folder.path() / "folder.json");
  // A symlink, a folder and a character device must each fail with ACCESS_DENIED; what() is
  // printed so an unexpected code shows its cause.
  for (const std::filesystem::path& path :
       {folder.path() / "link.json", folder.path() / "folder.json",
        std::filesystem::path("/dev/null")}) {
    try {
      write_file_atomic(path, "new");
      FAIL() << "no error for " << path;
    } catch (const std::filesystem::filesystem_error& error) {
      EXPECT_EQ(classify(error), FailureCode::ACCESS_DENIED) << error.what();
    }
  }
  // None of the three was replaced: the link is still a link, its target keeps the old text, so
  // the write did not follow the link, and /dev/null is still a device.
  EXPECT_TRUE(std::filesystem::is_symlink(folder.path() / "link.json"));
  EXPECT_EQ(read_file(folder.path() / "target.json"), "kept");
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

TEST(Files, AFolderLockMakesTheSecondHolderWait) {
  TempFolder folder;
  std::atomic<bool> released{false};
  std::atomic<bool> second_waited{false};
  std::atomic<bool> second_held_early{false};
  // Held in an optional so that reset can release the first lock at a chosen moment; the folder is
  // free when the first locks, so its callback must not run.
  std::optional<FolderLock> first;
  first.emplace(folder.path(), [] { FAIL() << "the first holder waited"; });
  std::thread second([&] {
    const FolderLock lock(folder.path(), [&] { second_waited = true; });
    // released is set just before reset, so a second holder that got past the lock before the
    // release leaves true here.
    second_held_early = !released;
  });
  // The pause gives the second thread time to reach the held lock and start waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  released = true;
  first.reset();
  second.join();
  EXPECT_TRUE(second_waited);
  EXPECT_FALSE(second_held_early);
}

TEST(Files, UserPathExpandsHomeAndMakesAbsolute) {
  const std::filesystem::path home = std::getenv("HOME");
  EXPECT_EQ(user_path("~/Pictures/me.jpg"), (home / "Pictures/me.jpg").lexically_normal());
  EXPECT_EQ(user_path("~"), home.lexically_normal());
  EXPECT_EQ(user_path("a/../b.jpg"), std::filesystem::current_path() / "b.jpg");
  EXPECT_EQ(user_path("/x/./y"), "/x/y");
  // A tilde followed by a name is not expanded; it stays a plain relative component under the
  // current folder.
  EXPECT_EQ(user_path("~no-such-user-here/x"),
            std::filesystem::current_path() / "~no-such-user-here/x");
}

}  // namespace
}  // namespace cinevola
