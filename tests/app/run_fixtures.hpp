#pragma once

// A small footage folder and music folder for runs of the real engine: two short generated
// clips and one short track, so that a whole run takes well under a minute.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "base/process.hpp"

namespace cinevola {

inline void run_ffmpeg(std::vector<std::string> arguments) {
  ProcessSpec spec;
  spec.arguments = {"ffmpeg", "-v", "error", "-nostdin", "-y"};
  spec.arguments.insert(spec.arguments.end(), arguments.begin(), arguments.end());
  spec.stdout_mode = OutputMode::capture;
  spec.stderr_mode = OutputMode::capture;
  const ProcessResult result = run_process(spec);
  if (result.exit_status != 0) throw std::runtime_error("ffmpeg failed: " + result.error_output);
}

struct RunFolders {
  std::filesystem::path footage;
  std::filesystem::path music;
};

inline RunFolders make_run_folders(const std::filesystem::path& root) {
  RunFolders folders{root / "Summer trip", root / "Music"};
  std::filesystem::create_directories(folders.footage);
  std::filesystem::create_directories(folders.music);
  for (const std::string name : {"beach", "harbour"}) {
    run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=5", "-f", "lavfi",
                "-i", "sine=frequency=440:duration=5", "-c:v", "libx264", "-preset", "ultrafast",
                "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
                (folders.footage / (name + ".mp4")).string()});
  }
  run_ffmpeg({"-i",
              std::string(CINEVOLA_FIXTURES_DIR) + "/music/sectoid_escape_from_chaosland_0-60s.ogg",
              "-t", "20", "-c:a", "aac", (folders.music / "escape.m4a").string()});
  return folders;
}

// Calls `step` until `done` holds or the time is up; true when it held.
inline bool wait_until(const std::function<bool()>& done, const std::function<void()>& step,
                       std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    step();
    if (done()) return true;
    ::usleep(20000);
  }
  return false;
}

// Whether a process runs (a zombie has ended).
inline bool process_alive(long long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  const std::size_t name_end = text.rfind(')');
  return name_end != std::string::npos && name_end + 2 < text.size() && text[name_end + 2] != 'Z';
}

}  // namespace cinevola
