#include <dlfcn.h>

#include <string>

#include "analysis/image_file.hpp"
#include "base/failure.hpp"

namespace cinevola {
namespace {

// cv::imread(const cv::String&, int), as the image codec library exports it.
using ImageReader = cv::Mat (*)(const cv::String&, int);
constexpr const char* IMREAD_SYMBOL =
    "_ZN2cv6imreadERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEi";

ImageReader load_image_reader() {
  // Kept loaded for the life of the process, as OpenCV's own registries expect.
  void* library = ::dlopen(CINEVOLA_OPENCV_IMGCODECS, RTLD_NOW | RTLD_LOCAL);
  void* reader = library ? ::dlsym(library, IMREAD_SYMBOL) : nullptr;
  if (!reader) {
    const char* error = ::dlerror();
    throw EngineFailure(FailureCode::TOOL_MISSING,
                        std::string("OpenCV's image codecs could not be loaded (") +
                            (error ? error : CINEVOLA_OPENCV_IMGCODECS) + ")");
  }
  return reinterpret_cast<ImageReader>(reader);
}

}  // namespace

cv::Mat read_image_file(const std::filesystem::path& path, int flags) {
  static const ImageReader reader = load_image_reader();
  return reader(path.string(), flags);
}

}  // namespace cinevola
