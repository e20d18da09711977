#include "base/output.hpp"

#include <cstdio>
#include <string>

namespace cinevola {
namespace {

// One fwrite per line: stdio locks the stream per call, so lines of several threads never mix.
void write_line(std::FILE* stream, std::string_view line) {
  std::string whole(line);
  whole += '\n';
  std::fwrite(whole.data(), 1, whole.size(), stream);
  std::fflush(stream);
}

}  // namespace

void print_line(std::string_view line) {
  write_line(stdout, line);
}

void print_error_line(std::string_view line) {
  write_line(stderr, line);
}

}  // namespace cinevola
