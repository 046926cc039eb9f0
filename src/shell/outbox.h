// Channel messages on their way to the page. Any thread queues; the main thread takes
// everything queued as one script per loop iteration, so a burst of records costs one
// evaluate call instead of one each. Order is kept across all channels; a channel's end
// marker follows its last message.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/channel.h"

namespace tessary::shell {

class Outbox final : public ChannelSink {
 public:
  // `wake` is called (from the queuing thread, without locks held) when the queue goes
  // from empty to non-empty; it must arrange for take_script() on the main thread.
  explicit Outbox(std::function<void()> wake);

  bool deliver(std::uint64_t channel_id, std::uint64_t index, std::string json) override;
  void end(std::uint64_t channel_id, std::uint64_t count) override;

  // Main thread: one script delivering everything queued so far, or "" when nothing is.
  std::string take_script();

  // The page is gone: later messages are refused.
  void close();

 private:
  bool enqueue(const std::string& entry);

  std::function<void()> wake_;
  std::mutex mu_;
  std::string pending_;  // comma-separated entries of the delivery array
  bool scheduled_ = false;
  bool closed_ = false;
};

// A JavaScript string literal for `text` (quotes included); safe inside any script.
std::string js_string(std::string_view text);

}  // namespace tessary::shell
