/*
 * Tests ModelStore against a live loopback server. Each fixture test gets a fresh temporary folder
 * and server and builds stores over a two-entry table, large and small, whose URLs point at that
 * server. The tests cover a first download followed by reuse of the verified copy, redownload of
 * damaged copies, refusal of bytes whose digest differs, failure messages, cleanup of stale part
 * files, a download killed by a signal in a helper process, and mirrors. The plain tests check the
 * free functions: which URLs are allowed, where the models folder goes, the real model table, and
 * the mirror read from the environment.
 */
#include "models/model_store.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <map>
#include <set>
#include <thread>

#include "base/failure.hpp"
#include "base/files.hpp"
#include "base/process.hpp"
#include "engine_failure.hpp"
#include "loopback_http_server.hpp"
#include "models/http_fetch.hpp"
#include "temp_folder.hpp"

namespace cinevola {
namespace {

using std::chrono::seconds;

// 2.5 MiB and a little more, so that the download spans several whole blocks and a partial one.
std::string large_model() {
  // 2,621,563 bytes: two whole MiB, half a MiB and 123 bytes more.
  std::string bytes(2 * 1048576 + 524288 + 123, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Deterministic content; the i / 4096 term shifts each 4096-byte stretch by one, so stretches
    // at different offsets differ.
    bytes[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
  }
  return bytes;
}
const std::string LARGE = large_model();
// The digest of LARGE; any change to large_model must change this value too.
const std::string LARGE_SHA256 = "d94de33574a00cde447f58c6a99b76a9ca1d317ddac82559ee97fdea9f6900c3";
const std::string SMALL = "name,display_name\r\n0,\"Speech, talk\"\r\n";
// The digest of SMALL; it must change whenever SMALL does.
const std::string SMALL_SHA256 = "6f3a2dc3ea691769e335c3c6c4589a360bd1c1b3c6af27a610abbf45155421cd";

// The helper binary is taken from the tests folder beside CINEVOLA_BIN_DIR;
// AStoppedDownloadLeavesNoPartFile runs it as a child process.
const std::filesystem::path DOWNLOAD_HELPER =
    std::filesystem::path(CINEVOLA_BIN_DIR).parent_path() / "tests" / "model_download_helper";

// Every download failure message starts with this text and ends with CHECK_THE_CONNECTION; the
// cause between them is checked with find.
const std::string COULD_NOT_DOWNLOAD_LARGE = "Could not download model large.onnx (";
const std::string CHECK_THE_CONNECTION =
    "); check the connection or disable the feature in the config";

// An absent folder gives an empty set, so checks that nothing was left behind pass whether or not
// the store made the folder. Only direct entries are listed.
std::set<std::string> file_names(const std::filesystem::path& folder) {
  std::set<std::string> names;
  if (!std::filesystem::is_directory(folder)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class ModelStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path models() const { return folder_.path() / "models"; }
  std::filesystem::path large_target() const { return models() / "large.onnx"; }

  // Both entries live under /files/ of base_url, and their sizes are the real sizes of LARGE and
  // SMALL.
  std::vector<ModelFile> table(const std::string& base_url) const {
    return {{"large", "large.onnx", base_url + "/files/large.onnx", LARGE_SHA256, LARGE.size()},
            {"small", "small.csv", base_url + "/files/small.csv", SMALL_SHA256, SMALL.size()}};
  }
  // Each call builds a new store over the same folder, so a test can check what a new store makes
  // of files left by an earlier one.
  ModelStore store(std::optional<std::string> mirror = std::nullopt) const {
    return ModelStore(models(), table(server_.url()), std::move(mirror), seconds(1));
  }
  void place_target(const std::string& bytes) const {
    std::filesystem::create_directories(models());
    // Writes the target directly, with no download, to stand for a copy left on disk before the
    // store runs.
    write_file_atomic(large_target(), bytes);
  }

  TempFolder folder_;
  // Declared after folder_, so it is destroyed first and its thread stops before the folder is
  // removed.
  LoopbackHttpServer server_;
};

TEST_F(ModelStoreTest, DownloadsAMissingModelOnceAndThenUsesTheVerifiedCopy) {
  server_.answer("/files/large.onnx", {200, LARGE});
  server_.answer("/files/small.csv", {200, SMALL});
  const ModelStore models_store = store();

  testing::internal::CaptureStdout();
  EXPECT_EQ(models_store.model_path("large"), large_target());
  EXPECT_EQ(models_store.model_path("small"), models() / "small.csv");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Downloading model large.onnx (first use only)\n"
            "Downloading model small.csv (first use only)\n");
  EXPECT_EQ(read_file(large_target()), LARGE);
  EXPECT_EQ(read_file(models() / "small.csv"), SMALL);
  EXPECT_EQ(file_names(models()), (std::set<std::string>{"large.onnx", "small.csv"}));

  // An unchanged write time together with one request per file shows the second lookup neither
  // fetched nor rewrote the verified copy.
  const auto modified = std::filesystem::last_write_time(large_target());
  testing::internal::CaptureStdout();
  EXPECT_EQ(models_store.model_path("large"), large_target());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(server_.requests(),
            (std::vector<std::string>{"/files/large.onnx", "/files/small.csv"}));
  EXPECT_EQ(std::filesystem::last_write_time(large_target()), modified);
}

TEST_F(ModelStoreTest, ADamagedModelIsDownloadedAgainAndReplaced) {
  server_.answer("/files/large.onnx", {200, LARGE});
  // The file is too short, empty, or one byte too long; each must be caught even though the file
  // exists, hence three requests in all.
  for (const std::string& damaged : {LARGE.substr(0, 1048576), std::string(), LARGE + "x"}) {
    place_target(damaged);
    testing::internal::CaptureStdout();
    EXPECT_EQ(store().model_path("large"), large_target());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Downloading model large.onnx (first use only)\n");
    EXPECT_EQ(read_file(large_target()), LARGE);
    EXPECT_EQ(file_names(models()), std::set<std::string>{"large.onnx"});
  }
  EXPECT_EQ(server_.requests().size(), 3U);
}

TEST_F(ModelStoreTest, AnotherFileIsRefusedAndTheOldTargetStaysUntouched) {
  std::string altered = LARGE;
  // Flipping one bit keeps the size, so only the digest can reveal the change.
  altered[1048576] ^= 1;
  const std::string truncated = LARGE.substr(0, 1000);
  // A server that never ends its answer fills no disk: it is cut off past the model's size.
  for (const HttpReply& served :
       {HttpReply(200, altered), HttpReply(200, LARGE + "and more"), HttpReply(200, SMALL),
        HttpReply(200, LARGE, HttpReply::Ending::ENDLESS)}) {
    // Each bad body is tried with no target and with a truncated one; a refused download must
    // leave an existing file as it was and no part file.
    for (const bool target_present : {false, true}) {
      server_.answer("/files/large.onnx", served);
      if (target_present) place_target(truncated);
      testing::internal::CaptureStdout();
      std::string message;
      EXPECT_EQ(failure_of([&] { store().model_path("large"); }, &message),
                FailureCode::MODEL_UNAVAILABLE);
      // The captured output is only collected to end capturing; its text is not checked here.
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(message, "Downloaded model large.onnx failed its checksum");
      if (target_present) {
        EXPECT_EQ(read_file(large_target()), truncated);
        EXPECT_EQ(file_names(models()), std::set<std::string>{"large.onnx"});
      } else {
        EXPECT_EQ(file_names(models()), std::set<std::string>{});
      }
      // Starts the next case with no models folder.
      std::filesystem::remove_all(models());
    }
  }
}

TEST_F(ModelStoreTest, AFailedDownloadSaysWhyAndLeavesNothingBehind) {
  std::string refusing_url;
  {
    // The server is destroyed at the end of this block, so refusing_url names a port where nothing
    // listens.
    const LoopbackHttpServer stopped;
    refusing_url = stopped.url();
  }
  // The redirect target serves LARGE, yet the download fails because the redirect leads to plain
  // http.
  HttpReply redirect(302);
  redirect.headers = {{"Location", server_.url() + "/files/moved.onnx"}};
  server_.answer("/files/moved.onnx", {200, LARGE});
  struct Case {
    std::string base_url;
    HttpReply reply;
    std::string error;
  };
  const std::vector<Case> cases = {
      {refusing_url, {}, "Couldn't connect to server"},
      {"", {404, "gone"}, "HTTP 404"},
      {"", {500, "broken"}, "HTTP 500"},
      {"", {200, LARGE, HttpReply::Ending::CLOSED_MID_BODY}, "transfer closed with"},
      {"", {200, LARGE, HttpReply::Ending::STALLED}, "Operation too slow"},
      // Redirects lead to https only, on this computer too.
      {"", redirect, "Protocol \"http\" not supported"},
  };
  for (const Case& test : cases) {
    server_.answer("/files/large.onnx", test.reply);
    // An empty base_url stands for the live fixture server.
    const std::string base_url = test.base_url.empty() ? server_.url() : test.base_url;
    const ModelStore models_store(models(), table(base_url), std::nullopt, seconds(1));
    testing::internal::CaptureStdout();
    std::string message;
    EXPECT_EQ(failure_of([&] { models_store.model_path("large"); }, &message),
              FailureCode::MODEL_UNAVAILABLE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Downloading model large.onnx (first use only)\n");
    EXPECT_TRUE(message.starts_with(COULD_NOT_DOWNLOAD_LARGE)) << message;
    EXPECT_TRUE(message.ends_with(CHECK_THE_CONNECTION)) << message;
    EXPECT_NE(message.find(test.error), std::string::npos) << message;
    EXPECT_EQ(file_names(models()), std::set<std::string>{}) << message;
  }
}

TEST_F(ModelStoreTest, AFolderThatCannotBeMadeIsADownloadFailure) {
  // A file takes the folder's place, so the download fails before any request reaches the server.
  write_file_atomic(models(), "a file where the folder belongs");
  std::string message;
  EXPECT_EQ(failure_of([&] { store().model_path("large"); }, &message),
            FailureCode::MODEL_UNAVAILABLE);
  EXPECT_TRUE(message.starts_with(COULD_NOT_DOWNLOAD_LARGE)) << message;
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ModelStoreTest, PartFilesOfKilledDownloadsAreRemovedOnTheNextDownload) {
  server_.answer("/files/large.onnx", {200, LARGE});
  // 2147483647 is above every process id; process 1 always runs.
  const std::set<std::string> kept = {"large.onnx.1-0.part", "large.onnx.notes.part",
                                      "small.csv.2147483647-0.part"};
  // Kept: a part of process 1, which always runs, a name without a process number, and a part of
  // another model. Only the large.onnx part of a process that cannot exist is removed.
  std::filesystem::create_directories(models());
  for (const std::string& name : kept) write_file_atomic(models() / name, "kept");
  write_file_atomic(models() / "large.onnx.2147483647-3.part", "abandoned");

  testing::internal::CaptureStdout();
  store().model_path("large");
  testing::internal::GetCapturedStdout();
  std::set<std::string> expected = kept;
  expected.insert("large.onnx");
  EXPECT_EQ(file_names(models()), expected);
}

TEST_F(ModelStoreTest, AStoppedDownloadLeavesNoPartFile) {
  // The stalled reply keeps the helper downloading, so its part file exists when SIGINT arrives.
  server_.answer("/model.onnx", {200, LARGE, HttpReply::Ending::STALLED});
  ProcessOptions spec;
  spec.arguments = {DOWNLOAD_HELPER.string(), models().string(), server_.url() + "/model.onnx"};
  spec.stdout_mode = OutputMode::capture;
  spec.stderr_mode = OutputMode::capture;
  ChildProcess download(spec);
  const auto part_file_made = [&] {
    for (const std::string& name : file_names(models())) {
      if (name.ends_with(".part")) return true;
    }
    return false;
  };
  // Polls every 10 ms for up to 10 seconds until the helper has made its part file.
  const auto give_up = std::chrono::steady_clock::now() + seconds(10);
  while (!part_file_made() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(part_file_made());
  ::kill(download.pid(), SIGINT);
  const ProcessResult ended = download.wait();
  // 128 + SIGINT is 130 on Linux, the usual status of a program ended by SIGINT.
  EXPECT_EQ(ended.exit_status, 128 + SIGINT) << ended.error_output;
  EXPECT_EQ(file_names(models()), std::set<std::string>{});
}

TEST_F(ModelStoreTest, AMirrorServesTheFilesUnderTheirNamesAndIsCheckedAlike) {
  server_.answer("/mirror/large.onnx", {200, LARGE});
  // With or without a final slash, the mirror maps to the same path; the two recorded requests
  // show no doubled slash.
  for (const std::string& mirror : {server_.url() + "/mirror", server_.url() + "/mirror/"}) {
    std::filesystem::remove_all(models());
    testing::internal::CaptureStdout();
    EXPECT_EQ(read_file(store(mirror).model_path("large")), LARGE);
    testing::internal::GetCapturedStdout();
  }
  EXPECT_EQ(server_.requests(),
            (std::vector<std::string>{"/mirror/large.onnx", "/mirror/large.onnx"}));

  // The mirror's bytes are checked against the digest in the table, so a wrong file from a mirror
  // is refused as well.
  server_.answer("/mirror/small.csv", {200, "another file,\r\n"});
  testing::internal::CaptureStdout();
  std::string message;
  EXPECT_EQ(failure_of([&] { store(server_.url() + "/mirror").model_path("small"); }, &message),
            FailureCode::MODEL_UNAVAILABLE);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(message, "Downloaded model small.csv failed its checksum");
}

TEST(ModelSources, OnlyHttpsOrPlainHttpToThisComputerIsFetched) {
  struct Case {
    std::string url;
    bool allowed;
  };
  // The refused cases cover a loopback address hidden as user info, a host name that only begins
  // with localhost, another 127 address, and other schemes. Scheme and host compare
  // case-insensitively.
  for (const Case& test : std::vector<Case>{
           {"https://huggingface.co/models/", true},
           {"HTTPS://mirror.example.org:8443/models", true},
           {"http://127.0.0.1:8080/models/", true},
           {"http://[::1]:8080/", true},
           {"http://LocalHost/models", true},
           {"http://example.com/models/", false},
           {"http://127.0.0.1@example.com/", false},
           {"http://localhost.example.com/", false},
           {"http://127.0.0.2/", false},
           {"ftp://127.0.0.1/models/", false},
           {"file:///srv/models/", false},
           {"models/", false},
           {"", false},
       }) {
    EXPECT_EQ(secure_or_loopback(test.url), test.allowed) << test.url;
  }
}

TEST(ModelSources, AMirrorOverPlainHttpToAnotherComputerIsRefused) {
  TempFolder folder;
  std::string message;
  EXPECT_EQ(
      failure_of(
          [&] { ModelStore(folder.path(), model_table(), "http://mirror.example.org/models/"); },
          &message),
      FailureCode::MODEL_UNAVAILABLE);
  EXPECT_NE(message.find("The model mirror is refused"), std::string::npos) << message;

  // The program's own store takes its mirror from the environment.
  const std::optional<std::string> previous = model_mirror_from_environment();
  ::setenv(MODEL_MIRROR_VARIABLE, "http://mirror.example.org/models/", 1);
  // model_path with no store takes its mirror from the variable; failure_of catches the failure,
  // so the restore below always runs.
  EXPECT_EQ(failure_of([] { model_path("yunet"); }, &message), FailureCode::MODEL_UNAVAILABLE);
  if (previous) {
    ::setenv(MODEL_MIRROR_VARIABLE, previous->c_str(), 1);
  } else {
    ::unsetenv(MODEL_MIRROR_VARIABLE);
  }
  EXPECT_NE(message.find("The model mirror is refused"), std::string::npos) << message;
}

// An installed copy, or a build tree in a folder the user cannot write, keeps its models in the
// user's cache.
TEST(ModelSources, TheModelsFolderIsBesideAWritableBuildTreeElseInTheCache) {
  const std::filesystem::path program = "/work/build/bin";
  const std::filesystem::path cache = "/home/ann/.cache";
  // A writable build tree keeps its models beside the program; an unwritable build tree or an
  // installed copy uses cinevola/models in the cache.
  EXPECT_EQ(models_folder_for(ProgramLayout::BUILD_TREE, program, true, cache), program / "models");
  EXPECT_EQ(models_folder_for(ProgramLayout::BUILD_TREE, program, false, cache),
            cache / "cinevola" / "models");
  EXPECT_EQ(models_folder_for(ProgramLayout::INSTALLED, "/usr/bin", true, cache),
            cache / "cinevola" / "models");
}

TEST(ModelSources, AnUnknownModelNameIsAProgrammingError) {
  TempFolder folder;
  const ModelStore store(folder.path() / "models", model_table());
  // An unknown name throws logic_error, not EngineFailure, and creates no folder.
  EXPECT_THROW(store.model_path("clip"), std::logic_error);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "models"));
}

TEST(ModelSources, TheTableNamesTheSevenModelsWithPinnedDigests) {
  std::map<std::string, std::string> files;
  for (const ModelFile& model : model_table()) {
    files[model.name] = model.file_name;
    // Each digest must be 64 lowercase hex digits, each URL https, and the URL's extension must
    // match the file name's.
    EXPECT_EQ(model.sha256.size(), 64U) << model.name;
    EXPECT_EQ(model.sha256.find_first_not_of("0123456789abcdef"), std::string::npos) << model.name;
    EXPECT_TRUE(model.url.starts_with("https://")) << model.name;
    EXPECT_EQ(std::filesystem::path(model.url).extension(),
              std::filesystem::path(model.file_name).extension())
        << model.name;
  }
  // The table must hold exactly these seven names, each with its file name.
  EXPECT_EQ(files, (std::map<std::string, std::string>{
                       {"yunet", "face_detection_yunet_2023mar.onnx"},
                       {"sface", "face_recognition_sface_2021dec.onnx"},
                       {"clip_vision", "clip_vit_b32_vision_q.onnx"},
                       {"clip_text", "clip_vit_b32_text_q.onnx"},
                       {"clip_tokenizer", "clip_vit_b32_tokenizer.json"},
                       {"yamnet", "yamnet.onnx"},
                       {"yamnet_classes", "yamnet_class_map.csv"},
                   }));
}

}  // namespace
}  // namespace cinevola
