// The one executable: "--pipeline" as the first argument makes it the engine,
// "--analysis-worker" a worker of the map stage's process pool, "--help" and "--version" print
// and end, and a plain start opens the desktop app's window.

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
#include "base/program_identity.hpp"
#include "base/termination.hpp"
#include "base/text.hpp"
#include "mapping/analysis_scheduler.hpp"

namespace {

// The executable's own help, followed by the engine's; the manual page is made from both.
constexpr const char* HELP =
    "Usage: cinevola [--help | --version]\n"
    "  or:  cinevola --pipeline [OPTIONS]\n"
    "Cinevola turns a folder of holiday footage (videos and photos) and a folder of music into a "
    "finished film. Started without arguments it opens its desktop window; started with "
    "--pipeline it is the engine, run from a command line with the options below.\n"
    "\n"
    "Options:\n"
    "  -h,--help                         Print this help message and exit\n"
    "  --version                         Print the version and exit\n"
    "  --pipeline [OPTIONS]              Run the engine with the options that follow\n"
    "\n"
    "Engine:\n";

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
    if (arguments.size() == 1 && arguments.front() == "--version") {
      cinevola::print_line("cinevola " + std::string(cinevola::PROGRAM_VERSION));
      return 0;
    }
    if (arguments.size() == 1 && (arguments.front() == "--help" || arguments.front() == "-h")) {
      cinevola::print_line(HELP);
      return cinevola::run_pipeline({"--help"});
    }
    // The FFmpeg tools shipped beside the app are found first, by the engine child too.
    const std::filesystem::path bin = cinevola::data_folder() / "bin";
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
