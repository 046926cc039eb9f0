/*
 * The page's bridge to the shell, injected at document start before any page script.
 * The shell calls this function once with its configuration:
 *   { label, token, platform, nativeReplies, bench }
 *
 * Calls travel as JSON text {token, cmd, args[, id]} through the "tessary" script
 * message handler (WebKit) or window.chrome.webview (WebView2). The answer is text: "1" + JSON for a result, "0" + JSON for a
 * rejection (a JSON string). With nativeReplies the handler's postMessage promise carries
 * the answer; otherwise the shell answers later through __TESSARY__._answer(id, text).
 * Channel messages arrive in batches through __TESSARY__._deliver([[channel, index,
 * "json"], [channel, count], ...]).
 *
 * The drag region: presses on elements marked with data-tessary-drag-region move the
 * window (see inDragRegion).
 *
 * Plain ES5 plus Map and Promise: the same file runs in every backend's engine, the
 * oldest being Safari 11.0's (macOS 10.13.0).
 */
(function (config) {
  "use strict";
  // ---- polyfills for the page, before any page script runs ----
  // queueMicrotask (Safari 12.1+): the page's renderer schedules every re-render with it.
  // An exception thrown by the callback is reported as uncaught, as the native one does.
  if (typeof window.queueMicrotask !== "function") {
    window.queueMicrotask = function queueMicrotask(callback) {
      if (typeof callback !== "function") throw new TypeError("queueMicrotask: the argument is not a function");
      Promise.resolve().then(function () { callback(); }).catch(function (e) {
        window.setTimeout(function () { throw e; }, 0);
      });
    };
  }

  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.tessary;
  // WebView2: calls go out through window.chrome.webview; answers come back as scripts.
  if (!handler && window.chrome && window.chrome.webview) handler = window.chrome.webview;
  if (!handler || window.__TESSARY__) return;

  var callbacks = new Map();
  var nextCallback = channelBlock();
  var waiting = new Map();
  var nextCall = 1;

  // This document's channel numbers: a block of 2^21 chosen at random among 2^32, so the
  // records of a run that an earlier document started (before a reload) name channels
  // that this document never registers, and are dropped. The numbers stay below 2^53.
  function channelBlock() {
    var word = 0;
    try {
      var words = new Uint32Array(1);
      window.crypto.getRandomValues(words);
      word = words[0];
    } catch (e) {
      word = Math.floor(Math.random() * 4294967296);
    }
    return word * 2097152 + 1;
  }

  function errorText(e) {
    return String(e && e.message ? e.message : e);
  }

  function settle(text, resolve, reject) {
    var value;
    try {
      value = JSON.parse(String(text).slice(1));
    } catch (e) {
      reject(errorText(e));
      return;
    }
    if (String(text).charAt(0) === "1") resolve(value);
    else reject(value);
  }

  function invoke(cmd, args) {
    // The token leads: the shell checks it before it reads anything else.
    var call = { token: config.token, cmd: String(cmd), args: args === undefined ? {} : args };
    return new Promise(function (resolve, reject) {
      if (!config.nativeReplies) {
        call.id = nextCall++;
        waiting.set(call.id, [resolve, reject]);
      }
      var text;
      try {
        text = JSON.stringify(call);
      } catch (e) {
        waiting.delete(call.id);
        reject(errorText(e));
        return;
      }
      var sent;
      try {
        sent = handler.postMessage(text);
      } catch (e) {
        waiting.delete(call.id);
        reject(errorText(e));
        return;
      }
      if (config.nativeReplies) {
        Promise.resolve(sent).then(
          function (answer) { settle(answer, resolve, reject); },
          function (e) { reject(errorText(e)); }
        );
      }
    });
  }

  function answerCall(id, text) {
    var entry = waiting.get(id);
    if (!entry) return;
    waiting.delete(id);
    settle(text, entry[0], entry[1]);
  }

  function deliver(batch) {
    for (var i = 0; i < batch.length; i++) {
      var entry = batch[i];
      var callback = callbacks.get(entry[0]);
      if (!callback) continue;
      try {
        callback(entry.length === 3 ? { index: entry[1], message: JSON.parse(entry[2]) } : { end: entry[1] });
      } catch (e) {
        console.error(e);
      }
    }
  }

  var bridge = {
    label: config.label,
    invoke: invoke,
    transformCallback: function (fn) {
      var id = nextCallback++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback: function (id) {
      callbacks.delete(id);
    },
  };
  Object.defineProperty(bridge, "_deliver", { value: deliver });
  Object.defineProperty(bridge, "_answer", { value: answerCall });
  Object.defineProperty(window, "__TESSARY__", { value: Object.freeze(bridge), enumerable: false });

  // ---- drag region ----
  var MARKER = "data-tessary-drag-region";
  var CLICKABLE_TAGS = { A: 1, BUTTON: 1, INPUT: 1, SELECT: 1, TEXTAREA: 1, LABEL: 1, SUMMARY: 1 };
  var CLICKABLE_ROLES = { button: 1, link: 1, menuitem: 1, tab: 1, checkbox: 1, radio: 1, switch: 1, option: 1 };

  function isClickable(el) {
    if (CLICKABLE_TAGS[String(el.tagName).toUpperCase()] === 1) return true;
    var editable = el.getAttribute("contenteditable");
    if (editable !== null && editable !== "false") return true;
    var tabindex = el.getAttribute("tabindex");
    if (tabindex !== null && tabindex !== "-1") return true;
    var role = el.getAttribute("role");
    return role !== null && CLICKABLE_ROLES[role] === 1;
  }

  // Walks from the pressed element up; the first rule that applies decides.
  function inDragRegion(target) {
    for (var el = target; el && el.nodeType === 1; el = el.parentElement) {
      var mark = el.getAttribute(MARKER);
      if (mark === null) {
        if (isClickable(el)) return false;
        continue;
      }
      if (mark === "false") return false;
      if (mark === "deep") return true;
      if (mark === "" || mark === "true") return el === target;
    }
    return false;
  }

  var isMac = config.platform === "macos";
  var pendingToggle = null;  // macOS: the second press of a double click, until release

  window.addEventListener("mousedown", function (e) {
    if (e.button !== 0 || (e.detail !== 1 && e.detail !== 2)) return;
    if (!inDragRegion(e.target)) return;
    if (e.detail === 1) {
      e.preventDefault();
      e.stopImmediatePropagation();
      invoke("shell:window.start_dragging", {}).catch(function () {});
    } else if (isMac) {
      pendingToggle = { x: e.clientX, y: e.clientY };
    } else {
      invoke("shell:window.toggle_maximize", {}).catch(function () {});
    }
  }, true);

  if (isMac) {
    window.addEventListener("mousemove", function (e) {
      if (pendingToggle && (e.clientX !== pendingToggle.x || e.clientY !== pendingToggle.y)) pendingToggle = null;
    }, true);
    window.addEventListener("mouseup", function (e) {
      var pending = pendingToggle;
      pendingToggle = null;
      if (pending && e.button === 0 && e.clientX === pending.x && e.clientY === pending.y && inDragRegion(e.target)) {
        invoke("shell:window.toggle_maximize", {}).catch(function () {});
      }
    }, true);
  }

  if (config.bench) {
    window.addEventListener("load", function () {
      invoke("shell:bench.ready", {}).catch(function () {});
    });
  }
})
