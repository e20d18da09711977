#pragma once

// The map stage: from a footage folder to memory_map.json.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json_io.hpp"
#include "mapping/analysis_scheduler.hpp"
#include "mapping/footage_probe.hpp"
#include "mapping/media_types.hpp"

namespace cinevola {

// Reference photos by person name, in the order the names were first given.
using References = std::vector<std::pair<std::string, std::filesystem::path>>;

// Sets (or replaces) the photo of a name, keeping the name's first position.
void set_reference(References& references, const std::string& name,
                   const std::filesystem::path& photo);

// Texts of the form NAME=PHOTO into absolute photo paths; a later text for the same name
// replaces an earlier one. A malformed text raises InvalidValue.
References parse_references(const std::vector<std::string>& texts);

struct MediaListing {
  std::vector<std::filesystem::path> files;  // sorted by their lower-cased path text
  SkippedCounts unsupported;
  // Media files whose path is not valid UTF-8 text: no document could name them.
  std::vector<std::filesystem::path> misnamed;
  // Folders that could not be read, so their files are missing from the listing.
  std::vector<std::filesystem::path> unreadable_folders;
};

// Every regular media file below the folder at any depth, hidden ones included, without
// entering linked folders or the `excluded` folder (the program's own output); files of known
// unsupported kinds are counted. What a render left (films beside their render report, work
// folders, kept segments) is never listed, wherever it lies.
MediaListing list_media(const std::filesystem::path& folder,
                        const std::filesystem::path& excluded = {});

// The layers asked for by name: those whose "mapper.LAYER.enabled" is among the paths a
// configuration file or recipe sets, and faces when reference photos are given.
AnalyserSwitches layers_asked_for(const std::vector<std::string>& set_paths,
                                  const References& references);

// Maps the footage folder into the memory map at `output_map` and returns its path. Without a
// configuration the default one is used.
std::filesystem::path build_memory_map(const std::filesystem::path& input_folder,
                                       const std::filesystem::path& output_map,
                                       std::optional<Json> config, const References& references,
                                       const ModelAccess& models = {});

}  // namespace cinevola
