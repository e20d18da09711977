/*
 * Keeps a folder of model files whose SHA-256 digests match a table, and downloads any that is
 * missing or damaged. model_path looks the name up; when verified fails, it calls download.
 * download fetches from the table's URL or the mirror, streams the body through a PartFile, checks
 * its size and digest, and renames it over the target. Temporary names carry the writer's process
 * id, so remove_abandoned_parts can drop those of processes that are gone. The free functions
 * choose the folder and build a store per call.
 */
#include "models/model_store.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "base/failure.hpp"
#include "base/hashing.hpp"
#include "base/output.hpp"
#include "base/termination.hpp"
#include "base/unique_fd.hpp"
#include "base/user_folders.hpp"
#include "models/http_fetch.hpp"

namespace cinevola {
namespace {

// Revisions are pinned, so a location always serves the same file.
const std::vector<ModelFile> MODEL_TABLE = {
    {"yunet", "face_detection_yunet_2023mar.onnx",
     "https://github.com/opencv/opencv_zoo/raw/966be4cb6eefc2a4f586ed0581bf4bbaa2533070/models/"
     "face_detection_yunet/face_detection_yunet_2023mar.onnx",
     "8f2383e4dd3cfbb4553ea8718107fc0423210dc964f9f4280604804ed2552fa4", 232589},
    {"sface", "face_recognition_sface_2021dec.onnx",
     "https://github.com/opencv/opencv_zoo/raw/966be4cb6eefc2a4f586ed0581bf4bbaa2533070/models/"
     "face_recognition_sface/face_recognition_sface_2021dec.onnx",
     "0ba9fbfa01b5270c96627c4ef784da859931e02f04419c829e83484087c34e79", 38696353},
    {"clip_vision", "clip_vit_b32_vision_q.onnx",
     "https://huggingface.co/Xenova/clip-vit-base-patch32/resolve/"
     "d15189d7028b43f1d3e65039190477f6af591c2a/onnx/vision_model_quantized.onnx",
     "583fd1110a514667812fee7d684952aaf82a99b959760c8d7dca7e0ab9839299", 89117001},
    {"clip_text", "clip_vit_b32_text_q.onnx",
     "https://huggingface.co/Xenova/clip-vit-base-patch32/resolve/"
     "d15189d7028b43f1d3e65039190477f6af591c2a/onnx/text_model_quantized.onnx",
     "73baab855d406190da9faa498cfedf65f15cf309f4cc7385b7b032e6d08e5c3a", 64504507},
    {"clip_tokenizer", "clip_vit_b32_tokenizer.json",
     "https://huggingface.co/Xenova/clip-vit-base-patch32/resolve/"
     "d15189d7028b43f1d3e65039190477f6af591c2a/tokenizer.json",
     "f7f3b7af117d467b58374797691a6438d3e6b9e9cef800dfd5dced7f697a90cd", 2224119},
    {"yamnet", "yamnet.onnx",
     "https://huggingface.co/zeropointnine/yamnet-onnx/resolve/"
     "ac2ca3bd45d12ec1f19f1144205ea529b4e9dedf/yamnet.onnx",
     "1510041dce24a2e9e84ec546807ac408ae496da6d1ed41bc3ccba649623f8e19", 16093603},
    {"yamnet_classes", "yamnet_class_map.csv",
     "https://raw.githubusercontent.com/tensorflow/models/"
     "d318246cb23c77a401624f85a7607fba964769c1/research/audioset/yamnet/yamnet_class_map.csv",
     "cdf24d193e196d9e95912a2667051ae203e92a2ba09449218ccb40ef787c6df2", 14096},
};

constexpr std::string_view PART_ENDING = ".part";

// Raises a filesystem error that carries errno as a generic error code, so the message names the
// cause.
[[noreturn]] void throw_file_error(const std::string& what, const std::filesystem::path& path,
                                   int error_number) {
  throw std::filesystem::filesystem_error(what, path,
                                          std::error_code(error_number, std::generic_category()));
}

EngineFailure failed_checksum(const ModelFile& model) {
  return EngineFailure(FailureCode::MODEL_UNAVAILABLE,
                       fmt::format("Downloaded model {} failed its checksum", model.file_name));
}

// A missing file, a folder, a digest mismatch or a filesystem error while hashing all count as
// unverified, which leads to a new download.
bool verified(const std::filesystem::path& target, const std::string& sha256) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(target, error)) return false;
  try {
    return sha256_file_hex(target) == sha256;
  } catch (const std::filesystem::filesystem_error&) {
    return false;
  }
}

// Signal 0 only probes. Success or EPERM (the process exists but belongs to another user) both
// mean it runs; errno is read only when kill failed.
bool process_runs(pid_t pid) {
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

// The process that writes "FILE.PID-N.part", when the name is one of ours.
std::optional<pid_t> part_writer(const std::string& name, const std::string& file_name) {
  // Example: for yamnet.onnx, the name yamnet.onnx.4321-0.part gives the middle 4321-0, which
  // parses as 4321 and stops at the dash. No digits, an id of zero or less, or digits not followed
  // by a dash all mean the name is not ours.
  if (!name.starts_with(file_name + ".") || !name.ends_with(PART_ENDING)) return std::nullopt;
  const std::string_view middle = std::string_view(name).substr(
      file_name.size() + 1, name.size() - file_name.size() - 1 - PART_ENDING.size());
  pid_t pid = 0;
  const auto [end, parsed] = std::from_chars(middle.data(), middle.data() + middle.size(), pid);
  if (parsed != std::errc() || pid <= 0 || end == middle.data() + middle.size() || *end != '-') {
    return std::nullopt;
  }
  return pid;
}

// Temporary files of downloads whose process was killed outright.
void remove_abandoned_parts(const std::filesystem::path& folder, const std::string& file_name) {
  std::error_code error;
  // An unreadable folder yields no entries and a failed removal is ignored. Parts of running
  // processes stay, as they may be downloads in progress.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::optional<pid_t> pid = part_writer(entry.path().filename().string(), file_name);
    if (pid && !process_runs(*pid)) std::filesystem::remove(entry.path(), error);
  }
}

std::filesystem::path part_path(const std::filesystem::path& folder, const std::string& file_name) {
  // The process id plus a counter shared by all threads gives each download its own name, even for
  // two downloads of one model in one process.
  static std::atomic<unsigned> counter{0};
  return folder / fmt::format("{}.{}-{}{}", file_name, ::getpid(), counter++, PART_ENDING);
}

// A download's temporary file beside its target, written in whole blocks and removed unless it
// has been moved into place.
class PartFile {
 public:
  PartFile(const std::filesystem::path& folder, const std::string& file_name)
      : name_(part_path(folder, file_name)), block_(FILE_BLOCK_BYTES) {
    // A file under this name is left by an earlier process of the same id, which has ended.
    ::unlink(path().c_str());
    // O_EXCL fails rather than open a file someone else created meanwhile; O_CLOEXEC keeps the
    // descriptor out of child processes.
    file_ = UniqueFd(::open(path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (file_.get() < 0) throw_file_error("cannot create file", path(), errno);
  }

  // received_ counts the bytes handed in, whether written or still buffered, for download's size
  // guard. With 3 bytes free and 10 arriving, 3 complete the block, which is then written, and 7
  // start the next.
  void append(std::string_view bytes) {
    received_ += bytes.size();
    while (!bytes.empty()) {
      const std::size_t count = std::min(bytes.size(), block_.size() - filled_);
      std::copy_n(bytes.data(), count, block_.data() + filled_);
      filled_ += count;
      bytes.remove_prefix(count);
      if (filled_ == block_.size()) write_block();
    }
  }

  // Writes what is left and makes the content durable before it is moved into place.
  void finish() {
    // The partial last block goes out, then fsync forces it to disk, so the file renamed
    // afterwards keeps its content through a crash.
    write_block();
    if (::fsync(file_.get()) != 0) throw_file_error("cannot write file", path(), errno);
    // release hands over the descriptor so UniqueFd does not close it a second time; close is
    // checked because a deferred write error can show up there.
    if (::close(file_.release()) != 0) throw_file_error("cannot write file", path(), errno);
  }

  const std::filesystem::path& path() const { return name_.path(); }
  std::uint64_t received() const { return received_; }

 private:
  // Loops because write may store fewer bytes than asked or be interrupted; filled_ resets only
  // once all of them are out.
  void write_block() {
    std::size_t written = 0;
    while (written < filled_) {
      const ssize_t count = ::write(file_.get(), block_.data() + written, filled_ - written);
      if (count < 0) {
        if (errno == EINTR) continue;
        throw_file_error("cannot write file", path(), errno);
      }
      written += static_cast<std::size_t>(count);
    }
    filled_ = 0;
  }

  TemporaryFile name_;
  UniqueFd file_;
  std::vector<char> block_;
  std::size_t filled_ = 0;
  std::uint64_t received_ = 0;
};

}  // namespace

const std::vector<ModelFile>& model_table() {
  return MODEL_TABLE;
}

std::optional<std::string> model_mirror_from_environment() {
  const char* mirror = std::getenv(MODEL_MIRROR_VARIABLE);
  if (mirror == nullptr || *mirror == '\0') return std::nullopt;
  return std::string(mirror);
}

ModelStore::ModelStore(std::filesystem::path folder, std::vector<ModelFile> table,
                       std::optional<std::string> mirror, std::chrono::seconds timeout)
    : folder_(std::move(folder)),
      table_(std::move(table)),
      mirror_(std::move(mirror)),
      timeout_(timeout) {
  // Checked here so that a refused mirror fails when the store is made, before anything is
  // fetched.
  if (mirror_ && !secure_or_loopback(*mirror_)) {
    throw EngineFailure(
        FailureCode::MODEL_UNAVAILABLE,
        fmt::format("The model mirror is refused: it must be an https URL, or plain http to this "
                    "computer (127.0.0.1, ::1 or localhost); check {}",
                    MODEL_MIRROR_VARIABLE));
  }
}

std::filesystem::path ModelStore::model_path(std::string_view name) const {
  const ModelFile& wanted = model(name);
  const std::filesystem::path target = folder_ / wanted.file_name;
  // Every call hashes the stored file in full; on a mismatch, the download's rename replaces the
  // damaged copy.
  if (!verified(target, wanted.sha256)) download(wanted, target);
  return target;
}

const ModelFile& ModelStore::model(std::string_view name) const {
  const auto found = std::ranges::find(table_, name, &ModelFile::name);
  if (found == table_.end()) throw std::logic_error(fmt::format("Unknown model name '{}'", name));
  return *found;
}

std::string ModelStore::source(const ModelFile& model) const {
  if (!mirror_) return model.url;
  // Exactly one slash joins them: a mirror ending in /models or in /models/ both give
  // /models/yamnet.onnx.
  return mirror_->ends_with('/') ? *mirror_ + model.file_name : *mirror_ + "/" + model.file_name;
}

void ModelStore::download(const ModelFile& model, const std::filesystem::path& target) const {
  try {
    std::filesystem::create_directories(folder_);
    print_line(fmt::format("Downloading model {} (first use only)", model.file_name));
    remove_abandoned_parts(folder_, model.file_name);
    PartFile part(folder_, model.file_name);
    // With sface's 38696353 bytes, a piece that brings the total to 38696354 ends the transfer,
    // and the exception leaves fetch_url unchanged.
    fetch_url(source(model), timeout_, [&](std::string_view bytes) {
      // Anything longer than the model is another file; it never fills the disk.
      if (part.received() + bytes.size() > model.bytes) throw failed_checksum(model);
      part.append(bytes);
    });
    part.finish();
    // A body shorter than the table's size fails here, because its digest cannot match.
    if (sha256_file_hex(part.path()) != model.sha256) throw failed_checksum(model);
    // The part sits in the target's folder, so one rename puts the verified file in place of any
    // old one.
    std::filesystem::rename(part.path(), target);
  } catch (const EngineFailure&) {
    // Unwinding out of the try block destroys part, removing its file, before any handler runs.
    // Other exceptions, such as FetchError, become model_unavailable with their own text.
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    throw EngineFailure(FailureCode::MODEL_UNAVAILABLE,
                        fmt::format("Could not download model {} ({}); check the connection or "
                                    "disable the feature in the config",
                                    model.file_name, error.what()));
  }
}

std::filesystem::path models_folder_for(ProgramLayout layout,
                                        const std::filesystem::path& program_folder,
                                        bool program_folder_writable,
                                        const std::filesystem::path& user_cache) {
  // Every case except a writable build tree uses the user's cache.
  if (layout == ProgramLayout::BUILD_TREE && program_folder_writable) {
    return program_folder / "models";
  }
  return user_cache / "cinevola" / "models";
}

std::filesystem::path models_folder() {
  return models_folder_for(this_program().layout, program_folder(),
                           ::access(program_folder().c_str(), W_OK) == 0, user_cache_folder());
}

std::filesystem::path model_path(std::string_view name) {
  // Builds a fresh store on each call, reading the mirror variable anew and using the default
  // timeout.
  const ModelStore store(models_folder(), model_table(), model_mirror_from_environment());
  return store.model_path(name);
}

}  // namespace cinevola
