#pragma once

// The map stage's options, shared by the engine's command line and the map tool.

#include <optional>
#include <string>
#include <vector>

#include "base/json_io.hpp"

namespace CLI {
class App;
}

namespace cinevola {

struct MapperOptions {
  bool no_beauty = false;
  bool no_faces = false;
  std::optional<long long> workers;
  std::vector<std::string> references;  // "NAME=PHOTO"
};

// Adds --no-beauty, --no-faces, --workers (with the given help) and --reference.
void add_mapper_options(CLI::App& app, MapperOptions& options, const std::string& workers_help);

// The settings the options ask for, as an object from dotted parameter path to value.
Json mapper_settings(const MapperOptions& options);

}  // namespace cinevola
