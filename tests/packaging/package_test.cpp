// The Debian package as a user gets it: built by CPack from this build folder, checked with
// Debian's own tools, unpacked into a root that is then made read-only, and run by a user with
// a fresh home on the sample footage. Nothing may be written under the root; the models go to
// the user's cache.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/program_identity.hpp"
#include "base/text.hpp"
#include "captured_run.hpp"
#include "models/loopback_http_server.hpp"
#include "temp_folder.hpp"

namespace cinevola {
namespace {

namespace fs = std::filesystem;

const fs::path BUILD_DIR = CINEVOLA_BUILD_DIR;
const fs::path TESTDATA = fs::path(CINEVOLA_BIN_DIR) / "testdata";
const std::string DESKTOP_NAME(DESKTOP_ID);
constexpr const char* YUNET_FILE = "face_detection_yunet_2023mar.onnx";
const fs::path YUNET_FIXTURE = fs::path(CINEVOLA_FIXTURES_DIR) / "models" / YUNET_FILE;
// The account a test run as root drops to, so that the read-only root holds for the program.
constexpr const char* UNPRIVILEGED_ID = "65534";

void expect_success(const ProcessResult& result, const std::string& what) {
  EXPECT_EQ(result.exit_status, 0) << what << ":\n" << result.output << result.error_output;
}

fs::path build_package(const fs::path& folder) {
  const ProcessResult built =
      run_captured({CINEVOLA_CPACK_COMMAND, "--config", (BUILD_DIR / "CPackConfig.cmake").string(),
                    "-B", folder.string()});
  expect_success(built, "cpack");
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".deb") return entry.path();
  }
  ADD_FAILURE() << "cpack made no .deb in " << folder;
  return {};
}

std::string package_field(const fs::path& package, const std::string& field) {
  const ProcessResult result = run_captured({"dpkg-deb", "--field", package.string(), field});
  expect_success(result, "dpkg-deb --field " + field);
  return std::string(trim(result.output));
}

// Width and height from a PNG file's header.
std::pair<int, int> png_size(const fs::path& file) {
  const std::string bytes = read_file(file);
  if (bytes.size() < 24 || !bytes.starts_with("\x89PNG")) return {0, 0};
  const auto number = [&](std::size_t at) {
    int value = 0;
    for (std::size_t i = at; i < at + 4; ++i)
      value = value * 256 + static_cast<unsigned char>(bytes[i]);
    return value;
  };
  return {number(16), number(20)};
}

void expect_debian_checks_pass(const fs::path& package, const fs::path& root) {
  expect_success(run_captured({"lintian", "--fail-on", "error", package.string()}), "lintian");
  const fs::path share = root / "usr/share";
  const ProcessResult desktop = run_captured(
      {"desktop-file-validate", (share / "applications" / (DESKTOP_NAME + ".desktop")).string()});
  expect_success(desktop, "desktop-file-validate");
  EXPECT_EQ(desktop.output, "");
  expect_success(run_captured({"appstreamcli", "validate", "--no-net",
                               (share / "metainfo" / (DESKTOP_NAME + ".metainfo.xml")).string()}),
                 "appstreamcli validate");

  const fs::path icons = share / "icons/hicolor";
  for (int size : {48, 128, 256}) {
    const std::string folder = std::to_string(size) + "x" + std::to_string(size);
    EXPECT_EQ(png_size(icons / folder / "apps" / (DESKTOP_NAME + ".png")),
              std::make_pair(size, size));
  }
  EXPECT_TRUE(fs::is_regular_file(icons / "scalable/apps" / (DESKTOP_NAME + ".svg")));
  EXPECT_TRUE(fs::is_regular_file(share / "man/man1/cinevola.1.gz"));

  EXPECT_NE(package_field(package, "Depends").find("ffmpeg"), std::string::npos);
  const ProcessResult version = run_captured({(root / "usr/bin/cinevola").string(), "--version"});
  EXPECT_EQ(version.output, "cinevola " + package_field(package, "Version") + "\n");
}

// Every executable finds ONNX Runtime's library relative to itself, never in the build tree.
void expect_relative_runpaths(const fs::path& root) {
  std::vector<fs::path> executables = {root / "usr/bin/cinevola"};
  for (const fs::directory_entry& entry : fs::directory_iterator(root / "usr/lib/cinevola")) {
    const bool library = entry.path().filename().string().find(".so") != std::string::npos;
    if (!library) executables.push_back(entry.path());
  }
  EXPECT_GT(executables.size(), 1u) << "the stage tools";
  for (const fs::path& executable : executables) {
    const ProcessResult dynamic = run_captured({"readelf", "--dynamic", executable.string()});
    const std::size_t runpath = dynamic.output.find("Library runpath: [");
    ASSERT_NE(runpath, std::string::npos) << executable;
    EXPECT_EQ(dynamic.output.substr(runpath + 18, 7), "$ORIGIN") << executable;
  }
}

// Path, kind, size and time of every entry below the folder, links not followed.
std::map<std::string, std::string> tree_listing(const fs::path& folder) {
  std::map<std::string, std::string> listing;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    const fs::file_status status = entry.symlink_status();
    std::string description = std::to_string(static_cast<int>(status.type()));
    if (fs::is_regular_file(status)) {
      description += " " + std::to_string(entry.file_size()) + " " +
                     std::to_string(entry.last_write_time().time_since_epoch().count());
    }
    listing[fs::relative(entry.path(), folder).string()] = description;
  }
  return listing;
}

// Gives the root back its write permission before its folder is removed.
struct WritableAgain {
  const fs::path& root;
  ~WritableAgain() { run_captured({"chmod", "-R", "u+w", root.string()}); }
};

// The engine of the unpacked package, run without --output from the home folder of a user whose
// home and XDG folders are fresh folders in `user`. As root it runs as an unprivileged account,
// so that the read-only root binds, on copies of the sample media that account can read
// wherever the build lies.
ProcessOptions installed_engine(const fs::path& root, const fs::path& user,
                                const std::string& mirror) {
  for (const char* folder : {"home", "cache", "config", "data", "state"}) {
    fs::create_directories(user / folder);
  }
  fs::path footage = TESTDATA / "Photos+Videos";
  fs::path track = TESTDATA / "music/Sunny Pulse.mp3";
  ProcessOptions spec;
  if (::geteuid() == 0) {
    fs::copy(footage, user / "footage", fs::copy_options::recursive);
    fs::copy_file(track, user / track.filename());
    footage = user / "footage";
    track = user / track.filename();
    const std::string account = std::string(UNPRIVILEGED_ID) + ":" + UNPRIVILEGED_ID;
    expect_success(run_captured({"chown", "-R", account, user.string()}), "chown");
    spec.arguments = {"setpriv", std::string("--reuid=") + UNPRIVILEGED_ID,
                      std::string("--regid=") + UNPRIVILEGED_ID, "--clear-groups"};
  }
  const std::vector<std::string> engine = {(root / "usr/bin/cinevola").string(),
                                           "--pipeline",
                                           "--input",
                                           footage.string(),
                                           "--music",
                                           track.string(),
                                           "--draft",
                                           "--minutes",
                                           "1"};
  spec.arguments.insert(spec.arguments.end(), engine.begin(), engine.end());
  spec.working_directory = user / "home";
  spec.environment = {{"HOME", (user / "home").string()},
                      {"XDG_CACHE_HOME", (user / "cache").string()},
                      {"XDG_CONFIG_HOME", (user / "config").string()},
                      {"XDG_DATA_HOME", (user / "data").string()},
                      {"XDG_STATE_HOME", (user / "state").string()},
                      {"CINEVOLA_MODEL_MIRROR", mirror}};
  spec.stdout_mode = OutputMode::capture;
  spec.stderr_mode = OutputMode::capture;
  return spec;
}

TEST(DebianPackageSlow, InstalledReadOnlyItMakesTheSampleFilmAndWritesOnlyForTheUser) {
  TempFolder packages;
  const fs::path package = build_package(packages.path());
  ASSERT_FALSE(package.empty());

  TempFolder root;
  fs::permissions(root.path(), fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
  expect_success(run_captured({"dpkg", "-x", package.string(), root.path().string()}), "dpkg -x");
  expect_debian_checks_pass(package, root.path());
  expect_relative_runpaths(root.path());

  // The package's font dependency, where installing it puts the file the program links to.
  const fs::path fonts = root.path() / "usr/share/fonts/truetype/dejavu";
  fs::create_directories(fonts);
  fs::copy_file(fs::path(CINEVOLA_BIN_DIR) / "fonts/DejaVuSans.ttf", fonts / "DejaVuSans.ttf");
  const WritableAgain restore{root.path()};
  expect_success(run_captured({"chmod", "-R", "a-w", root.path().string()}), "chmod");
  const std::map<std::string, std::string> installed = tree_listing(root.path());

  LoopbackHttpServer mirror;
  mirror.answer(std::string("/") + YUNET_FILE, HttpReply(200, read_file(YUNET_FIXTURE)));
  TempFolder user;
  const ProcessResult run = run_process(installed_engine(root.path(), user.path(), mirror.url()));

  expect_success(run, "the installed engine");
  std::error_code error;
  EXPECT_GT(fs::file_size(user.path() / "home/output/vacation_movie_draft.mp4", error), 0u)
      << error;
  EXPECT_EQ(tree_listing(root.path()), installed) << "something was written in the install root";
  EXPECT_NE(run.output.find(std::string("Downloading model ") + YUNET_FILE), std::string::npos);
  EXPECT_EQ(read_file(user.path() / "cache/cinevola/models" / YUNET_FILE),
            read_file(YUNET_FIXTURE));
}

}  // namespace
}  // namespace cinevola
