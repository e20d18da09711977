#pragma once

// The face models and photos the face tests share: the real YuNet file and face photos of the
// fixtures, the stand-in recogniser, and the shipped defaults of mapper.faces.

#include <filesystem>
#include <string>

#include "analysis/face_tracker.hpp"
#include "settings/parameter_manifest.hpp"

namespace cinevola {

inline const std::filesystem::path FACE_PHOTOS =
    std::filesystem::path(CINEVOLA_FIXTURES_DIR) / "faces";
inline const std::filesystem::path YUNET_MODEL =
    std::filesystem::path(CINEVOLA_FIXTURES_DIR) / "models" / "face_detection_yunet_2023mar.onnx";
inline const std::filesystem::path STANDIN_SFACE_MODEL =
    std::filesystem::path(CINEVOLA_STANDIN_MODELS_DIR) / "sface.onnx";

inline const Json& shipped_mapper() {
  static const Json mapper =
      default_sections(*load_manifest(CINEVOLA_SOURCE_DIR "/data/parameters")).at("mapper");
  return mapper;
}

inline FaceSettings default_face_settings(bool recognise) {
  FaceSettings settings = read_face_settings(shipped_mapper().at("faces"));
  settings.enabled = true;
  settings.recognise = recognise;
  return settings;
}

inline FaceAnalyzer face_analyser(const FaceSettings& settings) {
  return FaceAnalyzer(settings, YUNET_MODEL,
                      settings.recognise ? std::optional(STANDIN_SFACE_MODEL) : std::nullopt);
}

}  // namespace cinevola
