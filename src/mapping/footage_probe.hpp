#pragma once

// Probing for the map: each file's probe record when the file is usable footage, or the text
// that says why it is not.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mapping/media_probe.hpp"

namespace cinevola {

// A probe record, or the text that explains why the file could not be probed or used.
struct ProbeOutcome {
  std::optional<ProbeRecord> record;
  std::string error;
};

// Probes one file. The three probe failures and unusable footage (no picture, a picture format
// the decoder cannot read, an oversized photo) give the error text; other errors propagate.
ProbeOutcome probe_file(const std::filesystem::path& file);

// Probes every file on 8 threads, keeping the files' order. An error other than the three probe
// failures stops every thread and is raised.
std::vector<ProbeOutcome> probe_all(const std::vector<std::filesystem::path>& files);

}  // namespace cinevola
