// Stands in for ffmpeg on the search path of a benchmarked render: appends its argument vector
// as one JSON line to CINEVOLA_BENCH_COMMAND_LOG, then becomes the real ffmpeg named by
// CINEVOLA_BENCH_REAL_FFMPEG, so the render runs, and its process tree is timed, as without it.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "base/files.hpp"
#include "base/json_io.hpp"

int main(int argc, char** argv) {
  const char* real = std::getenv("CINEVOLA_BENCH_REAL_FFMPEG");
  if (real == nullptr) {
    std::fputs("command recorder: CINEVOLA_BENCH_REAL_FFMPEG is not set\n", stderr);
    return 127;
  }
  if (const char* log = std::getenv("CINEVOLA_BENCH_COMMAND_LOG")) {
    try {
      cinevola::Json arguments = cinevola::Json::array();
      for (int i = 0; i < argc; ++i) arguments.push_back(argv[i]);
      // One write per line: the render's parallel jobs append to the same log.
      cinevola::append_file(log, cinevola::to_json_text(arguments, cinevola::JSON_ONE_LINE) + "\n");
    } catch (const std::exception& error) {
      std::fprintf(stderr, "command recorder: %s\n", error.what());
      return 127;
    }
  }
  argv[0] = const_cast<char*>(real);
  ::execv(real, argv);
  std::perror("command recorder: exec");
  return 127;
}
