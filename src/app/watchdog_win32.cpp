// Process activity from a snapshot of the process list, process times and I/O counters.

#include <tlhelp32.h>
#include <windows.h>

#include <map>
#include <vector>

#include "app/watchdog.hpp"

namespace cinevola {

std::optional<ProcessActivity> process_activity(long long pid) {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return std::nullopt;
  std::multimap<long long, long long> children;
  bool found = false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry)) {
    children.emplace(entry.th32ParentProcessID, entry.th32ProcessID);
    found = found || entry.th32ProcessID == pid;
  }
  ::CloseHandle(snapshot);
  if (!found) return std::nullopt;

  ProcessActivity activity;
  std::vector<long long> pending{pid};
  while (!pending.empty()) {
    const long long id = pending.back();
    pending.pop_back();
    const HANDLE process =
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
    if (process == nullptr) continue;
    FILETIME created, ended, kernel, user;
    if (::GetProcessTimes(process, &created, &ended, &kernel, &user)) {
      const auto ticks = [](FILETIME time) {
        return static_cast<double>((static_cast<unsigned long long>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime);
      };
      activity.ids.insert(id);
      activity.cpu_seconds += (ticks(kernel) + ticks(user)) / 1e7;
      IO_COUNTERS counters{};
      if (::GetProcessIoCounters(process, &counters)) {
        activity.io_bytes += counters.ReadTransferCount + counters.WriteTransferCount;
      }
      const auto [first, last] = children.equal_range(id);
      for (auto child = first; child != last; ++child) {
        // The idle process (id 0) is listed as its own parent.
        if (child->second != id) pending.push_back(child->second);
      }
    }
    ::CloseHandle(process);
  }
  if (activity.ids.empty()) return std::nullopt;
  return activity;
}

}  // namespace cinevola
