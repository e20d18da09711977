/*
 * Wraps one ONNX Runtime session behind a pimpl, so the header needs no ONNX Runtime types. The
 * constructor loads the model on the process-wide environment and checks its input and output
 * names against the ModelInterface. Both run overloads wrap the caller's buffer as a tensor and
 * pass it to Impl::run, which runs the session for the one named output and copies the result into
 * a FloatTensor. Load and name errors map to model_unavailable; run errors map to analysis_failed.
 */
#include "models/onnx_session.hpp"

#include <onnxruntime_cxx_api.h>

#include <algorithm>

#include "base/failure.hpp"
#include "base/text.hpp"

namespace cinevola {
namespace {

// One environment per process, as ONNX Runtime asks; its own log only shows errors.
Ort::Env& environment() {
  // A function-local static is built once, thread-safely, on first use, and it outlives every
  // session made from it.
  static Ort::Env env(ORT_LOGGING_LEVEL_ERROR, "cinevola");
  return env;
}

std::vector<std::string> names(const Ort::Session& session, bool inputs) {
  Ort::AllocatorWithDefaultOptions allocator;
  const std::size_t count = inputs ? session.GetInputCount() : session.GetOutputCount();
  std::vector<std::string> result;
  for (std::size_t i = 0; i < count; ++i) {
    // The allocated name is freed at the end of the statement, after emplace_back has copied it.
    result.emplace_back(inputs ? session.GetInputNameAllocated(i, allocator).get()
                               : session.GetOutputNameAllocated(i, allocator).get());
  }
  return result;
}

std::string quoted_names(const std::vector<std::string>& list) {
  std::vector<std::string> quoted;
  for (const std::string& name : list) quoted.push_back("'" + name + "'");
  return join(quoted, ", ");
}

EngineFailure unusable_model(const std::filesystem::path& model, const std::string& why) {
  return EngineFailure(FailureCode::MODEL_UNAVAILABLE,
                       "The model " + printable(model.filename().string()) + " cannot be used (" +
                           why + "); delete it so that it is downloaded again");
}

}  // namespace

struct OnnxSession::Impl {
  std::filesystem::path model;
  ModelInterface interface;
  Ort::Session session{nullptr};
  // Describes CPU memory, so run can wrap the caller's buffers as tensors without copying them.
  Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);

  FloatTensor run(Ort::Value input) const {
    const char* input_name = interface.input.c_str();
    const char* output_name = interface.output.c_str();
    try {
      // Run is not const in the C++ API, hence the cast; only the named output is fetched.
      std::vector<Ort::Value> outputs = const_cast<Ort::Session&>(session).Run(
          Ort::RunOptions{nullptr}, &input_name, &input, 1, &output_name, 1);
      const Ort::TensorTypeAndShapeInfo info = outputs.front().GetTensorTypeAndShapeInfo();
      // This error is an EngineFailure, so the Ort::Exception handler below lets it pass.
      if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
        throw unusable_model(model, "its output '" + interface.output + "' is not 32-bit floats");
      }
      FloatTensor result{info.GetShape(), {}};
      const float* values = outputs.front().GetTensorData<float>();
      // Copied out because outputs owns the tensor memory, which is freed when this returns.
      result.values.assign(values, values + info.GetElementCount());
      return result;
    } catch (const Ort::Exception& error) {
      throw EngineFailure(FailureCode::ANALYSIS_FAILED,
                          "The model " + printable(model.filename().string()) +
                              " failed on its input: " + printable(error.what()));
    }
  }
};

OnnxSession::OnnxSession(const std::filesystem::path& model, const ModelInterface& interface,
                         std::optional<int> thread_count)
    : impl_(std::make_unique<Impl>()) {
  impl_->model = model;
  impl_->interface = interface;
  try {
    Ort::SessionOptions options;
    // A missing, zero or negative count leaves ONNX Runtime's default in place.
    if (thread_count && *thread_count > 0) options.SetIntraOpNumThreads(*thread_count);
    impl_->session = Ort::Session(environment(), model.c_str(), options);
  } catch (const Ort::Exception& error) {
    throw unusable_model(model, printable(error.what()));
  }
  const std::vector<std::string> inputs = names(impl_->session, true);
  // The model must have exactly one input, with the expected name: one taking 'input_ids' and
  // 'attention_mask' is refused even when 'input_ids' is expected.
  if (inputs != std::vector<std::string>{interface.input}) {
    throw unusable_model(
        model, "it takes " + quoted_names(inputs) + " where '" + interface.input + "' is expected");
  }
  const std::vector<std::string> outputs = names(impl_->session, false);
  // Extra outputs are accepted; run reads only the named one.
  if (std::find(outputs.begin(), outputs.end(), interface.output) == outputs.end()) {
    throw unusable_model(model, "it gives " + quoted_names(outputs) + " where '" +
                                    interface.output + "' is expected");
  }
}

// Defined here, where Impl is complete, because unique_ptr needs the complete type to delete it.
OnnxSession::~OnnxSession() = default;
OnnxSession::OnnxSession(OnnxSession&&) noexcept = default;
OnnxSession& OnnxSession::operator=(OnnxSession&&) noexcept = default;

const std::filesystem::path& OnnxSession::model() const {
  return impl_->model;
}

FloatTensor OnnxSession::run(std::span<const float> input,
                             const std::vector<std::int64_t>& shape) const {
  // The tensor views input without copying it and is used only within this call.
  return impl_->run(Ort::Value::CreateTensor<float>(impl_->memory, const_cast<float*>(input.data()),
                                                    input.size(), shape.data(), shape.size()));
}

FloatTensor OnnxSession::run(std::span<const std::int64_t> input,
                             const std::vector<std::int64_t>& shape) const {
  return impl_->run(
      Ort::Value::CreateTensor<std::int64_t>(impl_->memory, const_cast<std::int64_t*>(input.data()),
                                             input.size(), shape.data(), shape.size()));
}

}  // namespace cinevola
