#pragma once

// Where the program's own files lie. A build tree keeps every executable and the data folders
// (parameters, profiles, templates, fonts, promo_config.json, and bin with FFmpeg where one is
// shipped) in one folder. An installed copy has its executable in PREFIX/bin, the stage tools in
// PREFIX/lib/cinevola and the data in PREFIX/share/cinevola, and writes nothing under PREFIX.

#include <filesystem>

namespace cinevola {

enum class ProgramLayout { BUILD_TREE, INSTALLED };

struct ProgramFolders {
  ProgramLayout layout;
  std::filesystem::path data;
  // "cinevola": the engine, the app and the map stage's analysis workers.
  std::filesystem::path main_executable;
};

// The folders seen from the folder of one of the program's executables: installed when there
// is no data beside it and the installed layout's data is there, else a build tree.
ProgramFolders program_folders(const std::filesystem::path& executable_folder);

// The folder that holds the running executable.
const std::filesystem::path& program_folder();
// program_folders() of the running executable.
const ProgramFolders& this_program();
const std::filesystem::path& data_folder();

// The engine's output folder when none is given: `output` beside the executables in a build
// tree, `output` in the working folder for an installed copy.
std::filesystem::path default_output_folder();

}  // namespace cinevola
