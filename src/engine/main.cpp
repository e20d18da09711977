/*
 * Runs the engine's pipeline from an argument vector. engine_main parses the command line, derives
 * the paths and drives an EngineRun, which first prepares its shared state (folder lock, recipe
 * store, layers, references, templates, music) and then runs the map, plan and render stages that
 * --stage selects, in that order. Any exception ends the run with status 1 after a pipeline error
 * line, a diagnostic trace for UNEXPECTED failures, and a failure line naming the stage reached.
 * EngineRun holds references to options and paths owned by engine_main.
 */
#include "engine/main.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <typeinfo>

#include "base/failure.hpp"
#include "base/files.hpp"
#include "base/json_io.hpp"
#include "base/json_paths.hpp"
#include "base/media_tools.hpp"
#include "base/output.hpp"
#include "base/text.hpp"
#include "engine/command_line.hpp"
#include "engine/plan_stage.hpp"
#include "mapping/memory_mapper.hpp"
#include "render/renderer.hpp"
#include "settings/recipe.hpp"

namespace cinevola {
namespace {

// __cxa_demangle allocates with malloc, so the result is released with std::free; when demangling
// fails, the mangled name is returned instead.
std::string demangled_name(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? name.get() : type.name();
}

// What is known of where an unexpected error arose: its kind and the errors it was raised
// from, outermost first.
void print_diagnostic_trace(const std::exception_ptr& error, int depth = 0) {
  // The indent grows by two spaces per nesting level, starting at two for the outermost error.
  const std::string indent(2 * static_cast<std::size_t>(depth + 1), ' ');
  if (depth == 0)
    print_error_line("Diagnostic trace (the error, then the errors it was raised from):");
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    print_error_line(indent + demangled_name(typeid(caught)) + ": " + printable(caught.what()));
    try {
      // A std::nested_exception rethrows the error it wraps, which is printed one level deeper by
      // recursion until an error wraps nothing.
      std::rethrow_if_nested(caught);
    } catch (...) {
      print_diagnostic_trace(std::current_exception(), depth + 1);
    }
  } catch (...) {
    // A non-standard exception carries no message, so only its type, when the ABI reports one, is
    // printed.
    const std::type_info* type = abi::__cxa_current_exception_type();
    print_error_line(indent + (type ? demangled_name(*type) : std::string("unknown error")));
  }
}

std::string error_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    return caught.what();
  } catch (...) {
    return "unknown error";
  }
}

class EngineRun {
 public:
  EngineRun(const EngineOptions& options, const EnginePaths& paths)
      : options_(options), paths_(paths) {}

  Stage stage() const { return stage_; }

  void run() {
    // The stage is set before any step, so a failure during preparation is reported as PREPARE.
    stage_ = Stage::PREPARE;
    require_tools();
    std::filesystem::create_directories(paths_.output_folder);
    // The map, its cache, the plan and the recipe history are rewritten from what was read:
    // two runs on one folder would lose each other's work.
    folder_lock_.emplace(paths_.output_folder, [&] {
      print_line("Waiting for another run that uses " + printable(paths_.output_folder.string()) +
                 " to finish");
    });
    // A missing history is an empty one.
    store_.emplace(paths_.recipe_history);
    // --recipe reads the current layers from the store, which is why the store is opened first.
    layers_ = options_.recipe ? stored_recipe_layers() : layers_from_command_line();
    references_ = parse_references(options_.mapper.references);
    // The photo becomes the reference labelled "protagonist", which matches the answer
    // command_line_layers writes for --protagonist-photo.
    if (options_.protagonist_photo) {
      set_reference(references_, "protagonist", user_path(*options_.protagonist_photo));
    }
    templates_ = templates_file(options_.plan);
    // A mistyped or broken track is told now, not after the whole footage has been mapped,
    // nor after every clip has been rendered.
    music_ = usable_music(options_.music);

    const bool all = options_.stage == "all";
    // The film's paths and the credits are known now: a run never fails for them after its
    // clips were rendered.
    if (all || options_.stage == "render") {
      prepare_render(paths_.film, music_, options_.render.keep_segments);
    }
    // The stages always run in map, plan, render order. A single stage reads the earlier stages'
    // files from the paths, so --stage render expects an existing map and plan.
    if (all || options_.stage == "memory-map") run_map_stage();
    if (all || options_.stage == "decision") run_plan_stage();
    if (all || options_.stage == "render") run_render_stage();
  }

 private:
  Json stored_recipe_layers() {
    // All clashing flags are listed at once; for example, --profile with --minutes 5 gives
    // "--profile, --minutes".
    const std::vector<std::string> clashing = given_recipe_flags(options_);
    if (!clashing.empty()) {
      const std::string flags = join(clashing, ", --");
      throw EngineFailure(FailureCode::SETTINGS_INVALID,
                          "--recipe uses the stored recipe, so --" + flags +
                              " cannot be given too (change the recipe with recipe)");
    }
    Json layers = store_->current().value("layers", Json::array());
    // --workers is still honoured under --recipe, as an extra advanced layer on top of the stored
    // ones.
    if (options_.mapper.workers) {
      layers.push_back({{"name", "advanced"},
                        {"note", "speed setting of this run"},
                        {"set", {{"mapper.workers", *options_.mapper.workers}}}});
    }
    return layers;
  }

  Json layers_from_command_line() {
    return command_line_layers(options_, questionnaire_file(options_.plan),
                               config_file_parameters(options_.plan));
  }

  void run_map_stage() {
    stage_ = Stage::MAP;
    // The chooser's layer is only known once the map exists, so the map is made without it.
    const Resolved resolved = resolve(recipe_of(layers_));
    // The map stage names --reference when faces are off; this photo came by another option.
    if (options_.protagonist_photo && options_.mapper.references.empty() &&
        !get_path(resolved.config, "mapper.faces.enabled").get<bool>()) {
      throw EngineFailure(FailureCode::SETTINGS_INVALID,
                          "--protagonist-photo needs face analysis, which is switched off "
                          "(mapper.faces.enabled or --no-faces); remove one of them");
    }
    std::vector<std::string> set_paths;
    // Every dotted path that any resolved layer sets is gathered and passed with the references to
    // layers_asked_for.
    for (const Json& layer : resolved.layers) {
      for (const Json& path : layer.at("paths")) set_paths.push_back(path.get<std::string>());
    }
    const ModelAccess models{{}, layers_asked_for(set_paths, references_)};
    build_memory_map(std::filesystem::absolute(options_.input).lexically_normal(),
                     paths_.memory_map, resolved.config, references_, models);
  }

  void run_plan_stage() {
    stage_ = Stage::PLAN;
    const PlanRequest request{paths_.memory_map,
                              paths_.movie_plan,
                              layers_,
                              chooses_by_itself(options_),
                              templates_,
                              music_,
                              earlier_plans(options_, paths_)};
    std::function<void(const Json&)> offer_recipe;
    // Under --recipe the layers came from the store, so nothing is proposed back and make_plan
    // gets an empty function.
    if (!options_.recipe) {
      offer_recipe = [&](const Json& recipe) {
        store_->propose(recipe, proposal_reason(options_));
      };
    }
    make_plan(request, offer_recipe);
  }

  void run_render_stage() {
    stage_ = Stage::RENDER;
    render_movie({SystemMediaTools(), default_manifest()}, paths_.memory_map, paths_.movie_plan,
                 paths_.film, music_, options_.render.keep_segments, options_.render.draft,
                 options_.render.restart);
  }

  const EngineOptions& options_;
  const EnginePaths& paths_;
  // Starting at PREPARE means a failure before run() is reported against preparation.
  Stage stage_ = Stage::PREPARE;
  // Held in an optional so it is taken only inside run(), after the folder exists, and released
  // when the EngineRun is destroyed.
  std::optional<FolderLock> folder_lock_;
  std::optional<RecipeStore> store_;
  Json layers_ = Json::array();
  References references_;
  Json templates_;
  std::optional<std::vector<std::filesystem::path>> music_;
};

}  // namespace

int engine_main(const std::vector<std::string>& arguments) {
  std::optional<ParsedCommandLine> parsed;
  std::optional<EnginePaths> paths;
  // Declared after parsed and paths so it is destroyed first, while the options and paths it
  // refers to still exist. All three live outside the try, so the catch can still read the stage.
  std::optional<EngineRun> run;
  try {
    parsed.emplace(parse_command_line(arguments, std::cout, std::cerr));
    // Help and a malformed command line return their status without touching the output folder.
    if (!parsed->options) return parsed->exit_status;
    paths.emplace(derive_paths(*parsed->options));
    run.emplace(*parsed->options, *paths);
    run->run();
    return 0;
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    // Only a failure classified as UNEXPECTED gets the diagnostic trace, after the one-line error.
    const FailureCode code = classify(error);
    print_error_line("Pipeline error: " + printable(error_text(error)));
    if (code == FailureCode::UNEXPECTED) print_diagnostic_trace(error);
    // A failure before the EngineRun existed, such as in parsing or deriving paths, is reported as
    // PREPARE.
    print_line(failure_line(code, run ? run->stage() : Stage::PREPARE));
    return 1;
  }
}

}  // namespace cinevola
