#pragma once

// The render stage's switches, shared by the engine's command line and the render tool.

namespace CLI {
class App;
}

namespace cinevola {

struct RenderOptions {
  bool keep_segments = false;
  bool draft = false;
  bool restart = false;
};

// Adds --keep-segments, --draft and --restart.
void add_render_options(CLI::App& app, RenderOptions& options);

}  // namespace cinevola
