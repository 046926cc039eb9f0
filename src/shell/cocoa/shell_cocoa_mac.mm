// The macOS backend of the shell: AppKit and WKWebView, macOS 10.13 or later.
//
// Everything that can be decided without AppKit lives in portable, tested code
// (shell/app_scheme.h, shell/script_message.h, shell/outbox.h, shell/router.h); this file
// only maps it onto AppKit and WebKit. All of it runs on the main thread; post() is the
// one way in from other threads.
//
// The window is borderless (no title bar at all, so nothing native sits over the page's
// own title bar or reacts to a double click there) with the closable and miniaturizable
// style bits; a small NSWindow subclass lets it become key and makes the menu's close and
// minimise items work without title-bar buttons. Borderless windows keep their shadow.
//
// WebKit before macOS 11 has no script-message replies: the bridge numbers its calls and
// the shell answers each by evaluating a script (ScriptAnswers).
#if !__has_feature(objc_arc)
#error "shell_cocoa_mac.mm must be compiled with -fobjc-arc"
#endif

#import <Cocoa/Cocoa.h>
#import <WebKit/WebKit.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "platform/process.h"
#include "shell/app_scheme.h"
#include "shell/context_menu.h"
#include "shell/router.h"
#include "shell/script_message.h"
#include "shell/shell.h"

namespace tessary::shell {
class CocoaShell;
}

namespace {

constexpr const char* kProductName = "Tessary Installer";

NSString* to_ns(std::string_view text) {
  // NSString refuses ill-formed UTF-8 outright; replace it rather than lose the text.
  const std::string valid = tessary::to_valid_utf8(text);
  NSString* out = [[NSString alloc] initWithBytes:valid.data() length:valid.size() encoding:NSUTF8StringEncoding];
  return out != nil ? out : @"";
}

std::string from_ns(NSString* text) {
  // Lossy: a script string may hold an unpaired surrogate, which has no UTF-8 form.
  NSData* data = [text dataUsingEncoding:NSUTF8StringEncoding allowLossyConversion:YES];
  if (data == nil || data.length == 0) return {};
  return std::string(static_cast<const char*>(data.bytes), data.length);
}

}  // namespace

// The main window. Borderless windows cannot become key by default (no typing) and have
// no buttons for performClose:/performMiniaturize: to press.
@interface TessaryWindow : NSWindow
@end

@implementation TessaryWindow
- (BOOL)canBecomeKeyWindow {
  return YES;
}
- (BOOL)canBecomeMainWindow {
  return YES;
}
- (void)performClose:(id)sender {
  [self close];
}
- (void)performMiniaturize:(id)sender {
  [self miniaturize:sender];
}
- (BOOL)validateMenuItem:(NSMenuItem*)item {
  if (item.action == @selector(performClose:) || item.action == @selector(performMiniaturize:)) return YES;
  return [super validateMenuItem:item];
}
@end

// The web view. Its context menu keeps the editing items (Paste into the key field) and
// loses Reload (which would restart the wizard), Back, Forward, the link items and the
// inspector: kept_menu_entries decides. It takes the first click on an inactive window,
// as a native title bar does, so a press on the page's title bar drags the window or
// reaches its buttons at once.
@interface TessaryWebView : WKWebView
@end

@implementation TessaryWebView
- (BOOL)acceptsFirstMouse:(NSEvent*)event {
  return YES;
}
- (void)willOpenMenu:(NSMenu*)menu withEvent:(NSEvent*)event {
  NSArray<NSMenuItem*>* items = menu.itemArray;
  std::vector<std::string> identifiers;
  identifiers.reserve(items.count);
  for (NSMenuItem* item in items) identifiers.push_back(item.identifier != nil ? from_ns(item.identifier) : "");
  std::vector<tessary::shell::MenuEntry> entries;
  for (NSUInteger i = 0; i < items.count; ++i) entries.push_back({identifiers[i], [items[i] isSeparatorItem] == YES});
  const std::vector<bool> keep = tessary::shell::kept_menu_entries(entries);
  for (NSUInteger i = items.count; i > 0; --i) {
    if (!keep[i - 1]) [menu removeItemAtIndex:static_cast<NSInteger>(i - 1)];
  }
  [super willOpenMenu:menu withEvent:event];
}
@end

// Receives every AppKit and WebKit callback and passes it to the shell. Holds the shell
// by plain pointer: the shell owns this object and outlives the event loop.
@interface TessaryDelegate : NSObject <NSApplicationDelegate, NSWindowDelegate, WKNavigationDelegate, WKUIDelegate,
                                       WKScriptMessageHandler, WKURLSchemeHandler>
- (instancetype)initWithShell:(tessary::shell::CocoaShell*)shell;
@end

namespace tessary::shell {

class CocoaShell final : public Shell {
 public:
  explicit CocoaShell(ShellOptions options)
      : options_(std::move(options)),
        answers_([this](std::function<void()> task) { post(std::move(task)); },
                 [this](std::string script) { evaluate(std::move(script)); }) {}

  void post(std::function<void()> task) override {
    dispatch_async(dispatch_get_main_queue(), ^{
      task();
    });
  }

  void evaluate(std::string script) override {
    if (closed_ || view_ == nil) return;
    [view_ evaluateJavaScript:to_ns(script) completionHandler:nil];
  }

  Status open(MessageReceiver receiver) override;

  int run() override {
    // Returns once window_closed() has stopped the loop.
    [NSApp run];
    return 0;
  }

  Status minimize() override {
    if (window_ == nil || closed_) return make_error("window not found");
    [window_ miniaturize:nil];
    return {};
  }

  Status close() override {
    // After the current call's answer, which is already queued on the main queue.
    post([this] {
      if (window_ != nil && !closed_) [window_ close];
    });
    return {};
  }

  Status start_dragging() override {
    if (window_ == nil || closed_) return make_error("window not found");
    // The press that asked for the drag must still be held; a quick click has nothing to move.
    if (last_press_ == nil || ([NSEvent pressedMouseButtons] & 1) == 0) return {};
    [window_ performWindowDragWithEvent:last_press_];
    // Off by default (docs/macos.md, "Drag and the lost mouse-up"): if the window server
    // swallows the release, tell the page the button is up once it really is.
    if ([[NSUserDefaults standardUserDefaults] boolForKey:@"TessarySyntheticMouseUpAfterDrag"]) release_after_drag();
    return {};
  }

  Status toggle_maximize() override {
    if (window_ == nil || closed_) return make_error("window not found");
    if (options_.window.resizable) [window_ zoom:nil];
    return {};
  }

  Status set_focus() override {
    if (window_ == nil || closed_) return make_error("window not found");
    if (window_.miniaturized) [window_ deminiaturize:nil];
    [NSApp activateIgnoringOtherApps:YES];
    [window_ makeKeyAndOrderFront:nil];
    return {};
  }

  bool is_maximized() override { return options_.window.resizable && window_ != nil && !closed_ && window_.zoomed; }

  // ---- called by TessaryDelegate ----

  void launched() {
    [NSApp activateIgnoringOtherApps:YES];
    if (window_ != nil && !closed_) [window_ makeKeyAndOrderFront:nil];
  }

  void window_closed() {
    closed_ = true;
    // The loop ends and run() returns; commands still running are abandoned by the caller.
    [NSApp stop:nil];
    // stop: takes effect after the next event; make sure there is one.
    NSEvent* wake = [NSEvent otherEventWithType:NSEventTypeApplicationDefined
                                       location:NSZeroPoint
                                  modifierFlags:0
                                      timestamp:0
                                   windowNumber:0
                                        context:nil
                                        subtype:0
                                          data1:0
                                          data2:0];
    [NSApp postEvent:wake atStart:YES];
  }

  void new_document() { answers_.new_document(); }

  // WebKit's content process ended (crash, or killed under memory pressure): the window
  // would stay blank. Load the page again; answers still on their way belong to the old
  // document and are dropped. A page that keeps crashing is given up after a few tries.
  void web_process_ended() {
    answers_.new_document();
    if (closed_ || view_ == nil) return;
    if (++web_process_restarts_ > 3) {
      std::fprintf(stderr, "the page's web process keeps ending; not loading it again\n");
      return;
    }
    std::fprintf(stderr, "the page's web process ended; loading the page again\n");
    NSURL* start = [NSURL URLWithString:to_ns(options_.window.start_url)];
    if (start != nil) [view_ loadRequest:[NSURLRequest requestWithURL:start]];
  }

  void receive(WKScriptMessage* message) {
    // Calls count only from the app's own page in the main frame; the answer goes to the
    // main frame, so nothing else could be answered anyway.
    WKFrameInfo* frame = message.frameInfo;
    WKSecurityOrigin* origin = frame.securityOrigin;
    if (closed_ || !frame.mainFrame || origin == nil || !is_app_origin(from_ns(origin.protocol), from_ns(origin.host))) {
      return;
    }
    if (![message.body isKindOfClass:[NSString class]]) return;
    // Too long in UTF-16 units is too long in UTF-8 bytes: refused before it is copied.
    if (((NSString*)message.body).length > MAX_MESSAGE_BYTES) return;
    std::string text = from_ns((NSString*)message.body);
    // Size and token before the call's id is read out of it.
    if (!admissible_message(text, options_.token)) return;
    std::optional<Responder> respond = answers_.responder_for(text);
    if (!respond) return;
    receiver_(std::move(text), std::move(*respond));
  }

  void serve(id<WKURLSchemeTask> task) {
    NSURL* url = task.request.URL;
    // The URL as written: the lookup percent-decodes its path exactly once.
    Result<ServedFile> file = serve_app_url(options_.assets, url != nil ? from_ns(url.absoluteString) : "");
    if (!file.ok() || url == nil) {
      [task didFailWithError:[NSError errorWithDomain:NSURLErrorDomain code:NSURLErrorFileDoesNotExist userInfo:nil]];
      return;
    }
    // The shared header fields as they are, and the body's length.
    NSMutableDictionary<NSString*, NSString*>* headers = [NSMutableDictionary dictionary];
    for (const HeaderField& field : file->headers) headers[to_ns(field.name)] = to_ns(field.value);
    headers[@"Content-Length"] = [@(file->body.size()) stringValue];
    NSHTTPURLResponse* response = [[NSHTTPURLResponse alloc] initWithURL:url
                                                              statusCode:200
                                                             HTTPVersion:@"HTTP/1.1"
                                                            headerFields:headers];
    [task didReceiveResponse:response];
    [task didReceiveData:[NSData dataWithBytes:file->body.data() length:file->body.size()]];
    [task didFinish];
  }

  // True when the navigation may go on in the window.
  bool navigate(WKNavigationAction* action, bool new_context) {
    NSURL* url = action.request.URL;
    switch (decide_navigation(url != nil ? from_ns(url.absoluteString) : "", new_context)) {
      case Navigation::allow:
        return true;
      case Navigation::open_external:
        if (![[NSWorkspace sharedWorkspace] openURL:url]) std::fprintf(stderr, "opening a link failed\n");
        return false;
      case Navigation::refuse:
        return false;
    }
    return false;
  }

 private:
  NSMenu* main_menu();

  // Polls until the left button is up, then sends the web view a mouse-up where the
  // pointer is.
  void release_after_drag() {
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 50 * NSEC_PER_MSEC), dispatch_get_main_queue(), ^{
      if (closed_ || window_ == nil || view_ == nil) return;
      if (([NSEvent pressedMouseButtons] & 1) != 0) {
        release_after_drag();
        return;
      }
      NSEvent* up = [NSEvent mouseEventWithType:NSEventTypeLeftMouseUp
                                       location:window_.mouseLocationOutsideOfEventStream
                                  modifierFlags:0
                                      timestamp:[NSProcessInfo processInfo].systemUptime
                                   windowNumber:window_.windowNumber
                                        context:nil
                                    eventNumber:0
                                     clickCount:1
                                       pressure:0];
      if (up != nil) [view_ mouseUp:up];
    });
  }

  ShellOptions options_;
  ScriptAnswers answers_;
  MessageReceiver receiver_;
  TessaryDelegate* delegate_ = nil;
  TessaryWindow* window_ = nil;
  WKWebView* view_ = nil;
  NSEvent* last_press_ = nil;
  id press_monitor_ = nil;
  int web_process_restarts_ = 0;
  bool closed_ = false;
};

namespace {

NSMenuItem* add_item(NSMenu* menu, NSString* title, SEL action, NSString* key,
                     NSEventModifierFlags modifiers = NSEventModifierFlagCommand) {
  NSMenuItem* item = [menu addItemWithTitle:title action:action keyEquivalent:key];
  if (key.length > 0) item.keyEquivalentModifierMask = modifiers;
  return item;
}

NSMenu* add_menu(NSMenu* bar, NSString* title) {
  NSMenu* menu = [[NSMenu alloc] initWithTitle:title];
  NSMenuItem* holder = [[NSMenuItem alloc] initWithTitle:title action:nullptr keyEquivalent:@""];
  holder.submenu = menu;
  [bar addItem:holder];
  return menu;
}

}  // namespace

// The standard application menu: the program has no menu of its own. Items act through
// the responder chain (the web view edits, the window closes and minimises).
NSMenu* CocoaShell::main_menu() {
  NSString* name = to_ns(kProductName);
  NSMenu* bar = [[NSMenu alloc] initWithTitle:@""];

  NSMenu* app = add_menu(bar, name);
  add_item(app, [@"About " stringByAppendingString:name], @selector(orderFrontStandardAboutPanel:), @"");
  [app addItem:[NSMenuItem separatorItem]];
  NSMenuItem* services = add_item(app, @"Services", nullptr, @"");
  services.submenu = [[NSMenu alloc] initWithTitle:@"Services"];
  NSApp.servicesMenu = services.submenu;
  [app addItem:[NSMenuItem separatorItem]];
  add_item(app, [@"Hide " stringByAppendingString:name], @selector(hide:), @"h");
  add_item(app, @"Hide Others", @selector(hideOtherApplications:), @"h",
           NSEventModifierFlagCommand | NSEventModifierFlagOption);
  add_item(app, @"Show All", @selector(unhideAllApplications:), @"");
  [app addItem:[NSMenuItem separatorItem]];
  add_item(app, [@"Quit " stringByAppendingString:name], @selector(terminate:), @"q");

  NSMenu* file = add_menu(bar, @"File");
  add_item(file, @"Close Window", @selector(performClose:), @"w");

  NSMenu* edit = add_menu(bar, @"Edit");
  add_item(edit, @"Undo", @selector(undo:), @"z");
  add_item(edit, @"Redo", @selector(redo:), @"z", NSEventModifierFlagCommand | NSEventModifierFlagShift);
  [edit addItem:[NSMenuItem separatorItem]];
  add_item(edit, @"Cut", @selector(cut:), @"x");
  add_item(edit, @"Copy", @selector(copy:), @"c");
  add_item(edit, @"Paste", @selector(paste:), @"v");
  add_item(edit, @"Select All", @selector(selectAll:), @"a");

  NSMenu* view = add_menu(bar, @"View");
  add_item(view, @"Enter Full Screen", @selector(toggleFullScreen:), @"f",
           NSEventModifierFlagCommand | NSEventModifierFlagControl);

  NSMenu* window = add_menu(bar, @"Window");
  add_item(window, @"Minimize", @selector(performMiniaturize:), @"m");
  add_item(window, @"Zoom", @selector(performZoom:), @"");
  [window addItem:[NSMenuItem separatorItem]];
  add_item(window, @"Bring All to Front", @selector(arrangeInFront:), @"");
  NSApp.windowsMenu = window;

  NSMenu* help = add_menu(bar, @"Help");
  NSApp.helpMenu = help;
  return bar;
}

Status CocoaShell::open(MessageReceiver receiver) {
  @autoreleasepool {
    receiver_ = std::move(receiver);
    delegate_ = [[TessaryDelegate alloc] initWithShell:this];
    NSApp.delegate = delegate_;
    NSApp.mainMenu = main_menu();

    WKWebViewConfiguration* configuration = [[WKWebViewConfiguration alloc] init];
    // Nothing of the page (cache, storage, cookies) is kept between runs.
    configuration.websiteDataStore = [WKWebsiteDataStore nonPersistentDataStore];
    [configuration setURLSchemeHandler:delegate_ forURLScheme:to_ns(APP_SCHEME)];
    WKUserContentController* content = [[WKUserContentController alloc] init];
    WKUserScript* bridge =
        [[WKUserScript alloc] initWithSource:to_ns(bridge_injection(options_.bridge_script, options_, false))
                               injectionTime:WKUserScriptInjectionTimeAtDocumentStart
                            forMainFrameOnly:YES];
    [content addUserScript:bridge];
    [content addScriptMessageHandler:delegate_ name:@"tessary"];
    configuration.userContentController = content;

    const WindowSettings& w = options_.window;
    const NSRect content_rect = NSMakeRect(0, 0, w.width, w.height);
    NSWindowStyleMask style = NSWindowStyleMaskClosable | NSWindowStyleMaskMiniaturizable;
    if (w.decorated) style |= NSWindowStyleMaskTitled;
    if (w.resizable) style |= NSWindowStyleMaskResizable;
    window_ = [[TessaryWindow alloc] initWithContentRect:content_rect
                                               styleMask:style
                                                 backing:NSBackingStoreBuffered
                                                   defer:NO];
    if (window_ == nil) return make_error("cannot create the window");
    window_.releasedWhenClosed = NO;  // owned here
    window_.title = to_ns(w.title);
    window_.hasShadow = YES;
    window_.delegate = delegate_;
    window_.excludedFromWindowsMenu = NO;

    view_ = [[TessaryWebView alloc] initWithFrame:content_rect configuration:configuration];
    if (view_ == nil) return make_error("cannot create the web view");
    view_.navigationDelegate = delegate_;
    view_.UIDelegate = delegate_;
    view_.autoresizingMask = NSViewWidthSizable | NSViewHeightSizable;
    window_.contentView = view_;

    if (w.centered) {
      // -[NSWindow center] sits above the middle; the window goes to the exact centre.
      NSScreen* screen = NSScreen.mainScreen;
      if (screen != nil) {
        const NSRect area = screen.visibleFrame;
        [window_ setFrameOrigin:NSMakePoint(std::floor(NSMidX(area) - w.width / 2.0),
                                            std::floor(NSMidY(area) - w.height / 2.0))];
      } else {
        [window_ center];
      }
    }

    // The last press in the window: start_dragging() hands it to the window server.
    __weak TessaryWindow* window = window_;
    press_monitor_ = [NSEvent addLocalMonitorForEventsMatchingMask:NSEventMaskLeftMouseDown
                                                           handler:^NSEvent*(NSEvent* event) {
                                                             if (event.window == window) last_press_ = event;
                                                             return event;
                                                           }];

    NSURL* start = [NSURL URLWithString:to_ns(w.start_url)];
    if (start == nil) return make_error("invalid start page " + w.start_url);
    [view_ loadRequest:[NSURLRequest requestWithURL:start]];

    [window_ makeKeyAndOrderFront:nil];
    [window_ makeFirstResponder:view_];
    [NSApp changeWindowsItem:window_ title:window_.title filename:NO];
    return {};
  }
}

}  // namespace tessary::shell

@implementation TessaryDelegate {
  tessary::shell::CocoaShell* _shell;
}

- (instancetype)initWithShell:(tessary::shell::CocoaShell*)shell {
  if ((self = [super init])) _shell = shell;
  return self;
}

// ---- application ----

- (void)applicationDidFinishLaunching:(NSNotification*)notification {
  _shell->launched();
}

- (BOOL)applicationShouldTerminateAfterLastWindowClosed:(NSApplication*)sender {
  return YES;
}

- (BOOL)applicationShouldHandleReopen:(NSApplication*)sender hasVisibleWindows:(BOOL)visible {
  // A click on the Dock icon brings a minimised window back.
  if (!visible) static_cast<void>(_shell->set_focus());
  return YES;
}

- (void)applicationWillTerminate:(NSNotification*)notification {
  // Quit from the menu, the Dock or the system: end here with status 0, before static
  // destructors run under command threads that may still be working. The programs the
  // commands started end with the application.
  tessary::platform::end_child_processes(true);
  std::fflush(nullptr);
  std::_Exit(0);
}

// ---- window ----

- (void)windowWillClose:(NSNotification*)notification {
  _shell->window_closed();
}

// ---- navigation ----

- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)action
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler {
  // No target frame: a link that opens a new browsing context.
  const bool allowed = _shell->navigate(action, action.targetFrame == nil);
  decisionHandler(allowed ? WKNavigationActionPolicyAllow : WKNavigationActionPolicyCancel);
}

- (void)webView:(WKWebView*)webView didCommitNavigation:(WKNavigation*)navigation {
  _shell->new_document();
}

- (void)webViewWebContentProcessDidTerminate:(WKWebView*)webView {
  _shell->web_process_ended();
}

- (WKWebView*)webView:(WKWebView*)webView
    createWebViewWithConfiguration:(WKWebViewConfiguration*)configuration
               forNavigationAction:(WKNavigationAction*)action
                    windowFeatures:(WKWindowFeatures*)features {
  // window.open(): the single window never opens another.
  _shell->navigate(action, true);
  return nil;
}

// ---- bridge ----

- (void)userContentController:(WKUserContentController*)controller didReceiveScriptMessage:(WKScriptMessage*)message {
  _shell->receive(message);
}

// ---- app scheme ----

- (void)webView:(WKWebView*)webView startURLSchemeTask:(id<WKURLSchemeTask>)task {
  _shell->serve(task);
}

- (void)webView:(WKWebView*)webView stopURLSchemeTask:(id<WKURLSchemeTask>)task {
  // Every task is answered in full inside startURLSchemeTask:; nothing is left to stop.
}

@end

namespace tessary::shell {

Result<std::unique_ptr<Shell>> create_shell(ShellOptions options) {
  @autoreleasepool {
    if (![NSThread isMainThread]) return make_error("the shell must be created on the main thread");
    [NSApplication sharedApplication];
    if (NSApp == nil) return make_error("cannot start the application");
    // Also a regular application with a menu and a Dock icon when run outside its bundle.
    [NSApp setActivationPolicy:NSApplicationActivationPolicyRegular];
    // One window, no tabs: without this AppKit (10.12+) adds "Show Tab Bar" and "Show All
    // Tabs" to the View menu.
    [NSWindow setAllowsAutomaticWindowTabbing:NO];
    return std::unique_ptr<Shell>(std::make_unique<CocoaShell>(std::move(options)));
  }
}

}  // namespace tessary::shell
