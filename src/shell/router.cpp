/*
 * Checks, repairs, parses and dispatches each call the page posts. receive first runs
 * admissible_message on the raw text, then replaces lone surrogate escapes and parses without
 * exceptions. It compares the parsed token once more, then sends shell-prefixed names to
 * shell_operation and everything else to commands_ as a Call. shell_operation uses
 * classify_shell_op, which depends on options_.bench, to pick a window action, a stored setting or
 * a benchmark operation.
 */
#include "shell/router.h"

#include <cstdio>
#include <thread>

#include "base/records.h"
#include "base/text.h"
#include "shell/shell_ops.h"

namespace tessary::shell {
namespace {

using nlohmann::json;

// Serialises the value to JSON text for fulfil; nullptr becomes "null".
Reply answer(const json& value) { return fulfil(value.dump()); }

Reply from_status(const Status& status) {
  return status.ok() ? answer(nullptr) : reject(status.error().message);
}

// Records for the channel benchmark, sent from a thread of their own like a command would.
void bench_channel(std::shared_ptr<ChannelSink> sink, std::uint64_t id, std::uint64_t count, Responder respond) {
  // The lambda owns its own shared_ptr to the sink, so the sink stays alive while the detached
  // thread runs.
  std::thread([sink = std::move(sink), id, count, respond = std::move(respond)] {
    {
      // The channel is destroyed in this inner scope, so whatever its destruction does happens
      // before respond.
      SinkChannel channel(sink, id);
      for (std::uint64_t i = 0; i < count; ++i) {
        // The percentage cycles 0..100; record 205 reports 205 % 101 = 3.
        channel.send(to_json(ProgressUpdate{"ccswitch", TaskStatus::running, static_cast<std::uint8_t>(i % 101),
                                            "record " + std::to_string(i)}));
      }
    }
    respond(answer(true));
  }).detach();
}

}  // namespace

bool admissible_message(std::string_view message, std::string_view token) {
  // An empty token would admit any message whose token field is empty.
  if (message.size() > MAX_MESSAGE_BYTES || token.empty()) return false;
  constexpr std::string_view kLead = R"({"token":")";
  if (!message.starts_with(kLead)) return false;
  message.remove_prefix(kLead.size());
  if (!message.starts_with(token)) return false;
  message.remove_prefix(token.size());
  // The quote and comma right after it require the whole token: with token "abc", a message
  // carrying "abcd" fails here.
  return message.starts_with("\",");
}

namespace {

// The code unit of a \uXXXX escape starting at text[i] (the backslash), or -1.
long escape_unit(std::string_view text, std::size_t i) {
  // Needs six characters: backslash, u and four digits; a negative hex_value ends it with -1.
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const int v = hex_value(text[k]);
    if (v < 0) return -1;
    // "D83D" accumulates to 0xD83D.
    unit = unit * 16 + v;
  }
  return unit;
}

}  // namespace

std::optional<std::string> replace_lone_surrogates(std::string_view message) {
  std::optional<std::string> out;
  std::size_t copied = 0;  // message[0, copied) is in out already
  // Escapes only matter inside strings; outside, each character is skipped until a quote opens
  // one.
  bool in_string = false;
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (!in_string) {
      in_string = c == '"';
      continue;
    }
    if (c == '"') {
      in_string = false;
      continue;
    }
    if (c != '\\') continue;
    const long unit = escape_unit(message, i);
    if (unit < 0) {
      ++i;  // any other escape: skip the escaped character
      continue;
    }
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high) {
      // A high surrogate is paired only if a low-surrogate escape starts right after its six
      // characters.
      const long next = escape_unit(message, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        // Together with the loop's ++i this skips both 12-character escapes.
        i += 11;  // a well-formed pair
        continue;
      }
    }
    if (high || low) {
      // Allocated only at the first lone surrogate, so a message without one is never copied.
      if (!out) {
        out.emplace();
        out->reserve(message.size());
      }
      out->append(message.substr(copied, i - copied));
      out->append("\\uFFFD");
      copied = i + 6;
    }
    // With the loop's ++i this steps over the six-character escape.
    i += 5;
  }
  if (out) out->append(message.substr(copied));
  return out;
}

// window is kept by reference and must outlive the Router.
Router::Router(WindowControl& window, std::function<bool(Call)> commands, std::shared_ptr<ChannelSink> channels,
               RouterOptions options)
    : window_(window), commands_(std::move(commands)), channels_(std::move(channels)), options_(std::move(options)) {}

void Router::receive(std::string_view message, Responder respond) {
  // Nothing is built from a message before its size and token have been checked.
  if (!admissible_message(message, options_.token)) {
    respond(reject("invalid call"));
    return;
  }
  const std::optional<std::string> repaired = replace_lone_surrogates(message);
  // With exceptions off, malformed text parses to a discarded value, which is not an object and is
  // refused next.
  json parsed = json::parse(repaired ? std::string_view(*repaired) : message, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string()) {
    respond(reject("invalid call"));
    return;
  }
  const auto token = parsed.find("token");
  // The prefix check saw only raw text, so the parsed token is compared in full as well.
  if (token == parsed.end() || !token->is_string() || token->get_ref<const std::string&>() != options_.token) {
    respond(reject("invalid call"));
    return;
  }
  std::string name = parsed["cmd"].get<std::string>();
  // Moving out of parsed is fine because it is not read again.
  json args = parsed.contains("args") ? std::move(parsed["args"]) : json::object();

  if (name.starts_with(SHELL_PREFIX)) {
    shell_operation(name, args, std::move(respond));
    return;
  }
  // Call receives a copy of respond, since the original is still needed on the next line when
  // commands_ returns false.
  Call call{name, std::move(args), respond, channels_};
  if (!commands_(std::move(call))) respond(reject(not_found_text(name)));
}

void Router::shell_operation(const std::string& name, const json& args, Responder respond) {
  const ShellOp op = classify_shell_op(name, options_.bench);
  // Operations that name a window must name this one.
  auto names_this_window = [&] {
    // Non-object args have no label, so operations that name a window refuse them.
    const auto label = args.is_object() ? args.find("label") : args.end();
    return label != args.end() && label->is_string() && label->get_ref<const std::string&>() == options_.window.label;
  };
  switch (op) {
    case ShellOp::not_shell:
    case ShellOp::not_allowed:
      respond(reject(not_allowed_text(name)));
      return;
    case ShellOp::minimize:
      if (!names_this_window()) return respond(reject("window not found"));
      return respond(from_status(window_.minimize()));
    case ShellOp::close: {
      if (!names_this_window()) return respond(reject("window not found"));
      // The answer goes out first; the window closes after it.
      respond(answer(nullptr));
      // The answer has already gone out, so a failed close can only be logged.
      const Status closed = window_.close();
      if (!closed.ok()) std::fprintf(stderr, "closing the window failed: %s\n", closed.error().message.c_str());
      return;
    }
    // These operations act on this window without checking any label.
    case ShellOp::start_dragging:
      return respond(from_status(window_.start_dragging()));
    case ShellOp::toggle_maximize:
      return respond(from_status(window_.toggle_maximize()));
    case ShellOp::set_focus:
      return respond(from_status(window_.set_focus()));
    case ShellOp::title:
      // Reported from the settings given at construction, while is_maximized asks the window each
      // time.
      return respond(answer(options_.window.title));
    case ShellOp::is_maximized:
      return respond(answer(window_.is_maximized()));
    case ShellOp::is_resizable:
      return respond(answer(options_.window.resizable));
    case ShellOp::is_decorated:
      return respond(answer(options_.window.decorated));
    case ShellOp::bench_ready:
      // Printed to stdout and flushed at once so a process reading the output sees it without
      // delay.
      std::printf("tessary-ready\n");
      std::fflush(stdout);
      return respond(answer(nullptr));
    case ShellOp::bench_channel: {
      const auto channel = args.is_object() ? args.find("onProgress") : args.end();
      const auto count = args.is_object() ? args.find("count") : args.end();
      const auto id = channel != args.end() && channel->is_string()
                          ? parse_channel_value(channel->get_ref<const std::string&>())
                          : std::nullopt;
      // count must be an unsigned JSON integer, so negative or fractional counts are refused.
      if (!id || count == args.end() || !count->is_number_unsigned()) return respond(reject("invalid args"));
      // respond moves into the worker thread, and the answer follows all count records.
      return bench_channel(channels_, *id, count->get<std::uint64_t>(), std::move(respond));
    }
  }
}

}  // namespace tessary::shell
