// Threads of the model runs.
//
// Embedding is background work next to an interactive program: a first pass over a large
// cortex keeps the processor busy for hours, while the person keeps typing and searching. So:
//  1. One processor is left to the rest of the program and the desktop (intra_op_threads): a
//     model run splits each operator across its threads and waits for the slowest, so a
//     thread that must share its processor with the interface slows the whole run, and the
//     interface with it. Measured on 8 shared processors under load, 7 threads ran about as
//     fast as 8.
//  2. The pool threads run at background priority (util::set_background_priority), whoever
//     creates the session: ONNX Runtime lets us create its threads, and each of ours lowers
//     itself before it starts the pool's work. The embedding thread, which joins in each run,
//     lowers itself too (core/facade/embedding.cpp).
//  3. Pool threads sleep between operators instead of spinning: a spinning pool would burn
//     processors that other programs want, between every operator of every run.
#include "core/embed/internal/session_options.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "core/util/thread_priority.h"

namespace quorvane::embed::internal {
namespace {

// A pool thread of ONNX Runtime, created through its custom thread hooks. The handle ONNX
// Runtime keeps is the std::thread itself.
OrtCustomThreadHandle create_pool_thread(void* /*options*/, OrtThreadWorkerFn work, void* param) {
  try {
    auto* thread = new std::thread([work, param] {
      (void)pthread_setname_np(pthread_self(), "quorvane-onnx");  // a name only helps debugging
      util::set_background_priority();
      work(param);
    });
    return reinterpret_cast<OrtCustomThreadHandle>(thread);
  } catch (const std::system_error&) {
    // ONNX Runtime fails the session with its own error for a null handle.
    return nullptr;
  }
}

void join_pool_thread(OrtCustomThreadHandle handle) {
  auto* thread = reinterpret_cast<std::thread*>(const_cast<OrtCustomHandleType*>(handle));
  thread->join();
  delete thread;
}

}  // namespace

int intra_op_threads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int processors = 0;
  if (sched_getaffinity(0, sizeof set, &set) == 0) processors = CPU_COUNT(&set);
  if (processors <= 0) processors = static_cast<int>(std::thread::hardware_concurrency());
  return std::max(1, processors - 1);
}

Ort::SessionOptions session_options() {
  Ort::SessionOptions options;
  options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
  options.SetIntraOpNumThreads(intra_op_threads());
  options.AddConfigEntry("session.intra_op.allow_spinning", "0");
  options.SetCustomCreateThreadFn(create_pool_thread);
  options.SetCustomJoinThreadFn(join_pool_thread);
  return options;
}

}  // namespace quorvane::embed::internal
