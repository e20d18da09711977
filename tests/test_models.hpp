#pragma once

// The model files the tests analyse with, by the model store's names: the real YuNet detector,
// CLIP tokenizer and YAMNet class map from the fixtures, and stand-ins for the large models.

#include <filesystem>
#include <map>
#include <string>

namespace cinevola {

inline std::map<std::string, std::filesystem::path> test_model_files() {
  const std::filesystem::path fixtures = std::filesystem::path(CINEVOLA_FIXTURES_DIR) / "models";
  const std::filesystem::path standins(CINEVOLA_STANDIN_MODELS_DIR);
  return {{"yunet", fixtures / "face_detection_yunet_2023mar.onnx"},
          {"sface", standins / "sface.onnx"},
          {"clip_vision", standins / "clip_vision.onnx"},
          {"clip_text", standins / "clip_text.onnx"},
          {"clip_tokenizer", fixtures / "tokenizer.json"},
          {"yamnet", standins / "yamnet.onnx"},
          {"yamnet_classes", fixtures / "yamnet_class_map.csv"}};
}

}  // namespace cinevola
