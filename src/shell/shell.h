// The webview shell: one native window showing the embedded front-end through the
// private "app" scheme, the bridge object injected before any page script, and the
// window operations the page may ask for. One interface; each OS has its own backend
// (gtk/ on Linux, cocoa/ on macOS) implementing create_shell().
//
// Threads: everything here runs on the main thread except post() and a Responder,
// which may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/call.h"
#include "base/result.h"
#include "shell/assets.h"

namespace tessary::shell {

// Answers one call of the page. Called exactly once, from any thread.
using Responder = std::function<void(Reply)>;
// Receives each call the page posted (the message text, see bridge.js) on the main thread.
// The text is only borrowed for the call: the receiver keeps no reference to it.
using MessageReceiver = std::function<void(std::string_view message, Responder respond)>;

struct WindowSettings {
  std::string label = "main";
  std::string title;
  int width = 800;
  int height = 600;
  bool resizable = false;
  bool decorated = false;
  bool centered = true;
  std::string start_url = "app://main/index.html";
};

struct ShellOptions {
  WindowSettings window;
  AssetTable assets;
  std::string_view bridge_script;  // bridge.js
  std::string token;               // secret the injected script adds to every call
  std::string platform;            // "linux", "macos", "windows": the bridge's drag rules
  bool bench = false;              // the page reports "ready" over the bridge
  bool automation = false;         // a WebDriver may drive the window
  int* argc = nullptr;             // the toolkit may take its own options from these
  char*** argv = nullptr;
};

// Window operations the page may ask for. Failures come back as values.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual Status minimize() = 0;
  // Closes the window once the current call has been answered; the loop then ends.
  virtual Status close() = 0;
  // Starts a native move following the pointer while the button is held.
  virtual Status start_dragging() = 0;
  // Maximises or restores; nothing when the window is not resizable.
  virtual Status toggle_maximize() = 0;
  virtual Status set_focus() = 0;
  virtual bool is_maximized() = 0;
};

class Shell : public WindowControl {
 public:
  // Runs `task` on the main thread in a later loop iteration. Any thread.
  virtual void post(std::function<void()> task) = 0;
  // Runs a script in the page, fire and forget.
  virtual void evaluate(std::string script) = 0;
  // Creates the window with the page's bridge and loads the start page.
  virtual Status open(MessageReceiver receiver) = 0;
  // Runs the event loop until the window has closed; returns the exit status.
  virtual int run() = 0;
};

// Implemented by the backend of the OS. Fails when the toolkit cannot start (no display).
Result<std::unique_ptr<Shell>> create_shell(ShellOptions options);

// The script to inject: the bridge script called with its configuration.
std::string bridge_injection(std::string_view script, const ShellOptions& options, bool native_replies);

}  // namespace tessary::shell
