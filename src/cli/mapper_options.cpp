/*
 * Registers the map stage's switches into caller-owned MapperOptions, then turns the parsed values
 * into a flat settings object keyed by dotted parameter paths, so the command line must be parsed
 * before mapper_settings reads them.
 */
#include "cli/mapper_options.hpp"

#include <CLI/CLI.hpp>

namespace cinevola {

void add_mapper_options(CLI::App& app, MapperOptions& options, const std::string& workers_help) {
  app.add_flag("--no-beauty", options.no_beauty, "Skip beauty scoring, faces and concepts");
  app.add_flag("--no-faces", options.no_faces, "Skip face detection and people tracking");
  app.add_option("--workers", options.workers, workers_help)->type_name("N");
  app.add_option("--reference", options.references,
                 "Label the person in PHOTO as NAME (photo stays local)")
      ->type_name("NAME=PHOTO")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

Json mapper_settings(const MapperOptions& options) {
  Json settings = Json::object();
  // --no-beauty switches off beauty, faces, concepts, audio and tail together, so it already
  // covers what --no-faces does.
  if (options.no_beauty) {
    for (const char* path :
         {"mapper.beauty.enabled", "mapper.faces.enabled", "mapper.concepts.enabled",
          "mapper.audio.enabled", "mapper.tail.enabled"}) {
      settings[path] = false;
    }
  }
  if (options.no_faces) settings["mapper.faces.enabled"] = false;
  // A given --workers is passed on even when it is zero; only an absent option leaves the key out.
  if (options.workers) settings["mapper.workers"] = *options.workers;
  return settings;
}

}  // namespace cinevola
