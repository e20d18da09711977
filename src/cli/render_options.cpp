/*
 * Registers the render stage's three boolean switches into caller-owned RenderOptions; each stays
 * false unless its flag is given.
 */
#include "cli/render_options.hpp"

#include <CLI/CLI.hpp>

namespace cinevola {

void add_render_options(CLI::App& app, RenderOptions& options) {
  app.add_flag("--keep-segments", options.keep_segments,
               "Retain normalized clips for render debugging");
  app.add_flag("--draft", options.draft,
               "Render a fast lower-resolution preview (writes NAME_draft.mp4)");
  app.add_flag("--restart", options.restart,
               "Discard clips left by an interrupted render instead of resuming from them");
}

}  // namespace cinevola
