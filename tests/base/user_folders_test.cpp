/*
 * Tests how the videos and cache folders are found. One test parses a user-dirs file for its
 * XDG_VIDEOS_DIR entry. Another accepts an XDG base-folder variable only when it holds an absolute
 * path. A third reads both from a real home folder and environment. ScopedEnvironment sets
 * variables for one block and restores them when it ends, so that test can point HOME at a
 * temporary folder without changing the environment seen by other tests.
 */
#include "base/user_folders.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/files.hpp"
#include "temp_folder.hpp"

namespace cinevola {
namespace {

namespace fs = std::filesystem;

// Sets environment variables for the life of the object, then puts back what was there.
class ScopedEnvironment {
 public:
  // A null value means the variable is unset for the object's life.
  explicit ScopedEnvironment(std::vector<std::pair<std::string, const char*>> values) {
    for (const auto& [name, value] : values) {
      const char* previous = std::getenv(name.c_str());
      // The earlier value is copied into a string because the pointer getenv returns may not
      // survive a later setenv.
      saved_.emplace_back(name, previous ? std::optional<std::string>(previous) : std::nullopt);
      if (value) {
        ::setenv(name.c_str(), value, 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  // Copying is disabled so that only one object restores the saved values.
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  // Each variable's name with its value before the change, where nullopt means it was unset.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(UserFolders, VideosFolderOfAUserDirsFile) {
  const fs::path home = "/home/ann";
  struct Case {
    const char* text;
    std::optional<fs::path> folder;
  };
  // The cases show the parsing rules. Spaces around the name and the = are allowed, and escaped
  // quotes are unescaped. "$HOME/" gives home itself. A later valid entry overrides an earlier
  // one, but a relative value does not replace a valid one. Commented lines, unquoted values,
  // $HOMEWORK and the name XDG_VIDEOS_DIRS all give nothing.
  const Case cases[] = {
      {"XDG_VIDEOS_DIR=\"$HOME/Vidéos\"\n", home / "Vidéos"},
      {"# written by xdg-user-dirs-update\nXDG_MUSIC_DIR=\"$HOME/Musique\"\n"
       "XDG_VIDEOS_DIR=\"$HOME/Vidéos\"",
       home / "Vidéos"},
      {"  XDG_VIDEOS_DIR = \"/media/films\"\n", fs::path("/media/films")},
      {"XDG_VIDEOS_DIR=\"$HOME/My \\\"Films\\\"\"\n", home / "My \"Films\""},
      {"XDG_VIDEOS_DIR=\"$HOME/\"\n", home},
      {"XDG_VIDEOS_DIR=\"$HOME/Videos\"\nXDG_VIDEOS_DIR=\"$HOME/Clips\"\n", home / "Clips"},
      {"XDG_VIDEOS_DIR=\"$HOME/Clips\"\nXDG_VIDEOS_DIR=\"Films\"\n", home / "Clips"},
      {"#XDG_VIDEOS_DIR=\"$HOME/Clips\"\n", std::nullopt},
      {"XDG_VIDEOS_DIR=\"Films\"\n", std::nullopt},
      {"XDG_VIDEOS_DIR=\"$HOMEWORK/Films\"\n", std::nullopt},
      {"XDG_VIDEOS_DIR=$HOME/Films\n", std::nullopt},
      {"XDG_VIDEOS_DIRS=\"$HOME/Films\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(videos_folder_in_user_dirs(test.text, home), test.folder) << test.text;
  }
}

TEST(UserFolders, BaseFolderVariablesMustBeAbsolute) {
  const fs::path fallback = "/home/ann/.cache";
  EXPECT_EQ(xdg_base_folder(nullptr, fallback), fallback);
  EXPECT_EQ(xdg_base_folder("", fallback), fallback);
  // A relative path such as "cache" is rejected like an empty or missing value.
  EXPECT_EQ(xdg_base_folder("cache", fallback), fallback);
  EXPECT_EQ(xdg_base_folder("/var/cache/ann", fallback), fs::path("/var/cache/ann"));
}

TEST(UserFolders, TheDesktopsFoldersComeFromTheEnvironment) {
  TempFolder home;
  {
    // With XDG_CONFIG_HOME unset, the user-dirs file is looked for under HOME/.config. With
    // XDG_CACHE_HOME unset, the cache folder falls back to HOME/.cache.
    const ScopedEnvironment environment(
        {{"HOME", home.path().c_str()}, {"XDG_CONFIG_HOME", nullptr}, {"XDG_CACHE_HOME", nullptr}});
    EXPECT_EQ(xdg_videos_folder(), home.path() / "Videos") << "no user-dirs.dirs";
    EXPECT_EQ(user_cache_folder(), home.path() / ".cache");
    fs::create_directories(home.path() / ".config");
    // Writing the file within the same environment shows the videos folder is read from it on each
    // call.
    write_file_atomic(home.path() / ".config" / "user-dirs.dirs",
                      "XDG_VIDEOS_DIR=\"$HOME/Vidéos\"\n");
    EXPECT_EQ(xdg_videos_folder(), home.path() / "Vidéos");
  }
  // Second half: XDG_CONFIG_HOME points elsewhere, and the file there names only a desktop folder.
  const fs::path config = home.path() / "elsewhere";
  fs::create_directories(config);
  write_file_atomic(config / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
  // This environment lasts to the end of the test, so HOME is restored only after the last check.
  const ScopedEnvironment environment({{"HOME", home.path().c_str()},
                                       {"XDG_CONFIG_HOME", config.c_str()},
                                       {"XDG_CACHE_HOME", "/var/cache/ann"}});
  // A user-dirs file without a videos entry still falls back to HOME/Videos.
  EXPECT_EQ(xdg_videos_folder(), home.path() / "Videos") << "a file that names no videos folder";
  EXPECT_EQ(user_cache_folder(), fs::path("/var/cache/ann"));
}

}  // namespace
}  // namespace cinevola
