#include "base/data_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/files.hpp"
#include "temp_folder.hpp"

namespace cinevola {
namespace {

namespace fs = std::filesystem;

// Every executable finds the data and the main executable, in a build tree and installed,
// whether it is the main executable in bin/ or a stage tool in lib/cinevola/.
TEST(ProgramFolders, FoundFromEveryExecutablesFolderInBothLayouts) {
  TempFolder root;
  const fs::path build = root.path() / "build" / "bin";
  fs::create_directories(build / "parameters");
  const fs::path prefix = root.path() / "usr";
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "lib" / "cinevola");
  fs::create_directories(prefix / "share" / "cinevola" / "parameters");
  // Executables with data neither beside them nor installed (the tests', a stray copy) keep
  // to the build tree's rule.
  const fs::path stray = root.path() / "opt" / "bin";
  fs::create_directories(stray);
  write_file_atomic(stray / "parameters", "");

  struct Case {
    fs::path executable_folder;
    ProgramLayout layout;
    fs::path data;
    fs::path main_executable;
  };
  const Case cases[] = {
      {build, ProgramLayout::BUILD_TREE, build, build / "cinevola"},
      {build.string() + "/", ProgramLayout::BUILD_TREE, build, build / "cinevola"},
      {prefix / "bin", ProgramLayout::INSTALLED, prefix / "share/cinevola",
       prefix / "bin/cinevola"},
      {prefix / "lib/cinevola", ProgramLayout::INSTALLED, prefix / "share/cinevola",
       prefix / "bin/cinevola"},
      {prefix / "lib/cinevola/", ProgramLayout::INSTALLED, prefix / "share/cinevola",
       prefix / "bin/cinevola"},
      {stray, ProgramLayout::BUILD_TREE, stray, stray / "cinevola"},
  };
  for (const Case& test : cases) {
    const ProgramFolders folders = program_folders(test.executable_folder);
    EXPECT_EQ(folders.layout, test.layout) << test.executable_folder;
    EXPECT_EQ(folders.data, test.data) << test.executable_folder;
    EXPECT_EQ(folders.main_executable, test.main_executable) << test.executable_folder;
  }
}

// What the build copies beside the executables is what makes their folder a build tree.
TEST(ProgramFolders, TheBuildsProgramFolderIsABuildTree) {
  const ProgramFolders folders = program_folders(CINEVOLA_BIN_DIR);
  EXPECT_EQ(folders.layout, ProgramLayout::BUILD_TREE);
  EXPECT_TRUE(fs::is_regular_file(folders.data / "promo_config.json"));
}

}  // namespace
}  // namespace cinevola
