// Process activity from libproc: the tree below a process, its processor time and disk I/O.

#include <libproc.h>
#include <mach/mach_time.h>
#include <sys/resource.h>

#include <vector>

#include "app/watchdog.hpp"

namespace cinevola {

std::optional<ProcessActivity> process_activity(long long pid) {
  mach_timebase_info_data_t timebase{};
  if (::mach_timebase_info(&timebase) != KERN_SUCCESS || timebase.denom == 0) return std::nullopt;
  const double seconds_per_unit = static_cast<double>(timebase.numer) / timebase.denom / 1e9;

  ProcessActivity activity;
  std::vector<pid_t> pending{static_cast<pid_t>(pid)};
  while (!pending.empty()) {
    const pid_t id = pending.back();
    pending.pop_back();
    rusage_info_v2 usage{};
    if (::proc_pid_rusage(id, RUSAGE_INFO_V2, reinterpret_cast<rusage_info_t*>(&usage)) != 0) {
      continue;
    }
    activity.ids.insert(id);
    activity.cpu_seconds +=
        static_cast<double>(usage.ri_user_time + usage.ri_system_time) * seconds_per_unit;
    activity.io_bytes += usage.ri_diskio_bytesread + usage.ri_diskio_byteswritten;
    std::vector<pid_t> children(4096);
    const int count = ::proc_listchildpids(id, children.data(),
                                           static_cast<int>(children.size() * sizeof(pid_t)));
    for (int index = 0; index < count && index < static_cast<int>(children.size()); ++index) {
      pending.push_back(children[index]);
    }
  }
  if (activity.ids.empty()) return std::nullopt;
  return activity;
}

}  // namespace cinevola
