#pragma once

// The two manuals generated from the parameter manifest: a Markdown reference for people
// (docs/parameters.md) and a terse one-line-per-setting text for an AI assistant that writes
// patch layers.

#include <string>

#include "settings/parameter_manifest.hpp"

namespace cinevola {

std::string human_manual(const Manifest& manifest);
std::string ai_manual(const Manifest& manifest);

}  // namespace cinevola
