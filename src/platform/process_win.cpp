// The process runner on Windows: CreateProcessW with a command line quoted for the C
// runtime's parsing (no shell), no console window, standard input from the NUL device,
// output either drained through two pipes at once (one reader thread each, so a child
// filling one pipe never blocks on the other) or sent to the NUL device. Only the three
// standard handles are inherited by the child. Each captured stream is kept up to
// kMaxCapturedBytes; a child past its time limit is terminated.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/utf8.h"
#include "platform/process.h"
#include "platform/win_args.h"

namespace tessary::platform {
namespace {

// The system's text for an error code, in UTF-8, without the trailing line break.
std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n > 0 && buffer != nullptr) text = wide_to_utf8(std::wstring_view(buffer, n));
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (text.empty()) text = "Windows error " + std::to_string(code);
  return text;
}

Error last_error() { return make_error(system_message(GetLastError())); }

// Owns one kernel handle.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : h_(other.h_) { other.h_ = nullptr; }
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = other.h_;
      other.h_ = nullptr;
    }
    return *this;
  }
  HANDLE get() const { return h_; }
  HANDLE* out() { reset(); return &h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void reset() {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// Owns a PROC_THREAD_ATTRIBUTE_LIST.
class AttributeList {
 public:
  AttributeList() = default;
  ~AttributeList() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;

  // Restricts inheritance to `handles` (which must stay valid until the child is created).
  bool init(std::vector<HANDLE>& handles) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return false;
    list_ = list;
    return UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                     handles.size() * sizeof(HANDLE), nullptr, nullptr) != 0;
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

SECURITY_ATTRIBUTES inheritable() {
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof(sa);
  sa.bInheritHandle = TRUE;
  return sa;
}

Handle open_null_device(DWORD access) {
  SECURITY_ATTRIBUTES sa = inheritable();
  return Handle(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
}

// A pipe whose write end the child inherits and whose read end stays with us.
bool make_pipe(Handle& read_end, Handle& write_end) {
  SECURITY_ATTRIBUTES sa = inheritable();
  if (!CreatePipe(read_end.out(), write_end.out(), &sa, 0)) return false;
  return SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0) != 0;
}

// Reads until every writer has closed its end, keeping the first kMaxCapturedBytes.
void drain(HANDLE pipe, std::string& into, bool& cut) {
  char buffer[16384];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
    const std::size_t room = into.size() < kMaxCapturedBytes ? kMaxCapturedBytes - into.size() : 0;
    if (got > room) cut = true;
    into.append(buffer, got < room ? got : room);
  }
}

// Waits for the child for at most `limit` (zero: no limit); past it the child is
// terminated and `timed_out` set.
void wait_limited(HANDLE process, std::chrono::milliseconds limit, bool& timed_out) {
  if (limit.count() <= 0) {
    WaitForSingleObject(process, INFINITE);
    return;
  }
  const DWORD ms = limit.count() >= 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(limit.count());
  if (WaitForSingleObject(process, ms) == WAIT_TIMEOUT) {
    timed_out = true;
    TerminateProcess(process, 1);
    WaitForSingleObject(process, INFINITE);
  }
}

bool is_file(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string path_variable() {
  const DWORD needed = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (needed == 0) return {};
  std::wstring value(needed, L'\0');
  const DWORD n = GetEnvironmentVariableW(L"PATH", value.data(), needed);
  value.resize(n < needed ? n : 0);
  return wide_to_utf8(value);
}

// The file that `program` names: a path as given, a bare name searched on PATH.
std::optional<std::wstring> resolve_program(const std::string& program) {
  for (const auto& candidate : windows_program_candidates(program, path_variable())) {
    std::wstring wide = utf8_to_wide(candidate);
    if (is_file(wide)) return wide;
  }
  return std::nullopt;
}

// The job object of each program started here and still running: it holds the program
// and everything the program starts. A job leaves the set once its program has ended.
struct Children {
  std::mutex mu;
  std::set<HANDLE> running;
  bool refusing = false;
};
Children& children() {
  static Children* registry = new Children;  // never destroyed: used until the process exits
  return *registry;
}

}  // namespace

void end_child_processes(bool refuse_new) {
  std::lock_guard lock(children().mu);
  if (refuse_new) children().refusing = true;
  for (HANDLE job : children().running) TerminateJobObject(job, 128 + 9);
}

Result<ProcessOutcome> run_process(const ProcessSpec& spec) {
  const auto application = resolve_program(spec.program);
  if (!application) return make_error(system_message(ERROR_FILE_NOT_FOUND));

  auto line = windows_command_line(wide_to_utf8(*application), spec.args);
  if (!line) return line.error();
  std::wstring command_line = utf8_to_wide(*line);  // CreateProcessW may write into it

  Handle null_in = open_null_device(GENERIC_READ);
  if (!null_in) return last_error();
  Handle out_read, out_write, err_read, err_write, null_out;
  if (spec.capture_output) {
    if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write)) return last_error();
  } else {
    null_out = open_null_device(GENERIC_WRITE);
    if (!null_out) return last_error();
  }
  HANDLE child_out = spec.capture_output ? out_write.get() : null_out.get();
  HANDLE child_err = spec.capture_output ? err_write.get() : null_out.get();

  std::vector<HANDLE> inherited = {null_in.get(), child_out};
  if (child_err != child_out) inherited.push_back(child_err);
  AttributeList attributes;
  if (!attributes.init(inherited)) return last_error();

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_in.get();
  startup.StartupInfo.hStdOutput = child_out;
  startup.StartupInfo.hStdError = child_err;
  startup.lpAttributeList = attributes.get();

  // The child starts suspended and runs only once it is in its job, so nothing it starts
  // escapes end_child_processes.
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return last_error();
  std::unique_lock registry(children().mu);
  if (children().refusing) return make_error(system_message(ERROR_OPERATION_ABORTED));
  PROCESS_INFORMATION info{};
  const BOOL started = CreateProcessW(application->c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                nullptr, &startup.StartupInfo, &info);
  const DWORD start_error = GetLastError();
  if (started) {
    // A job that cannot take it (a parent job forbidding nested ones) leaves the child
    // running as before, only out of end_child_processes' reach.
    if (AssignProcessToJobObject(job.get(), info.hProcess)) children().running.insert(job.get());
    ResumeThread(info.hThread);
  }
  registry.unlock();
  // The child holds its own copies now; ours would keep the pipes open forever.
  null_in.reset();
  out_write.reset();
  err_write.reset();
  null_out.reset();
  if (!started) return make_error(system_message(start_error));
  Handle process(info.hProcess);
  Handle thread(info.hThread);

  ProcessOutcome outcome;
  if (spec.capture_output) {
    // Both pipes are read on threads of their own, so the time limit is kept here even
    // when the child never closes its outputs.
    std::thread out_reader, err_reader;
    try {
      out_reader = std::thread([&] { drain(out_read.get(), outcome.out, outcome.out_cut); });
      err_reader = std::thread([&] { drain(err_read.get(), outcome.err, outcome.err_cut); });
    } catch (const std::system_error& e) {
      // Without the readers the child could block on a full pipe: close ours, so its
      // writes fail, and let it end.
      if (out_reader.joinable()) {
        TerminateProcess(process.get(), 1);
        out_reader.join();
      }
      out_read.reset();
      err_read.reset();
      WaitForSingleObject(process.get(), INFINITE);
      std::lock_guard lock(children().mu);
      children().running.erase(job.get());
      return make_error(e.what());
    }
    // The readers end when the terminated child's ends close (a helper it started and
    // gave its handles to would keep them open: that case is not covered here).
    wait_limited(process.get(), spec.time_limit, outcome.timed_out);
    out_reader.join();
    err_reader.join();
  }
  wait_limited(process.get(), spec.time_limit, outcome.timed_out);
  WaitForSingleObject(process.get(), INFINITE);
  {
    std::lock_guard lock(children().mu);
    children().running.erase(job.get());
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) return last_error();
  outcome.exit_code = static_cast<int>(code);
  return outcome;
}

}  // namespace tessary::platform
