/*
 * Windows versions of the platform calls: the module path, PATH prepending with semicolons,
 * taskkill for the process tree, a SYNCHRONIZE handle for waiting, and Win32 queries for the run
 * statistics.
 */
#include <windows.h>

#include <cstdlib>
#include <thread>

#include "app/launcher_platform.hpp"
#include "base/numbers.hpp"

namespace cinevola {

std::filesystem::path this_executable() {
  // The buffer is sized for the longest extended-length path; the returned length trims it to the
  // path itself.
  std::wstring buffer(32768, L'\0');
  const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), buffer.size());
  // A zero length means the call failed, and the bare name is returned instead.
  if (length == 0) return "cinevola.exe";
  buffer.resize(length);
  return buffer;
}

std::filesystem::path user_videos_folder() {
  return home_folder() / "Videos";
}

void prepend_to_search_path(const std::filesystem::path& folder) {
  const wchar_t* current = ::_wgetenv(L"PATH");
  std::wstring value = folder.wstring();
  // An unset or empty PATH gives just the folder; otherwise the old value follows a semicolon.
  if (current != nullptr && *current != L'\0') value += std::wstring(L";") + current;
  ::_wputenv_s(L"PATH", value.c_str());
}

// taskkill ends the whole tree below the engine; its own output is of no interest.
void stop_process_tree(ChildProcess& child) {
  ProcessOptions spec;
  // /T takes in every descendant of the engine and /F ends them forcibly.
  spec.arguments = {"taskkill", "/T", "/F", "/PID", std::to_string(child.pid())};
  spec.stdout_mode = OutputMode::capture;
  spec.stderr_mode = OutputMode::capture;
  try {
    // A failure of run_process is swallowed, so quitting goes on.
    run_process(spec);
  } catch (const std::exception&) {
  }
}

void wait_for_exit(const ChildProcess& child) {
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(child.pid()));
  // A process that cannot be opened ends the wait at once.
  if (process == nullptr) return;
  ::WaitForSingleObject(process, INFINITE);
  ::CloseHandle(process);
}

Json system_description() {
  Json system{{"os", "Windows"}, {"release", nullptr}, {"machine", nullptr}};
  using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  // GetVersionEx reports the version the program was made for; ntdll reports the real one.
  if (const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll")) {
    if (const auto get_version =
            reinterpret_cast<GetVersion>(::GetProcAddress(ntdll, "RtlGetVersion"))) {
      OSVERSIONINFOW info{};
      info.dwOSVersionInfoSize = sizeof info;
      if (get_version(&info) == 0) {
        // Only the major version number goes into release; a status of zero means success.
        system["release"] = std::to_string(info.dwMajorVersion);
      }
    }
  }
  SYSTEM_INFO info{};
  ::GetNativeSystemInfo(&info);
  // Any other architecture leaves machine null.
  switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
      system["machine"] = "AMD64";
      break;
    case PROCESSOR_ARCHITECTURE_ARM64:
      system["machine"] = "ARM64";
      break;
    case PROCESSOR_ARCHITECTURE_INTEL:
      system["machine"] = "x86";
      break;
    default:
      break;
  }
  const unsigned cores = std::thread::hardware_concurrency();
  system["cpu_cores"] = cores > 0 ? Json(cores) : Json();
  MEMORYSTATUSEX memory{};
  memory.dwLength = sizeof memory;
  // Total physical memory in decimal gigabytes to one place, e.g. 17,179,869,184 bytes gives 17.2;
  // a failed query leaves null.
  system["ram_gb"] = ::GlobalMemoryStatusEx(&memory)
                         ? Json(round_to(static_cast<double>(memory.ullTotalPhys) / 1e9, 1))
                         : Json();
  return system;
}

// Explorer opens the film's folder with the film selected; it reads its arguments as one line.
DesktopCommand reveal_command(const std::filesystem::path& film) {
  // make_preferred turns slashes into backslashes, and the quotes keep a path with spaces one
  // argument after /select.
  return {
      "explorer", {}, "/select,\"" + std::filesystem::path(film).make_preferred().string() + "\""};
}

}  // namespace cinevola
