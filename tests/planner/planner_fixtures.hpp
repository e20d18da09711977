#pragma once

// The shipped default configuration and small documents for the planner's tests.

#include <filesystem>

#include "base/json_io.hpp"
#include "planner/context.hpp"
#include "planner/decision_settings.hpp"
#include "settings/contracts.hpp"
#include "settings/memory_map.hpp"
#include "settings/scoring_config.hpp"

namespace cinevola {

inline const ConfigSource& shipped_source() {
  static const ConfigSource source =
      ConfigSource::from(std::filesystem::path(CINEVOLA_SOURCE_DIR) / "data" / "parameters",
                         std::filesystem::path(CINEVOLA_SOURCE_DIR) / "data" / "profiles");
  return source;
}

inline const Json& default_config() {
  return shipped_source().default_config;
}

inline DecisionSettings default_decision() {
  return read_decision_settings(default_config().at("decision"));
}

// A context over `memory_map` with the default configuration.
inline PlanContext plan_context(MemoryMap memory_map = {},
                                const Json& questionnaire = Json::object()) {
  PlanContext ctx;
  ctx.memory_map = std::move(memory_map);
  ctx.questionnaire = read_questionnaire(questionnaire);
  ctx.config = default_config();
  ctx.decision = default_decision();
  return ctx;
}

// A context over a hand-made map document, read as the planner reads one: through its contract.
inline PlanContext plan_context(const Json& memory_map,
                                const Json& questionnaire = Json::object()) {
  return plan_context(read_memory_map(contracts::MEMORY_MAP.sanitize(memory_map).document),
                      questionnaire);
}

}  // namespace cinevola
