// The manifest tool: prints the parameter manuals and lints the manifest's documentation.
// docs/parameters.md is the output of "manifest --manual human".

#include <CLI/CLI.hpp>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/output.hpp"
#include "settings/parameter_manifest.hpp"
#include "settings/parameter_manuals.hpp"

namespace {

constexpr const char* DESCRIPTION =
    "Cinevola parameter manifest. Every setting of the engine is declared once in the JSON files "
    "of the parameters folder beside the program: its default, its kind and limits, the switches "
    "it depends on, which recipe layers may change it (its tier) and the texts of both manuals; "
    "rules.json holds the rules that tie settings together.\n"
    "Each setting names the cost of changing it: remap decodes the media again (minutes to an "
    "hour), rebuild rebuilds the memory map from the analysis cache (seconds), replan makes the "
    "plan again (seconds), rerender also needs a new render (minutes), none changes only speed "
    "or memory.\n"
    "Use --manual human for the Markdown reference kept as docs/parameters.md, --manual ai for "
    "the one-line-per-setting text given to an AI assistant that writes patch layers, and "
    "--check (also the default) to lint the manifest's documentation.";

// Writes a text that ends with a newline as whole lines.
void print_text(const std::string& text) {
  // The last character is dropped because print_line adds its own line end. On an empty text, size
  // minus one wraps to the largest size and substr keeps the whole empty text.
  cinevola::print_line(std::string_view(text).substr(0, text.size() - 1));
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app(DESCRIPTION, "manifest");
  std::optional<std::string> manual;
  bool check = false;
  // IsMember rejects any value other than human or ai; the empty description keeps the validator's
  // own text out of the help, since type_name already shows the choices.
  app.add_option("--manual", manual, "print the human (Markdown) or the AI manual")
      ->type_name("human|ai")
      ->check(CLI::IsMember({"human", "ai"}).description(""));
  app.add_flag("--check", check, "lint the manifest and exit 1 on problems");
  // On bad arguments or --help, the macro returns from main with the parser's exit code before any
  // manifest is loaded.
  CLI11_PARSE(app, argc, argv);

  try {
    const cinevola::Manifest& manifest = cinevola::default_manifest();
    // The manual goes out before any lint, so "--manual ai --check" prints the AI manual, then the
    // problems and the summary.
    if (manual)
      print_text(*manual == "human" ? cinevola::human_manual(manifest)
                                    : cinevola::ai_manual(manifest));
    // Only --manual without --check stops here; no options at all, or --check alone, fall through
    // to the lint.
    if (manual && !check) return 0;

    const std::vector<std::string> problems = cinevola::lint(manifest);
    for (const std::string& problem : problems) cinevola::print_line(problem);
    // The summary counts the manifest's parameter paths, e.g. "240 parameters, 0 problem(s)".
    cinevola::print_line(std::to_string(manifest.paths.size()) + " parameters, " +
                         std::to_string(problems.size()) + " problem(s)");
    // Exit code 1 when there is any lint problem, so a script can fail on it.
    return problems.empty() ? 0 : 1;
  } catch (const std::exception& error) {
    // Any failure to load the manifest or build a manual ends here with exit code 1 instead of an
    // uncaught exception.
    cinevola::print_error_line(std::string("Manifest error: ") + error.what());
    return 1;
  }
}
