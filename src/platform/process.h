// The one process runner: a program name or path plus an explicit argument vector,
// never a shell; waited for; output captured only when asked for.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "base/result.h"

namespace tessary::platform {

// The child gets standard input from the null device, this process's environment (a bare
// name is looked up in the absolute folders of its PATH; empty and relative entries, which
// would mean the current folder, are skipped), default signal handling, an empty signal
// mask, and no open descriptor (handle) of this process other than its standard three.
struct ProcessSpec {
  std::string program;            // bare name (searched on PATH) or a path
  std::vector<std::string> args;  // argv[1..]
  bool capture_output = false;    // false: stdout/stderr go to the null device
  // Zero: no limit. A child still running when it has passed is killed (with whatever it
  // started in its process group on POSIX) and the outcome says timed_out.
  std::chrono::milliseconds time_limit{0};
};

// Most bytes kept of each captured stream; the rest is read and dropped (the child never
// blocks on a full pipe) and the outcome marks that stream as cut.
inline constexpr std::size_t kMaxCapturedBytes = 1024 * 1024;

struct ProcessOutcome {
  int exit_code = 0;    // a child ended by a signal reports 128 + signal number
  std::string out;      // raw bytes of standard output (when captured)
  std::string err;      // raw bytes of standard error (when captured)
  bool out_cut = false;   // standard output went past kMaxCapturedBytes
  bool err_cut = false;   // standard error went past kMaxCapturedBytes
  bool timed_out = false; // ended by the runner when its time limit passed
};

// Starts the program and waits for it. An Error means it could not be started; its
// message is the system's error text (e.g. "No such file or directory").
// A non-zero exit is not an Error: it is in the outcome.
Result<ProcessOutcome> run_process(const ProcessSpec& spec);

// Ends every program that run_process has started and that is still running, together
// with everything it started in turn (POSIX: its process group, of which it is the
// leader; Windows: its job object), without waiting for them. A program that has ended
// is out of reach, so what it left running (an application that an opener launched) stays.
// With `refuse_new`, later run_process calls fail without starting anything: for the
// moment the application exits, when no command may leave a program behind.
// Any thread; each running run_process then returns with the program's forced exit.
void end_child_processes(bool refuse_new);

}  // namespace tessary::platform
