// Cost of the worker loop: one worker (SleeperThread, "MAX SLEEP TIME" 0) running 10,000
// operational tasks of priority 0 whose time slice does nothing, measured for a while:
// passes per second and nanoseconds of loop overhead per task per pass. Then 4 workers
// with 10,000 tasks each, all at once (on a machine with fewer cores than workers they
// share the cores, so the CPU time of each worker's thread is what the per-task figure
// divides). As reference, a plain loop of virtual timeSlice() calls over the same tasks.
//
// Tasks are real: each reads its parameters from a configuration root in a fresh
// temporary directory (the stored defaults of the profile's "DEFAULT" application).
//
// Usage: bench_worker_loop [tasks per worker] [milliseconds per measurement]

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "configuration/Configuration.h"
#include "threads/DCTask.h"
#include "threads/DCThread.h"
#include "threads/SleeperThread.h"

namespace {

using Application::Configuration;
using Application::DCTask;
using Application::DCThread;
using Application::KeyLocation;
using Clock = std::chrono::steady_clock;

constexpr const char* kProfile = "BENCH";

class IdleTask : public DCTask {
 public:
  explicit IdleTask(const std::string& name)
      : DCTask(KeyLocation(kProfile, name, ""), nullptr, name) {}
  ~IdleTask() override { detachFromThread(); }
  IdleTask& timeSlice() override { return *this; }
};

// A fresh directory under the system's temporary directory, removed at the end.
class TemporaryRoot {
 public:
  TemporaryRoot() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("bench_worker_loop." + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(path_ / kProfile);
    // Every task finds its values here: no file per task.
    std::ofstream defaults(path_ / kProfile / "DEFAULT");
    defaults << "TASK PRIORITY = 0\nTHREAD NAME = NULL\nOPERATIONAL = YES\n";
  }
  ~TemporaryRoot() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

std::vector<std::unique_ptr<IdleTask>> makeTasks(const std::string& prefix, int count) {
  std::vector<std::unique_ptr<IdleTask>> tasks;
  tasks.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    tasks.push_back(std::make_unique<IdleTask>(prefix + std::to_string(i)));
    tasks.back()->initialize();
    tasks.back()->setPriority(0);  // "TASK PRIORITY" has its own default of 1
  }
  return tasks;
}

struct Measurement {
  double passesPerSecond = 0;        // of one worker, wall clock
  double nanosecondsPerTask = 0;     // per task per pass, from the worker's CPU time
  double wallNanosecondsPerTask = 0; // per task per pass, from the wall clock
};

// Runs the workers with their tasks for the time given and measures each.
std::vector<Measurement> run(std::vector<std::unique_ptr<DCThread>>& workers,
                             std::vector<std::vector<std::unique_ptr<IdleTask>>>& tasks,
                             std::chrono::milliseconds duration) {
  for (std::size_t w = 0; w < workers.size(); ++w) {
    for (auto& task : tasks[w]) workers[w]->addTask(task.get());
    workers[w]->setThread(std::make_unique<Application::SleeperThread>());
    workers[w]->start(nullptr);
  }
  // Let every worker finish its first passes (and its first-time-slice pass).
  for (auto& worker : workers) {
    while (worker->loopsCount() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::vector<std::uint32_t> loops;
  std::vector<std::uint32_t> cpu;
  for (auto& worker : workers) {
    loops.push_back(worker->loopsCount());
    cpu.push_back(worker->userTime() + worker->kernelTime());
  }
  const auto start = Clock::now();
  std::this_thread::sleep_for(duration);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  std::vector<Measurement> results;
  for (std::size_t w = 0; w < workers.size(); ++w) {
    const double passes = workers[w]->loopsCount() - loops[w];
    const double cpuMilliseconds =
        workers[w]->userTime() + workers[w]->kernelTime() - static_cast<double>(cpu[w]);
    const double slices = passes * static_cast<double>(tasks[w].size());
    Measurement m;
    m.passesPerSecond = passes / seconds;
    m.nanosecondsPerTask = slices > 0 ? cpuMilliseconds * 1e6 / slices : 0;
    m.wallNanosecondsPerTask = slices > 0 ? seconds * 1e9 / slices : 0;
    results.push_back(m);
  }
  for (auto& worker : workers) worker->stop(true);
  return results;
}

// The same tasks called through their virtual timeSlice() in a plain loop.
double referenceNanoseconds(std::vector<std::unique_ptr<IdleTask>>& tasks, int passes) {
  std::vector<DCTask*> plain;
  for (auto& task : tasks) plain.push_back(task.get());
  const auto start = Clock::now();
  for (int pass = 0; pass < passes; ++pass) {
    for (DCTask* task : plain) task->timeSlice();
  }
  const double nanoseconds = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  return nanoseconds / (static_cast<double>(passes) * static_cast<double>(plain.size()));
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const int perWorker = argc > 1 ? std::atoi(argv[1]) : 10000;
    const auto duration = std::chrono::milliseconds(argc > 2 ? std::atoi(argv[2]) : 2000);
    if (perWorker <= 0 || duration.count() <= 0) {
      std::fprintf(stderr, "usage: bench_worker_loop [tasks per worker] [milliseconds]\n");
      return 2;
    }
    TemporaryRoot root;
    Configuration::setConfigPath(root.path());

    for (const int workerCount : {1, 4}) {
      std::vector<std::unique_ptr<DCThread>> workers;
      std::vector<std::vector<std::unique_ptr<IdleTask>>> tasks;
      for (int w = 0; w < workerCount; ++w) {
        const std::string name = "W" + std::to_string(w);
        workers.push_back(
            std::make_unique<DCThread>(KeyLocation("THREADS", name, ""), nullptr, name));
        tasks.push_back(makeTasks(name + "T", perWorker));
      }
      const std::vector<Measurement> results = run(workers, tasks, duration);
      std::printf("%d worker(s), %d operational tasks each, priority 0, MAX SLEEP TIME 0 "
                  "(%u cores)\n",
                  workerCount, perWorker, std::thread::hardware_concurrency());
      for (std::size_t w = 0; w < results.size(); ++w) {
        std::printf("  worker %zu: %10.1f passes/s  %7.1f ns per task per pass (CPU time)  "
                    "%7.1f ns (wall clock)\n",
                    w, results[w].passesPerSecond, results[w].nanosecondsPerTask,
                    results[w].wallNanosecondsPerTask);
      }
      if (workerCount == 1) {
        std::printf("  reference: plain loop of virtual timeSlice() calls: %.1f ns per task\n",
                    referenceNanoseconds(tasks[0], 200));
      }
      workers.clear();  // detaches every task
    }
    Configuration::destroy();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_worker_loop: %s\n", e.what());
    return 1;
  }
}
