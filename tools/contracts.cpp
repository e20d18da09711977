// Prints the manual of the document contracts; docs/contracts.md is this output.

#include "settings/contracts.hpp"

#include <string>
#include <string_view>

#include "base/output.hpp"

int main() {
  const std::string manual = cinevola::contracts::contracts_markdown();
  // print_line ends the last line itself.
  cinevola::print_line(std::string_view(manual).substr(0, manual.size() - 1));
  return 0;
}
