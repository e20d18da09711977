/*
 * Reads the total physical memory from GlobalMemoryStatusEx, and falls back to 8 GB when the call
 * fails.
 */
#include <windows.h>

#include "render/output_checks.hpp"

namespace cinevola {

double physical_memory_gb() {
  MEMORYSTATUSEX status{};
  // GlobalMemoryStatusEx requires dwLength to be set before the call.
  status.dwLength = sizeof(status);
  if (!GlobalMemoryStatusEx(&status)) return 8.0;
  return static_cast<double>(status.ullTotalPhys) / 1e9;
}

}  // namespace cinevola
