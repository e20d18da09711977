// Process activity from /proc: the tree below a process, its processor time and its I/O.

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/watchdog.hpp"

namespace cinevola {
namespace {

struct StatFields {
  long long parent = 0;
  double cpu_seconds = 0.0;
};

// The fields of /proc/PID/stat after the command name, which may itself hold spaces and
// parentheses.
std::optional<StatFields> read_stat(const std::filesystem::path& process_folder) {
  std::ifstream file(process_folder / "stat");
  std::string text;
  if (!file || !std::getline(file, text)) return std::nullopt;
  const std::size_t name_end = text.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(name_end + 1));
  std::vector<std::string> values;
  for (std::string value; fields >> value;) values.push_back(value);
  // state, ppid, ... utime is the 14th field of the line, stime the 15th.
  if (values.size() < 13) return std::nullopt;
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  if (ticks_per_second <= 0) return std::nullopt;
  try {
    return StatFields{std::stoll(values[1]),
                      static_cast<double>(std::stoull(values[11]) + std::stoull(values[12])) /
                          static_cast<double>(ticks_per_second)};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// rchar and wchar: every byte read or written, the page cache and pipes included.
std::optional<unsigned long long> read_io_bytes(const std::filesystem::path& process_folder) {
  std::ifstream file(process_folder / "io");
  if (!file) return std::nullopt;
  unsigned long long total = 0;
  bool found = false;
  std::string key;
  unsigned long long value = 0;
  while (file >> key >> value) {
    if (key == "rchar:" || key == "wchar:") {
      total += value;
      found = true;
    }
  }
  if (!found) return std::nullopt;
  return total;
}

std::optional<long long> process_id(const std::string& name) {
  long long id = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), id);
  if (error != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return id;
}

}  // namespace

std::optional<ProcessActivity> process_activity(long long pid) {
  namespace fs = std::filesystem;
  const fs::path proc = "/proc";
  std::error_code error;
  fs::directory_iterator entries(proc, error);
  if (error) return std::nullopt;

  std::multimap<long long, long long> children;
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    const auto id = process_id(entries->path().filename().string());
    if (!id) continue;
    if (const auto stat = read_stat(entries->path())) children.emplace(stat->parent, *id);
  }

  if (!read_stat(proc / std::to_string(pid))) return std::nullopt;
  ProcessActivity activity;
  std::vector<long long> pending{pid};
  while (!pending.empty()) {
    const long long id = pending.back();
    pending.pop_back();
    const fs::path folder = proc / std::to_string(id);
    const auto stat = read_stat(folder);
    // A process that ended in between is left out.
    if (!stat) continue;
    activity.ids.insert(id);
    activity.cpu_seconds += stat->cpu_seconds;
    activity.io_bytes += read_io_bytes(folder).value_or(0);
    const auto [first, last] = children.equal_range(id);
    for (auto child = first; child != last; ++child) pending.push_back(child->second);
  }
  if (activity.ids.empty()) return std::nullopt;
  return activity;
}

}  // namespace cinevola
