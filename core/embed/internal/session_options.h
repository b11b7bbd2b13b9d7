// The ONNX Runtime settings of the text-embedding engine: how many threads one model run uses
// and at what priority. The benchmarks build their bare ONNX Runtime baselines from the same
// settings, so that both sides run on the same threads. Any thread may call these.
#pragma once

#include <onnxruntime_cxx_api.h>

namespace quorvane::embed::internal {

// Threads of one model run, the calling thread included: one fewer than the processors this
// process may run on, and at least one.
int intra_op_threads();

// Session options of the engine: every graph optimisation; intra_op_threads() threads, whose
// pool threads are named "quorvane-onnx", run at background priority and sleep between
// operators instead of spinning. Throws Ort::Exception as ONNX Runtime does.
Ort::SessionOptions session_options();

}  // namespace quorvane::embed::internal
