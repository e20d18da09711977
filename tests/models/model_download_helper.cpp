// Downloads one model the way the program does, for the store's tests that stop it midway:
// model_download_helper FOLDER URL.

#include <chrono>
#include <exception>
#include <string>

#include "base/output.hpp"
#include "base/termination.hpp"
#include "models/model_store.hpp"

int main(int argc, char** argv) {
  cinevola::end_promptly_on_signals();
  if (argc != 3) return 2;
  try {
    const cinevola::ModelStore store(
        argv[1], {{"model", "model.onnx", argv[2], std::string(64, '0'), 1000000}});
    store.model_path("model");
  } catch (const std::exception& error) {
    cinevola::print_error_line(error.what());
    return 1;
  }
  return 0;
}
