#pragma once

// The shared main of the stage tools: one way to parse, to print help and usage, and to turn
// any failure into the tool's error line.

#include <CLI/CLI.hpp>
#include <functional>
#include <string>

namespace cinevola {

// What a malformed command line prints before its problem.
struct UsageLine {
  enum class Kind { NONE, GIVEN, FROM_OPTIONS };
  Kind kind = Kind::NONE;
  std::string text;  // for GIVEN: "map FOLDER MAP [OPTIONS]"

  static UsageLine none() { return {}; }
  static UsageLine given(std::string text) { return {Kind::GIVEN, std::move(text)}; }
  static UsageLine from_options() { return {Kind::FROM_OPTIONS, {}}; }
};

struct ToolLines {
  UsageLine usage;
  std::string error_prefix;  // "Memory mapper error"
};

// Ends promptly on signals, parses the command line into `app` and runs `body`, returning the
// process's exit status: 0 after --help (printed to standard output), 2 for a malformed command
// line (usage and problem on standard error), 1 for any exception out of `body` (printed as
// "PREFIX: MESSAGE" on standard error), else what `body` returns.
int run_tool(CLI::App& app, int argc, char** argv, const ToolLines& lines,
             const std::function<int()>& body);

}  // namespace cinevola
