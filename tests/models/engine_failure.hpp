#pragma once

// The code of the EngineFailure an action raises (and its message), or a test failure when it
// raises none.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/failure.hpp"

namespace cinevola {

inline FailureCode failure_of(const std::function<void()>& action, std::string* message = nullptr) {
  try {
    action();
  } catch (const EngineFailure& failure) {
    if (message) *message = failure.what();
    return failure.code();
  }
  ADD_FAILURE() << "no failure";
  return FailureCode::UNEXPECTED;
}

}  // namespace cinevola
