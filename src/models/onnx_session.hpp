#pragma once

// A thin wrapper of one ONNX Runtime session on the CPU. ONNX Runtime's own exceptions stop
// here: a model that cannot be loaded, or that does not have the expected input and output,
// raises EngineFailure with model_unavailable; a failed run raises analysis_failed.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace cinevola {

// The input a model is fed and the output read back, by name.
struct ModelInterface {
  std::string input;
  std::string output;
};

// A tensor of 32-bit floats in row-major order.
struct FloatTensor {
  std::vector<std::int64_t> shape;
  std::vector<float> values;

  // Rows of the first dimension, each of the remaining dimensions' size.
  std::size_t rows() const { return shape.empty() ? 0 : static_cast<std::size_t>(shape[0]); }
  std::size_t row_size() const { return rows() == 0 ? 0 : values.size() / rows(); }
  std::span<const float> row(std::size_t index) const {
    return std::span<const float>(values).subspan(index * row_size(), row_size());
  }
};

class OnnxSession {
 public:
  // `thread_count` sets the intra-operation threads (none or 0: ONNX Runtime's choice).
  OnnxSession(const std::filesystem::path& model, const ModelInterface& interface,
              std::optional<int> thread_count);
  ~OnnxSession();
  OnnxSession(OnnxSession&&) noexcept;
  OnnxSession& operator=(OnnxSession&&) noexcept;

  // Runs the model on one input tensor and returns its output.
  FloatTensor run(std::span<const float> input, const std::vector<std::int64_t>& shape) const;
  FloatTensor run(std::span<const std::int64_t> input,
                  const std::vector<std::int64_t>& shape) const;

  const std::filesystem::path& model() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace cinevola
