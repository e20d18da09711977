#pragma once

// Tells a slow run from a stuck one by change alone: new lines, changed files in the output
// folder, or processor time and disk traffic of the engine's processes. Never by duration.

#include <filesystem>
#include <optional>
#include <set>

#include "base/json_io.hpp"

namespace cinevola {

inline constexpr double QUIET_SECONDS = 45.0;
inline constexpr double STALL_SECONDS = 300.0;
inline constexpr double SUSPEND_GAP_SECONDS = 30.0;
inline constexpr double CPU_EPSILON = 0.1;

struct FolderSignature {
  unsigned long long count = 0;
  unsigned long long size = 0;
  double newest = 0.0;
  bool operator==(const FolderSignature&) const = default;
};

struct ProcessActivity {
  std::set<long long> ids;
  double cpu_seconds = 0.0;
  unsigned long long io_bytes = 0;
};

// The files below a folder (links not followed): count, total size, newest modification time.
FolderSignature folder_signature(const std::filesystem::path& folder);

// The process and all its descendants; none when process information is unavailable or the
// process is gone.
std::optional<ProcessActivity> process_activity(long long pid);

enum class WatchState { moving, busy, stalled };

class ProgressWatch {
 public:
  explicit ProgressWatch(double quiet_limit = QUIET_SECONDS, double stall_limit = STALL_SECONDS);

  // One observation at `now` (seconds of a monotonic clock); `lines` counts every line so far.
  WatchState observe(double now, long long lines, const std::optional<FolderSignature>& folder,
                     const std::optional<ProcessActivity>& activity);
  // The numbers kept for the run statistics.
  Json summary() const;
  WatchState state() const { return state_; }

 private:
  double quiet_limit_;
  double stall_limit_;
  std::optional<double> last_output_change_;
  std::optional<double> last_activity_change_;
  std::optional<double> last_observation_;
  long long previous_lines_ = -1;
  std::optional<FolderSignature> previous_folder_;
  std::optional<ProcessActivity> previous_activity_;
  WatchState state_ = WatchState::moving;
  double longest_quiet_ = 0.0;
  double busy_quiet_ = 0.0;
  double suspended_ = 0.0;
};

}  // namespace cinevola
