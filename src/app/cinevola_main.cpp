// The one executable: "--pipeline" as the first argument makes it the engine.

#include <iostream>
#include <string>
#include <vector>

#include "engine/main.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (!arguments.empty() && arguments.front() == "--pipeline") {
    return cinevola::engine_main({arguments.begin() + 1, arguments.end()});
  }
  std::cerr << "The desktop window is not part of this build yet. Run the engine with: " << argv[0]
            << " --pipeline --help\n";
  return 2;
}
