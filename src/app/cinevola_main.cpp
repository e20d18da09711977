// The one executable: "--pipeline" as the first argument makes it the engine, and
// "--analysis-worker" a worker of the map stage's process pool.

#include <iostream>
#include <string>
#include <vector>

#include "engine/main.hpp"
#include "mapping/analysis_scheduler.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (!arguments.empty() && arguments.front() == "--pipeline") {
    return cinevola::engine_main({arguments.begin() + 1, arguments.end()});
  }
  if (arguments.size() == 2 && arguments.front() == cinevola::ANALYSIS_WORKER_ARGUMENT) {
    return cinevola::analysis_worker_main(std::stoi(arguments[1]));
  }
  std::cerr << "The desktop window is not part of this build yet. Run the engine with: " << argv[0]
            << " --pipeline --help\n";
  return 2;
}
