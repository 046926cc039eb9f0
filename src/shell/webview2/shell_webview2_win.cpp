// The Windows backend of the shell: a Win32 window hosting WebView2.
//
// Everything that can be decided without Windows lives in portable, tested code
// (shell/app_scheme.h, shell/script_message.h, shell/outbox.h, shell/router.h); this file
// only maps it onto Win32 and WebView2. All of it runs on the main thread (a COM
// single-threaded apartment); post() is the one way in from other threads.
//
// The page keeps the origin "app://main" of the other backends: "app" is registered as a
// custom scheme (ICoreWebView2EnvironmentOptions4) and every request of it is answered
// from the asset table through WebResourceRequested. A virtual host mapped to https would
// give the page a second, web-looking origin that every shared rule (is_app_url,
// decide_navigation) would have to learn, and could be mistaken for a real site.
//
// The loader (WebView2Loader.dll) is loaded at run time from the executable's folder, so
// a missing loader or runtime ends in a message box, not in a failed start of the process.
// WebView2 has no script-message replies: the bridge numbers its calls and the shell
// answers each by running a script (ScriptAnswers), as on macOS before 11.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include "WebView2.h"

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/utf8.h"
#include "shell/app_scheme.h"
#include "shell/script_message.h"
#include "shell/router.h"
#include "shell/shell.h"

namespace tessary::shell {
namespace {

// Registered once by create_window; a second registration of the same class in one process makes
// RegisterClassExW fail.
constexpr wchar_t kWindowClass[] = L"TessaryInstallerWindow";
// Private message whose LPARAM is a heap-allocated task; handle takes ownership and runs it.
// Values from WM_APP up never collide with system messages.
constexpr UINT kRunTask = WM_APP + 1;
// Subfolder of the local application data folder that holds the WebView2 profile, see data_folder.
constexpr const char* kDataFolder = "com.velora.installer";
// Shown, titled with the window title, when no runtime is found or when the environment,
// controller or view cannot be made.
constexpr const char* kMissingRuntime =
    "无法启动安装程序：本机未安装 Microsoft Edge WebView2 运行时。\n\n"
    "请从微软官网下载并安装“Microsoft Edge WebView2 运行时”，然后重新运行本安装程序。";
// Shown when the loader library, or either of the two entry points open needs from it, cannot be
// found next to the executable.
constexpr const char* kMissingLoader =
    "无法启动安装程序：缺少 WebView2Loader.dll。\n\n请将 WebView2Loader.dll 与安装程序放在同一文件夹中，然后重新运行。";

// A string the WebView2 API handed out; freed with CoTaskMemFree.
std::string take(LPWSTR wide) {
  // Null gives an empty string. A non-null string is converted and then freed, so the caller must
  // neither use nor free it again.
  std::string out = wide != nullptr ? wide_to_utf8(wide) : std::string();
  if (wide != nullptr) CoTaskMemFree(wide);
  return out;
}

// Copies the text and its terminating null into CoTaskMemAlloc memory, the allocator WebView2
// frees returned strings with. Returns null when the allocation fails, which callers turn into
// E_OUTOFMEMORY.
LPWSTR co_string(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out != nullptr) std::copy(text.c_str(), text.c_str() + text.size() + 1, out);
  return out;
}

// Owns one COM reference, released on reset and on destruction, and cannot be copied. out()
// releases what it holds before handing out its address, so reusing it as an out-parameter leaks
// nothing. Assigning p directly adopts a reference without AddRef.
template <typename T>
struct ComPtr {
  T* p = nullptr;
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() { reset(); }
  void reset() {
    if (p != nullptr) p->Release();
    p = nullptr;
  }
  T** out() {
    reset();
    return &p;
  }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// A COM object for one WebView2 handler interface, calling a std::function.
template <typename Interface, typename... Args>
class Handler final : public Interface {
 public:
  // Starts with one reference, owned by the creator. Any holder that keeps the handler takes its
  // own reference under COM rules.
  Handler(const IID& iid, std::function<HRESULT(Args...)> fn) : iid_(iid), fn_(std::move(fn)) {}
  // Answers only IUnknown and the one interface named by iid_; every other request clears *out and
  // fails.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    // The object deletes itself on the last release, which may be the shell's own release right
    // after registration or a later one by WebView2.
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  // Bound to the IID constant passed in, so that constant must outlive the handler.
  const IID& iid_;
  std::function<HRESULT(Args...)> fn_;
  // Atomic, so the count stays right even when references are taken and dropped on different
  // threads.
  std::atomic<ULONG> refs_{1};
};

// Creates a handler; the caller hands it to WebView2 and then releases its own reference.
template <typename Interface, typename... Args>
Interface* handler(const IID& iid, std::type_identity_t<std::function<HRESULT(Args...)>> fn) {
  // Args come only from the explicit template arguments, because type_identity_t keeps the lambda
  // out of deduction.
  return new Handler<Interface, Args...>(iid, std::move(fn));
}

// Registration of the "app" scheme: secure, with a host ("app://main/..."), requests with
// an Origin header allowed from "app://main" only.
class SchemeRegistration final : public ICoreWebView2CustomSchemeRegistration {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2CustomSchemeRegistration)) {
      *out = static_cast<ICoreWebView2CustomSchemeRegistration*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  // A fresh copy on each call, which the caller frees.
  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override {
    *name = co_string(utf8_to_wide(APP_SCHEME));
    return *name != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  // The page on this scheme is given the secure-context treatment of an https page.
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override {
    *value = TRUE;
    return S_OK;
  }
  // The setters ignore their argument: the registration is fixed, so the getters always report the
  // values written here.
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL) override { return S_OK; }
  // Requests that carry an Origin header (module scripts, fetches) must name an allowed
  // origin: the app's own.
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    // Both the one-element array and its string are CoTaskMemAlloc memory for the caller to free.
    // If the string cannot be made, the array is freed before failing.
    auto** list = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR)));
    if (list == nullptr) return E_OUTOFMEMORY;
    list[0] = co_string(utf8_to_wide(std::string(APP_SCHEME) + "://" + std::string(APP_HOST)));
    if (list[0] == nullptr) {
      CoTaskMemFree(list);
      return E_OUTOFMEMORY;
    }
    *count = 1;
    *origins = list;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32, LPCWSTR*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override {
    *value = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL) override { return S_OK; }

 private:
  std::atomic<ULONG> refs_{1};
};

// Environment options carrying nothing but the scheme registration.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions, public ICoreWebView2EnvironmentOptions4 {
 public:
  // Owns one reference to the registration, released in the destructor.
  // GetCustomSchemeRegistrations hands out further references to it.
  EnvironmentOptions() : scheme_(new SchemeRegistration) {}
  ~EnvironmentOptions() { scheme_->Release(); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    // Both interfaces share refs_; the base options interface is also the one returned for
    // IUnknown.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
    } else if (IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions4)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  // Unset string options come back as empty strings, never as null.
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return empty(value); }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return empty(value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    // The runtime version the SDK was made for (taken from the SDK by the build).
    *value = co_string(TESSARY_WEBVIEW2_TARGET_VERSION);
    return *value != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return S_OK; }
  // No sign-in with the operating system's account.
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    *allow = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(UINT32* count,
                                                         ICoreWebView2CustomSchemeRegistration*** out) override {
    auto** list = static_cast<ICoreWebView2CustomSchemeRegistration**>(CoTaskMemAlloc(sizeof(void*)));
    if (list == nullptr) return E_OUTOFMEMORY;
    // The caller gets its own reference and releases it; scheme_ keeps ours.
    scheme_->AddRef();
    list[0] = scheme_;
    *count = 1;
    *out = list;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32, ICoreWebView2CustomSchemeRegistration**) override {
    return S_OK;
  }

 private:
  static HRESULT empty(LPWSTR* value) {
    *value = co_string(L"");
    return *value != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  SchemeRegistration* scheme_;
  std::atomic<ULONG> refs_{1};
};

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using GetRuntimeVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

// Doubles the buffer, starting at MAX_PATH, for as long as GetModuleFileNameW fills it entirely,
// since a full buffer means the path was cut. A result of 0 means failure and gives an empty
// string. The path is then cut at the last separator, so C:\Apps\setup.exe gives C:\Apps.
std::wstring exe_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of(L"\\/"));
}

// The per-user folder WebView2 keeps its profile in: <local application data>\<bundle id>.
std::wstring data_folder() {
  // The known-folder string is freed whether or not the lookup succeeded. An empty result is
  // returned when the folder is unknown.
  PWSTR known = nullptr;
  std::wstring dir;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &known)) && known != nullptr) {
    dir = known;
  }
  if (known != nullptr) CoTaskMemFree(known);
  if (dir.empty()) return {};
  dir += L"\\" + utf8_to_wide(kDataFolder);
  // The result is ignored: an existing folder makes CreateDirectoryW fail, and that is the usual
  // case after the first run.
  CreateDirectoryW(dir.c_str(), nullptr);
  return dir;
}

// Has no owner and is brought to the foreground, so it shows before the window is visible and
// after it is destroyed.
void message_box(const std::string& title, const char* text) {
  MessageBoxW(nullptr, utf8_to_wide(text).c_str(), utf8_to_wide(title).c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

// GetDpiForWindow is looked up once at run time, so the program still starts on a user32 without
// it. A missing function or a 0 result falls back to 96, the 100% scale.
UINT dpi_of(HWND hwnd) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto get_dpi = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  const UINT dpi = get_dpi != nullptr ? get_dpi(hwnd) : 0;
  return dpi != 0 ? dpi : 96;
}

class WebView2Shell final : public Shell {
 public:
  // ScriptAnswers gets post and evaluate as lambdas over this. Answers therefore travel through
  // the same message queue and meet the same closed_ check as every other task.
  explicit WebView2Shell(ShellOptions options)
      : options_(std::move(options)),
        answers_([this](std::function<void()> task) { post(std::move(task)); },
                 [this](std::string script) { evaluate(std::move(script)); }) {}

  // Releases the view, then the controller, then the environment, the reverse of their creation.
  ~WebView2Shell() override {
    view_.reset();
    controller_.reset();
    environment_.reset();
  }

  Status create_window();

  // Boxed on the heap because a message carries only a pointer. The box is deleted here when there
  // is no window yet or the post fails; otherwise handle frees it under kRunTask. PostMessageW is
  // what makes this callable from any thread.
  void post(std::function<void()> task) override {
    auto* boxed = new std::function<void()>(std::move(task));
    if (hwnd_ == nullptr || !PostMessageW(hwnd_, kRunTask, 0, reinterpret_cast<LPARAM>(boxed))) delete boxed;
  }

  // Fire and forget, with no completion handler. Nothing runs before a view exists or after
  // WM_DESTROY.
  void evaluate(std::string script) override {
    if (closed_ || !view_) return;
    view_->ExecuteScript(utf8_to_wide(script).c_str(), nullptr);
  }

  Status open(MessageReceiver receiver) override;

  // GetMessageW returns 0 on the WM_QUIT posted by WM_DESTROY and -1 on error; either ends the
  // loop. exit_status_ is 1 after fail and 0 otherwise.
  int run() override {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    return exit_status_;
  }

  // Every window operation answers "window not found" before the window exists and after it is
  // destroyed.
  Status minimize() override {
    if (hwnd_ == nullptr || closed_) return make_error("window not found");
    ShowWindow(hwnd_, SW_MINIMIZE);
    return {};
  }

  Status close() override {
    // After the current call's answer, which is already queued.
    post([this] {
      // Checked again when the task runs, because the window may be gone by then. WM_CLOSE reaches
      // DefWindowProcW, which destroys the window, and WM_DESTROY then ends the loop.
      if (hwnd_ != nullptr && !closed_) PostMessageW(hwnd_, WM_CLOSE, 0, 0);
    });
    return {};
  }

  Status start_dragging() override {
    if (hwnd_ == nullptr || closed_) return make_error("window not found");
    // The press that asked for the drag must still be held; a quick click has nothing to move.
    const int button = GetSystemMetrics(SM_SWAPBUTTON) != 0 ? VK_RBUTTON : VK_LBUTTON;
    // GetAsyncKeyState reads physical buttons, so with swapped buttons the primary one is
    // VK_RBUTTON; 0x8000 is its key-down bit.
    if ((GetAsyncKeyState(button) & 0x8000) == 0) return {};
    POINT cursor{};
    // GetCursorPos gives screen coordinates, which is what WM_NCLBUTTONDOWN carries in its LPARAM.
    GetCursorPos(&cursor);
    // Any capture held from the press is released first, so the posted press can start the
    // system's move loop.
    ReleaseCapture();
    // The system's own move loop, as if the press had been on a title bar.
    PostMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y));
    return {};
  }

  Status toggle_maximize() override {
    if (hwnd_ == nullptr || closed_) return make_error("window not found");
    // A window made without a sizing border is left as it is, which matches is_maximized reporting
    // false for it.
    if (options_.window.resizable) ShowWindow(hwnd_, IsZoomed(hwnd_) ? SW_RESTORE : SW_MAXIMIZE);
    return {};
  }

  Status set_focus() override {
    if (hwnd_ == nullptr || closed_) return make_error("window not found");
    // A minimised window is restored first. The system may still refuse SetForegroundWindow while
    // another process owns the foreground.
    if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
    SetForegroundWindow(hwnd_);
    return {};
  }

  bool is_maximized() override { return options_.window.resizable && hwnd_ != nullptr && !closed_ && IsZoomed(hwnd_); }

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT msg, WPARAM wparam, LPARAM lparam);

  // Shows the text, sets exit status 1 and destroys the window. WM_DESTROY then posts the quit
  // with that status, so run returns 1. Without a window, only the message box and the status
  // remain.
  void fail(const char* text) {
    message_box(options_.window.title, text);
    exit_status_ = 1;
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  }
  void fit_to_dpi(UINT dpi);
  HRESULT environment_created(HRESULT result, ICoreWebView2Environment* environment);
  HRESULT controller_created(HRESULT result, ICoreWebView2Controller* controller);
  void serve(ICoreWebView2WebResourceRequestedEventArgs* args);
  void receive(ICoreWebView2WebMessageReceivedEventArgs* args);
  bool navigate(const std::string& url, bool new_context);

  ShellOptions options_;
  ScriptAnswers answers_;
  MessageReceiver receiver_;
  HMODULE loader_ = nullptr;
  HWND hwnd_ = nullptr;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
  bool closed_ = false;
  int exit_status_ = 0;
};

// WM_NCCREATE carries the this pointer given to CreateWindowExW, and it is stored in GWLP_USERDATA
// so later messages find the shell. Messages that arrive before it go straight to DefWindowProcW.
// hwnd_ is set on the first handled message, so handle can use it before CreateWindowExW returns.
LRESULT CALLBACK WebView2Shell::window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<WebView2Shell*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, msg, wparam, lparam);
  if (self->hwnd_ == nullptr) self->hwnd_ = hwnd;
  return self->handle(msg, wparam, lparam);
}

LRESULT WebView2Shell::handle(UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case kRunTask: {
      // Adopts the box made by post, so it is freed after the task runs, even if the task throws.
      std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
      (*task)();
      return 0;
    }
    // Keeps the web view filling the whole client area.
    case WM_SIZE:
      if (controller_) {
        RECT bounds{};
        GetClientRect(hwnd_, &bounds);
        controller_->put_Bounds(bounds);
      }
      return 0;
    // Tells WebView2 that its parent moved, so it can place its own popup windows at the new
    // position.
    case WM_MOVE:
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      return 0;
    // Focus given to the window is passed on to the page.
    case WM_SETFOCUS:
      if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    case WM_DPICHANGED: {
      // The window keeps 800 x 600 logical pixels on a monitor of another scale.
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      // The rectangle suggested by the system already scales the window for the new DPI.
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    // From here on, closed_ makes tasks, evaluations, WebView2 callbacks and window operations
    // return early. The quit carries exit_status_, which is 1 after fail.
    case WM_DESTROY:
      closed_ = true;
      if (controller_) controller_->Close();
      PostQuitMessage(exit_status_);
      return 0;
    default:
      break;
  }
  // Every other message takes the default path, WM_CLOSE included.
  return DefWindowProcW(hwnd_, msg, wparam, lparam);
}

// Registers the class and creates the window hidden; open shows it. The this pointer passed as the
// creation parameter is what window_proc stores.
Status WebView2Shell::create_window() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_DROPSHADOW;  // frameless windows keep a shadow
  wc.lpfnWndProc = window_proc;
  wc.hInstance = instance;
  // Icon resource 1 of the executable, used for the large and the small icon.
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  wc.hIconSm = wc.hIcon;
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kWindowClass;
  if (RegisterClassExW(&wc) == 0) return make_error("cannot register the window class");

  const WindowSettings& w = options_.window;
  // No frame, no title bar; minimisable and closable from the task bar; not resizable.
  DWORD style = WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
  // A decorated window gets a caption and frame instead of the popup style.
  if (w.decorated) style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
  // Resizable adds both the sizing border and the maximise box.
  if (w.resizable) style |= WS_THICKFRAME | WS_MAXIMIZEBOX;
  // This width and height are provisional; fit_to_dpi sizes and places the window straight after.
  hwnd_ = CreateWindowExW(WS_EX_APPWINDOW, kWindowClass, utf8_to_wide(w.title).c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                          w.width, w.height, nullptr, nullptr, instance, this);
  if (hwnd_ == nullptr) return make_error("cannot create the window");
  fit_to_dpi(dpi_of(hwnd_));
  return {};
}

// Scales the logical size by dpi/96, then grows it by the frame of the window's styles. For
// example, 800 x 600 at 144 dpi gives a 1200 x 900 client, and a popup adds no frame, so the
// window is 1200 x 900 too. It is centred in the work area of its monitor, task bar excluded: a
// 1920 x 1040 area puts it at 360, 70. When not centred, it goes to 0, 0.
void WebView2Shell::fit_to_dpi(UINT dpi) {
  const WindowSettings& w = options_.window;
  RECT rect{0, 0, MulDiv(w.width, static_cast<int>(dpi), 96), MulDiv(w.height, static_cast<int>(dpi), 96)};
  AdjustWindowRectEx(&rect, static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)));
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  int x = 0, y = 0;
  if (w.centered) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &info);
    x = info.rcWork.left + (info.rcWork.right - info.rcWork.left - width) / 2;
    y = info.rcWork.top + (info.rcWork.bottom - info.rcWork.top - height) / 2;
  }
  SetWindowPos(hwnd_, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Checks run in order: the loader and its two exports, then an installed runtime. Only then is the
// window shown and environment creation started. A failure before that point shows a message box
// and returns an error while the window is still hidden. The rest continues later in
// environment_created and controller_created.
Status WebView2Shell::open(MessageReceiver receiver) {
  receiver_ = std::move(receiver);
  const std::wstring loader_path = exe_folder() + L"\\WebView2Loader.dll";
  // LOAD_WITH_ALTERED_SEARCH_PATH makes the DLL's own dependencies resolve from its folder, which
  // is the executable's.
  loader_ = LoadLibraryExW(loader_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  const auto create = loader_ != nullptr ? reinterpret_cast<CreateEnvironment>(reinterpret_cast<void*>(
                                               GetProcAddress(loader_, "CreateCoreWebView2EnvironmentWithOptions")))
                                         : nullptr;
  const auto version = loader_ != nullptr ? reinterpret_cast<GetRuntimeVersion>(reinterpret_cast<void*>(
                                                GetProcAddress(loader_, "GetAvailableCoreWebView2BrowserVersionString")))
                                          : nullptr;
  if (create == nullptr || version == nullptr) {
    message_box(options_.window.title, kMissingLoader);
    return make_error("WebView2Loader.dll is missing");
  }
  LPWSTR found = nullptr;
  // A null version string counts as no runtime even when the call succeeds; any string returned is
  // freed either way.
  if (FAILED(version(nullptr, &found)) || found == nullptr) {
    if (found != nullptr) CoTaskMemFree(found);
    message_box(options_.window.title, kMissingRuntime);
    return make_error("the WebView2 runtime is not installed");
  }
  CoTaskMemFree(found);

  ShowWindow(hwnd_, SW_SHOWNORMAL);
  UpdateWindow(hwnd_);

  auto* options = new EnvironmentOptions;
  auto* done = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [this](HRESULT result, ICoreWebView2Environment* environment) { return environment_created(result, environment); });
  // The call keeps its own references to the options and the handler, so ours are both dropped
  // right after it, whether it started or not.
  const HRESULT started = create(nullptr, data_folder().c_str(), options, done);
  done->Release();
  options->Release();
  if (FAILED(started)) {
    message_box(options_.window.title, kMissingRuntime);
    return make_error("the WebView2 environment cannot be created");
  }
  return {};
}

// Runs on the main thread once the environment is ready, and is ignored if the window has already
// closed. It tries an InPrivate controller through ICoreWebView2Environment10, falls back to a
// normal one, and controller_created carries on.
HRESULT WebView2Shell::environment_created(HRESULT result, ICoreWebView2Environment* environment) {
  if (closed_) return S_OK;
  if (FAILED(result) || environment == nullptr) {
    fail(kMissingRuntime);
    return S_OK;
  }
  // The argument is only borrowed, so it is adopted with one AddRef.
  environment->AddRef();
  environment_.p = environment;
  auto* done = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [this](HRESULT r, ICoreWebView2Controller* controller) { return controller_created(r, controller); });
  // InPrivate: nothing of the page (cache, storage, cookies) is kept between runs, as with
  // the other backends' ephemeral stores. Runtimes before 1.0.1661 open a normal profile.
  HRESULT started = E_NOINTERFACE;
  ComPtr<ICoreWebView2Environment10> environment10;
  ComPtr<ICoreWebView2ControllerOptions> controller_options;
  if (SUCCEEDED(environment->QueryInterface(IID_ICoreWebView2Environment10,
                                            reinterpret_cast<void**>(environment10.out()))) &&
      SUCCEEDED(environment10->CreateCoreWebView2ControllerOptions(controller_options.out())) &&
      SUCCEEDED(controller_options->put_IsInPrivateModeEnabled(TRUE))) {
    started = environment10->CreateCoreWebView2ControllerWithOptions(hwnd_, controller_options.p, done);
  } else {
    started = environment->CreateCoreWebView2Controller(hwnd_, done);
  }
  done->Release();
  // Failures end the program through fail; the handler itself always returns S_OK.
  if (FAILED(started)) fail(kMissingRuntime);
  return S_OK;
}

// Sets up the view in order: settings, the injected bridge, then handlers for app requests,
// messages, navigation, new windows, new documents and close requests. Size, visibility, the first
// navigation and focus come last. Because everything is registered before Navigate, the start
// page's first request and first message are already handled.
HRESULT WebView2Shell::controller_created(HRESULT result, ICoreWebView2Controller* controller) {
  if (closed_) return S_OK;
  if (FAILED(result) || controller == nullptr) {
    fail(kMissingRuntime);
    return S_OK;
  }
  // Adopted with one AddRef, since the argument is only borrowed.
  controller->AddRef();
  controller_.p = controller;
  // view_.out() receives a new reference from get_CoreWebView2.
  if (FAILED(controller->get_CoreWebView2(view_.out())) || !view_) {
    fail(kMissingRuntime);
    return S_OK;
  }

  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view_->get_Settings(settings.out())) && settings) {
    // No context menu (it would offer Reload, which restarts the wizard) and no status bar.
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    ComPtr<ICoreWebView2Settings3> settings3;
    // Nor the browser's keys for reload, back, find and print.
    if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3, reinterpret_cast<void**>(settings3.out())))) {
      settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    }
  }

  // The handlers stay for the life of the view, so one token serves every registration and is
  // simply overwritten.
  EventRegistrationToken token{};
  // The bridge, in the top document only, before any script of the page.
  const std::string injected =
      "if (window === window.top) " + bridge_injection(options_.bridge_script, options_, false);
  view_->AddScriptToExecuteOnDocumentCreated(utf8_to_wide(injected).c_str(), nullptr);

  view_->AddWebResourceRequestedFilter(L"app://*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  auto* on_request = handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                             ICoreWebView2WebResourceRequestedEventArgs*>(
      IID_ICoreWebView2WebResourceRequestedEventHandler,
      [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        serve(args);
        return S_OK;
      });
  view_->add_WebResourceRequested(on_request, &token);
  // Our reference is dropped; the view holds its own.
  on_request->Release();

  auto* on_message = handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                             ICoreWebView2WebMessageReceivedEventArgs*>(
      IID_ICoreWebView2WebMessageReceivedEventHandler,
      [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        receive(args);
        return S_OK;
      });
  view_->add_WebMessageReceived(on_message, &token);
  on_message->Release();

  auto* on_navigation = handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                ICoreWebView2NavigationStartingEventArgs*>(
      IID_ICoreWebView2NavigationStartingEventHandler,
      [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        LPWSTR uri = nullptr;
        args->get_Uri(&uri);
        // Top-level and frame navigations pass through the same rule. A refused one is cancelled,
        // and so is one that was opened externally.
        if (!navigate(take(uri), false)) args->put_Cancel(TRUE);
        return S_OK;
      });
  view_->add_NavigationStarting(on_navigation, &token);
  view_->add_FrameNavigationStarting(on_navigation, &token);
  on_navigation->Release();

  auto* on_new_window = handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                ICoreWebView2NewWindowRequestedEventArgs*>(
      IID_ICoreWebView2NewWindowRequestedEventHandler,
      [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        // The single window never opens another; web links go to the system's handler.
        args->put_Handled(TRUE);
        LPWSTR uri = nullptr;
        args->get_Uri(&uri);
        // new_context lets decide_navigation send the URL to the system. The result is ignored
        // because the request is already marked handled.
        navigate(take(uri), true);
        return S_OK;
      });
  view_->add_NewWindowRequested(on_new_window, &token);
  on_new_window->Release();

  auto* on_document = handler<ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*,
                              ICoreWebView2ContentLoadingEventArgs*>(
      IID_ICoreWebView2ContentLoadingEventHandler, [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
        // ContentLoading fires for each new document, so an answer still owed to the previous page
        // is dropped.
        answers_.new_document();
        return S_OK;
      });
  view_->add_ContentLoading(on_document, &token);
  on_document->Release();

  auto* on_close = handler<ICoreWebView2WindowCloseRequestedEventHandler, ICoreWebView2*, IUnknown*>(
      IID_ICoreWebView2WindowCloseRequestedEventHandler, [this](ICoreWebView2*, IUnknown*) {
        // window.close() in the page takes the same queued path as the close operation.
        static_cast<void>(close());
        return S_OK;
      });
  view_->add_WindowCloseRequested(on_close, &token);
  on_close->Release();

  RECT bounds{};
  GetClientRect(hwnd_, &bounds);
  // Fits the view to the client area that fit_to_dpi has already sized.
  controller_->put_Bounds(bounds);
  controller_->put_IsVisible(TRUE);
  view_->Navigate(utf8_to_wide(options_.window.start_url).c_str());
  controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  return S_OK;
}

void WebView2Shell::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.out())) || !request) return;
  LPWSTR uri = nullptr;
  request->get_Uri(&uri);
  // The URL as written: the lookup percent-decodes its path exactly once.
  Result<ServedFile> file = serve_app_url(options_.assets, take(uri));

  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (!file.ok()) {
    environment_->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", response.out());
  } else {
    // The shared header fields as they are, one "name: value" line each.
    std::string headers;
    for (const HeaderField& field : file->headers) {
      // Fields are joined with CRLF and no trailing break, so two fields give "a: 1\r\nb: 2".
      headers += (headers.empty() ? "" : "\r\n") + field.name + ": " + field.value;
    }
    // SHCreateMemStream copies the bytes, so the stream stays valid after file is gone.
    IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(file->body.data()),
                                        static_cast<UINT>(file->body.size()));
    environment_->CreateWebResourceResponse(stream, 200, L"OK", utf8_to_wide(headers).c_str(), response.out());
    // The response holds its own reference to the stream.
    if (stream != nullptr) stream->Release();
  }
  if (response) args->put_Response(response.p);
}

// Filters each web message before any of it is parsed. The window must be open and the sender an
// app URL. The body must be a string of at most MAX_MESSAGE_BYTES UTF-16 units, admissible with
// the token, and carrying a usable id. Only then does the receiver get the text and a responder
// bound to the current document; a refused message gets no answer at all.
void WebView2Shell::receive(ICoreWebView2WebMessageReceivedEventArgs* args) {
  // Calls count only from the app's own top document (frames post elsewhere).
  LPWSTR source = nullptr;
  args->get_Source(&source);
  if (closed_ || !is_app_url(take(source))) return;
  LPWSTR body = nullptr;
  if (FAILED(args->TryGetWebMessageAsString(&body)) || body == nullptr) return;
  // Too long in UTF-16 units is too long in UTF-8 bytes: refused before it is copied.
  if (wcslen(body) > MAX_MESSAGE_BYTES) {
    CoTaskMemFree(body);
    return;
  }
  // take also frees the wide body once it is converted.
  std::string text = take(body);
  // Size and token before the call's id is read out of it.
  if (!admissible_message(text, options_.token)) return;
  std::optional<Responder> respond = answers_.responder_for(text);
  if (!respond) return;
  // The receiver only borrows the text for this call, as MessageReceiver requires.
  receiver_(std::move(text), std::move(*respond));
}

// Returns whether WebView2 may go on. An external URL is handed to the system's default handler
// and the navigation itself is refused.
bool WebView2Shell::navigate(const std::string& url, bool new_context) {
  switch (decide_navigation(url, new_context)) {
    case Navigation::allow:
      return true;
    case Navigation::open_external: {
      const auto opened = reinterpret_cast<INT_PTR>(
          ShellExecuteW(hwnd_, L"open", utf8_to_wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
      // ShellExecuteW signals success with a value above 32; a failure is only logged.
      if (opened <= 32) std::fprintf(stderr, "opening a link failed\n");
      return false;
    }
    case Navigation::refuse:
      return false;
  }
  // Reached only by a value outside the three known cases, which is refused.
  return false;
}

}  // namespace

// Initialises COM on the calling thread, which becomes the main thread, and creates the hidden
// window. Because the window exists before open, post works from here on.
Result<std::unique_ptr<Shell>> create_shell(ShellOptions options) {
  // WebView2 lives in a single-threaded apartment on the main thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) return make_error("COM cannot be initialised");
  auto shell = std::make_unique<WebView2Shell>(std::move(options));
  if (Status created = shell->create_window(); !created.ok()) return created.error();
  return std::unique_ptr<Shell>(std::move(shell));
}

}  // namespace tessary::shell
