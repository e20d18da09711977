/*
 * Derives the names a render writes beside a film and recognizes them again. For /out/trip.mp4
 * these are /out/trip_render_report.json, /out/.render-work-trip and /out/segments.
 */
#include "base/render_outputs.hpp"

#include <string>
#include <string_view>
#include <system_error>

namespace cinevola {
namespace {

constexpr std::string_view REPORT_SUFFIX = "_render_report.json";
constexpr std::string_view WORK_FOLDER_PREFIX = ".render-work-";
constexpr std::string_view KEPT_SEGMENTS = "segments";

// An unreadable folder, or an error while listing it, counts as holding no report.
bool holds_render_report(const std::filesystem::path& folder) {
  std::error_code error;
  for (std::filesystem::directory_iterator entries(folder, error), end; !error && entries != end;
       entries.increment(error)) {
    if (entries->path().filename().string().ends_with(REPORT_SUFFIX)) return true;
  }
  return false;
}

}  // namespace

std::filesystem::path render_report_path(const std::filesystem::path& film) {
  return film.parent_path() / (film.stem().string() + std::string(REPORT_SUFFIX));
}

std::filesystem::path render_work_folder(const std::filesystem::path& film) {
  return film.parent_path() / (std::string(WORK_FOLDER_PREFIX) + film.stem().string());
}

std::filesystem::path kept_segments_folder(const std::filesystem::path& film) {
  return film.parent_path() / KEPT_SEGMENTS;
}

bool is_render_output_folder(const std::filesystem::path& folder) {
  const std::string name = folder.filename().string();
  if (name.starts_with(WORK_FOLDER_PREFIX)) return true;
  // A folder named segments counts only when its parent holds some file ending in
  // _render_report.json, from any film.
  return name == KEPT_SEGMENTS && holds_render_report(folder.parent_path());
}

bool is_rendered_film(const std::filesystem::path& file) {
  std::error_code error;
  // False also when the report's status cannot be read.
  return std::filesystem::is_regular_file(render_report_path(file), error);
}

}  // namespace cinevola
