#pragma once

// What the app does differently on each system; one implementation file per system.

#include <filesystem>
#include <string>
#include <vector>

#include "base/json_io.hpp"
#include "base/process.hpp"
#include "base/user_folders.hpp"

namespace cinevola {

// The running executable, started again as the engine.
std::filesystem::path this_executable();
// The user's folder for films: the desktop's videos folder, or Movies on macOS.
std::filesystem::path user_videos_folder();
// Puts the folder first on the search path for programs of this process and its children.
void prepend_to_search_path(const std::filesystem::path& folder);

// Ends the child and every process of its run; a process already gone is no error.
void stop_process_tree(ChildProcess& child);
// Blocks until the child has ended, leaving it for ChildProcess::wait to reap, so that its id
// (and its process group) stay ours until then.
void wait_for_exit(const ChildProcess& child);

// {os, release, machine, cpu_cores, ram_gb} for the run statistics.
Json system_description();

// The command that shows the film in the file manager.
struct DesktopCommand {
  std::string program;
  std::vector<std::string> arguments;
  // One command line handed over as it is (Windows), instead of the arguments.
  std::string native_arguments;
};
DesktopCommand reveal_command(const std::filesystem::path& film);

}  // namespace cinevola
