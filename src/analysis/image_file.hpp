#pragma once

// Image files read through OpenCV's image codecs, which are loaded on the first read rather than
// with the program. The codecs bring scores of libraries with them (GDAL and every format it
// reads); loading those is most of what a start of the program costs, and most runs of a map
// whose analyses are cached, and every worker given only videos, read no image file at all.

#include <filesystem>
#include <opencv2/core.hpp>

namespace cinevola {

// As cv::imread(path, flags): an empty matrix when the file cannot be read or decoded. Raises
// EngineFailure `tool_missing` when the image codecs cannot be loaded.
cv::Mat read_image_file(const std::filesystem::path& path, int flags);

}  // namespace cinevola
