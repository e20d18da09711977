// The one executable: "--pipeline" as the first argument makes it the engine,
// "--analysis-worker" a worker of the map stage's process pool, and a plain start the desktop
// app's window.

#include <charconv>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "app/launcher.hpp"
#include "app/launcher_platform.hpp"
#include "app/window/window.hpp"
#include "base/data_folder.hpp"
#include "base/output.hpp"
#include "base/termination.hpp"
#include "base/text.hpp"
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
    if (arguments.size() == 2 && arguments.front() == cinevola::ANALYSIS_WORKER_ARGUMENT) {
      return worker_main(arguments[1]);
    }
    if (!arguments.empty() && arguments.front() == "--pipeline") {
      return cinevola::run_pipeline({arguments.begin() + 1, arguments.end()});
    }
    // The FFmpeg tools shipped beside the app are found first, by the engine child too.
    const std::filesystem::path bin = cinevola::program_folder() / "bin";
    std::error_code error;
    if (std::filesystem::is_directory(bin, error)) cinevola::prepend_to_search_path(bin);
    return cinevola::run_window(argc, argv);
  } catch (const std::exception& error) {
    cinevola::print_error_line(std::string("Error: ") + cinevola::printable(error.what()));
  } catch (...) {
    cinevola::print_error_line("Error: unknown error");
  }
  return 1;
}
