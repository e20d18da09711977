/*
 * POSIX versions of the platform calls: PATH prepending, stopping through the process group, exit
 * waiting without reaping, and uname and sysconf for the system description.
 */
#include <signal.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "app/launcher_platform.hpp"
#include "base/numbers.hpp"

namespace cinevola {

void prepend_to_search_path(const std::filesystem::path& folder) {
  const char* current = std::getenv("PATH");
  std::string value = folder.string();
  // An unset or empty PATH leaves just the folder, with no trailing colon.
  if (current != nullptr && *current != '\0') value += std::string(":") + current;
  ::setenv("PATH", value.c_str(), 1);
}

void stop_process_tree(ChildProcess& child) {
  child.terminate();
  // A stopped process would hold the signal until it is continued.
  if (child.pid() > 0) ::kill(-child.pid(), SIGCONT);
}

void wait_for_exit(const ChildProcess& child) {
  siginfo_t info{};
  // WNOWAIT leaves the ended child unreaped for ChildProcess::wait; the call is repeated only when
  // a signal interrupts it.
  while (::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOWAIT) < 0 &&
         errno == EINTR) {
  }
}

Json system_description() {
  Json system{{"os", nullptr}, {"release", nullptr}, {"machine", nullptr}};
  utsname names{};
  if (::uname(&names) == 0) {
    system = {{"os", names.sysname}, {"release", names.release}, {"machine", names.machine}};
  }
  const unsigned cores = std::thread::hardware_concurrency();
  system["cpu_cores"] = cores > 0 ? Json(cores) : Json();
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  // Pages times page size gives decimal gigabytes, e.g. 4,000,000 pages of 4096 bytes round to
  // 16.4.
  system["ram_gb"] =
      pages > 0 && page_size > 0
          ? Json(round_to(static_cast<double>(pages) * static_cast<double>(page_size) / 1e9, 1))
          : Json();
  return system;
}

}  // namespace cinevola
