#pragma once

// What a render leaves beside its film, named in one place: the render writes these, and the
// map stage must never take them for footage, even when the output folder is the footage folder.

#include <filesystem>

namespace cinevola {

// "STEM_render_report.json" beside the film.
std::filesystem::path render_report_path(const std::filesystem::path& film);

// ".render-work-STEM" beside the film: the clips of a render that has not finished.
std::filesystem::path render_work_folder(const std::filesystem::path& film);

// "segments" beside the film: the clips kept for render debugging.
std::filesystem::path kept_segments_folder(const std::filesystem::path& film);

// Whether the folder is a render's work folder, or kept segments beside a render report.
bool is_render_output_folder(const std::filesystem::path& folder);

// Whether the file is a film with its render report beside it.
bool is_rendered_film(const std::filesystem::path& file);

}  // namespace cinevola
