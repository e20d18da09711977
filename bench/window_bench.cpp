// How long the app's window takes to open: the toolkit's start once, then making the window,
// showing it and painting it for the first time. Runs on any Qt platform (offscreen by default
// when there is no display; under Xvfb with xvfb-run).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTest>
#include <chrono>
#include <cstdlib>

#include "app/window/window.hpp"

namespace {

QApplication* application = nullptr;
double application_start_seconds = 0.0;

void start_application() {
  if (application != nullptr) return;
  if (std::getenv("DISPLAY") == nullptr && std::getenv("QT_QPA_PLATFORM") == nullptr) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  static int argc = 1;
  static char name[] = "window_bench";
  static char* argv[] = {name, nullptr};
  const auto start = std::chrono::steady_clock::now();
  application = new QApplication(argc, argv);
  application_start_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_OpenWindow(benchmark::State& state) {
  start_application();
  cinevola::RunSettings settings = cinevola::RunSettings::defaults();
  for (auto _ : state) {
    cinevola::AppWindow window(settings);
    window.open();
    if (!QTest::qWaitForWindowExposed(&window, 5000)) state.SkipWithError("never shown");
    benchmark::DoNotOptimize(window.grab());
  }
  state.counters["toolkit_start_s"] = application_start_seconds;
}
BENCHMARK(BM_OpenWindow)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
