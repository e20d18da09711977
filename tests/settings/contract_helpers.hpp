/*
 * Helpers for the contract tests: parse wraps parse_json, and refusal reduces a sanitize call to
 * one comparable string, either the ContractError text or "accepted".
 */
#pragma once

#include <string>
#include <string_view>

#include "base/json_io.hpp"
#include "settings/contracts.hpp"

namespace cinevola::contracts {

inline Json parse(std::string_view text) {
  return parse_json(text);
}

// The error's whole text, or "accepted".
inline std::string refusal(const Contract& contract, const Json& document) {
  try {
    contract.sanitize(document);
  } catch (const ContractError& error) {
    return error.what();
  }
  return "accepted";
}

}  // namespace cinevola::contracts
