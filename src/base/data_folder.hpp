#pragma once

#include <filesystem>

namespace cinevola {

// The folder that holds the running executable; the program's data folders (parameters,
// profiles, templates, models, fonts, testdata) and its default output folder lie beside it.
const std::filesystem::path& program_folder();

}  // namespace cinevola
