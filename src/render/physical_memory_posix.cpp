/*
 * Reads the total physical memory from sysconf's page count and page size, and falls back to 8 GB
 * when either value is unavailable.
 */
#include <unistd.h>

#include "render/output_checks.hpp"

namespace cinevola {

double physical_memory_gb() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 8.0;
  return static_cast<double>(pages) * static_cast<double>(page_size) / 1e9;
}

}  // namespace cinevola
