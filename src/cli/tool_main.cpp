/*
 * Wraps a stage tool's main. Signal handling is set up before parsing, and then help, a malformed
 * command line and any exception out of the body are each turned into output and an exit status.
 */
#include "cli/tool_main.hpp"

#include <exception>
#include <iostream>

#include "base/output.hpp"
#include "base/termination.hpp"
#include "base/text.hpp"

namespace cinevola {

int run_tool(CLI::App& app, int argc, char** argv, const ToolLines& lines,
             const std::function<int()>& body) {
  end_promptly_on_signals();
  // CLI11's CallForHelp is itself a ParseError, so it has to be caught first, or --help would be
  // reported as an error with status 2.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help() << std::flush;
    return 0;
  } catch (const CLI::ParseError& error) {
    // The usage kind only decides what comes before the "Error:" line; NONE prints the problem
    // alone.
    switch (lines.usage.kind) {
      case UsageLine::Kind::NONE:
        break;
      case UsageLine::Kind::GIVEN:
        std::cerr << "Usage: " << lines.usage.text << "\n";
        break;
      case UsageLine::Kind::FROM_OPTIONS:
        std::cerr << CLI::Formatter().make_usage(&app, app.get_name());
        break;
    }
    std::cerr << "Error: " << error.what() << "\nRun with --help for more information.\n"
              << std::flush;
    return 2;
  }
  try {
    return body();
  } catch (const std::exception& error) {
    print_error_line(lines.error_prefix + ": " + printable(error.what()));
  } catch (...) {
    print_error_line(lines.error_prefix + ": unknown error");
  }
  // Both catch branches fall through to here, so status 1 covers standard and non-standard
  // exceptions alike.
  return 1;
}

}  // namespace cinevola
