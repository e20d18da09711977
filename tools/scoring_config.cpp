// Prints the default configuration: every setting of the manifest at its default, the starting
// point that profiles and config files are laid over.

#include "settings/scoring_config.hpp"

#include <exception>
#include <string>
#include <string_view>

#include "base/json_io.hpp"
#include "base/output.hpp"

int main() {
  try {
    const std::string text = cinevola::to_json_text(
        cinevola::ConfigSource::program().default_config, cinevola::JSON_ASCII_DOCUMENT);
    // print_line ends the last line itself.
    cinevola::print_line(std::string_view(text).substr(0, text.size() - 1));
    return 0;
  } catch (const std::exception& error) {
    cinevola::print_error_line(std::string("Config error: ") + error.what());
    return 1;
  }
}
