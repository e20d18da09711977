#include "mapping/footage_probe.hpp"

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "base/failure.hpp"
#include "base/media_tools.hpp"
#include "base/text.hpp"
#include "mapping/media_types.hpp"

namespace cinevola {
namespace {

constexpr int PROBE_THREADS = 8;
constexpr std::size_t PROBE_ERROR_CHARACTERS = 500;

// A photo's declared size is checked before decoding: a few bytes can declare a picture that
// takes gigabytes once decoded. The limit lies above the largest camera sensors.
constexpr long long MAX_PHOTO_PIXELS = 200'000'000;
// The picture formats the photo decoder reads, as ffprobe names them.
const std::set<std::string, std::less<>> PHOTO_CODECS = {"bmp", "mjpeg", "png", "tiff", "webp"};

// Why a probed file cannot be used as footage, or nothing when it can.
std::optional<std::string> unusable(const std::filesystem::path& file, const ProbeRecord& probe) {
  const bool is_video = is_video_file(file);
  const long long width = probe.width.value_or(0);
  const long long height = probe.height.value_or(0);
  if (width <= 0 || height <= 0) {
    return is_video
               ? "The file holds no picture (sound only, or damaged); it is not a usable video."
               : "The file holds no picture (damaged, or not a photo); it is not a usable "
                 "photo.";
  }
  if (is_video) return std::nullopt;
  if (!probe.video_codec || !PHOTO_CODECS.contains(*probe.video_codec)) {
    return "The file is a " + probe.video_codec.value_or("unknown") +
           " picture, which cannot be read as a photo; convert it or give it its real extension.";
  }
  if (width * height > MAX_PHOTO_PIXELS) {
    return "The photo declares " + std::to_string(width) + "x" + std::to_string(height) +
           " pixels, more than the limit of " + std::to_string(MAX_PHOTO_PIXELS / 1'000'000) +
           " megapixels; it is not decoded.";
  }
  return std::nullopt;
}

std::string probe_error_text(const std::exception& error) {
  if (auto* run = dynamic_cast<const ToolRunError*>(&error); run && !run->error_output().empty()) {
    return last_words(run->error_output(), PROBE_ERROR_CHARACTERS);
  }
  return error.what();
}

}  // namespace

ProbeOutcome probe_file(const std::filesystem::path& file) {
  ProbeOutcome outcome;
  try {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) {
      // A file replaced by a pipe or a device since the listing: FFmpeg would block on it.
      outcome.error = "Not a regular file (a pipe or a device); only files are media.";
      return outcome;
    }
    ProbeRecord record = probe_media(file);
    if (std::optional<std::string> reason = unusable(file, record)) {
      outcome.error = std::move(*reason);
    } else {
      outcome.record = std::move(record);
    }
  } catch (const ToolRunError& error) {
    outcome.error = probe_error_text(error);
  } catch (const JsonSyntaxError& error) {
    outcome.error = error.what();
  } catch (const std::filesystem::filesystem_error& error) {
    outcome.error = error.what();
  }
  return outcome;
}

std::vector<ProbeOutcome> probe_all(const std::vector<std::filesystem::path>& files) {
  std::vector<ProbeOutcome> outcomes(files.size());
  std::atomic<std::size_t> next{0};
  std::exception_ptr stage_error;
  std::mutex stage_error_lock;
  const auto work = [&] {
    for (std::size_t i = next++; i < files.size(); i = next++) {
      try {
        outcomes[i] = probe_file(files[i]);
      } catch (...) {
        const std::lock_guard lock(stage_error_lock);
        if (!stage_error) stage_error = std::current_exception();
        next = files.size();
      }
    }
  };
  std::vector<std::thread> threads;
  const std::size_t count = std::min<std::size_t>(PROBE_THREADS, files.size());
  for (std::size_t i = 0; i < count; ++i) threads.emplace_back(work);
  for (std::thread& thread : threads) thread.join();
  if (stage_error) std::rethrow_exception(stage_error);
  return outcomes;
}

}  // namespace cinevola
