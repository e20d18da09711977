/*
 * Sums the output folder into a signature and turns successive observations of lines, folder
 * signature and process activity into a moving, busy or stalled state. Each observe call compares
 * against the previous one, so the first only sets baselines; summary reports the totals kept
 * along the way.
 */
#include "app/watchdog.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "base/numbers.hpp"

namespace cinevola {
namespace {

// file_clock times become seconds since the system clock's epoch, so they compare as plain
// doubles.
double seconds_since_epoch(std::filesystem::file_time_type time) {
  const auto system_time = std::chrono::file_clock::to_sys(time);
  return std::chrono::duration<double>(system_time.time_since_epoch()).count();
}

}  // namespace

FolderSignature folder_signature(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  FolderSignature signature;
  std::error_code error;
  fs::recursive_directory_iterator entry(folder, fs::directory_options::skip_permission_denied,
                                         error);
  // A failed open or step ends the walk, and the signature gathered so far is returned.
  for (; !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
    std::error_code entry_error;
    const fs::file_status status = entry->symlink_status(entry_error);
    // Entries whose status cannot be read, and directories, are not counted.
    if (entry_error || fs::is_directory(status)) continue;
    // A link's own size is the length of the path it holds.
    const std::uintmax_t size = fs::is_symlink(status)
                                    ? fs::read_symlink(entry->path(), entry_error).native().size()
                                    : entry->file_size(entry_error);
    if (entry_error) continue;
    const fs::file_time_type modified = entry->last_write_time(entry_error);
    ++signature.count;
    signature.size += size;
    // A file with no readable time still counts in count and size, but not in newest.
    if (!entry_error) signature.newest = std::max(signature.newest, seconds_since_epoch(modified));
  }
  return signature;
}

ProgressWatch::ProgressWatch(double quiet_limit, double stall_limit)
    : quiet_limit_(quiet_limit), stall_limit_(stall_limit) {}

WatchState ProgressWatch::observe(double now, long long lines,
                                  const std::optional<FolderSignature>& folder,
                                  const std::optional<ProcessActivity>& activity) {
  // On the first call both change times start now, so quiet and stall are measured from the first
  // observation.
  if (!last_observation_) {
    last_output_change_ = now;
    last_activity_change_ = now;
  } else if (now - *last_observation_ > SUSPEND_GAP_SECONDS) {
    // Time the app was not looking counts neither as quiet nor towards a stall.
    suspended_ += now - *last_observation_;
    last_output_change_ = now;
    last_activity_change_ = now;
  }
  // After a suspension gap elapsed spans the gap, but the reset change times make quiet zero, so
  // it is not added to busy_quiet_.
  const double elapsed = last_observation_ ? now - *last_observation_ : 0.0;
  last_observation_ = now;

  if (lines != previous_lines_ || folder != previous_folder_) last_output_change_ = now;
  previous_lines_ = lines;
  previous_folder_ = folder;

  if (activity) {
    // Processor time counts as change only when it grows by more than CPU_EPSILON, e.g. 12.0 to
    // 12.05 does not; any change in ids or I/O bytes does.
    const bool changed = !previous_activity_ || activity->ids != previous_activity_->ids ||
                         activity->cpu_seconds > previous_activity_->cpu_seconds + CPU_EPSILON ||
                         activity->io_bytes != previous_activity_->io_bytes;
    if (changed) last_activity_change_ = now;
    previous_activity_ = activity;
  }

  const double sign_of_life =
      activity ? std::max(*last_output_change_, *last_activity_change_) : *last_output_change_;
  const double quiet = now - *last_output_change_;
  longest_quiet_ = std::max(longest_quiet_, quiet);

  // Stall wins over busy: with limits 300 and 45, 320 seconds without any sign of life is stalled,
  // while 60 seconds without output but with moving processor time is busy.
  if (now - sign_of_life >= stall_limit_) {
    state_ = WatchState::stalled;
  } else if (quiet >= quiet_limit_) {
    state_ = WatchState::busy;
    busy_quiet_ += elapsed;
  } else {
    state_ = WatchState::moving;
  }
  return state_;
}

Json ProgressWatch::summary() const {
  return Json{{"longest_quiet_seconds", round_to(longest_quiet_, 1)},
              {"busy_quiet_seconds", round_to(busy_quiet_, 1)},
              {"suspended_seconds", round_to(suspended_, 1)},
              {"stalled", state_ == WatchState::stalled},
              {"process_information", previous_activity_.has_value()}};
}

}  // namespace cinevola
