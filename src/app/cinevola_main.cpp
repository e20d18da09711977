// The one executable: "--pipeline" as the first argument makes it the engine, and
// "--analysis-worker" a worker of the map stage's process pool.

#include <charconv>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "base/output.hpp"
#include "base/termination.hpp"
#include "base/text.hpp"
#include "engine/main.hpp"
#include "mapping/analysis_scheduler.hpp"

namespace {

int worker_main(const std::string& channel_text) {
  int channel = -1;
  const char* end = channel_text.data() + channel_text.size();
  const auto [stop, error] = std::from_chars(channel_text.data(), end, channel);
  if (error != std::errc() || stop != end || channel < 0) {
    cinevola::print_error_line(
        "Analysis worker error: " + std::string(cinevola::ANALYSIS_WORKER_ARGUMENT) +
        " needs a descriptor number, got '" + cinevola::printable(channel_text) + "'");
    return 2;
  }
  return cinevola::analysis_worker_main(channel);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    cinevola::end_promptly_on_signals();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (!arguments.empty() && arguments.front() == "--pipeline") {
      return cinevola::engine_main({arguments.begin() + 1, arguments.end()});
    }
    if (arguments.size() == 2 && arguments.front() == cinevola::ANALYSIS_WORKER_ARGUMENT) {
      return worker_main(arguments[1]);
    }
    std::cerr << "The desktop window is not part of this build yet. Run the engine with: "
              << argv[0] << " --pipeline --help\n";
    return 2;
  } catch (const std::exception& error) {
    cinevola::print_error_line(std::string("Error: ") + cinevola::printable(error.what()));
  } catch (...) {
    cinevola::print_error_line("Error: unknown error");
  }
  return 1;
}
