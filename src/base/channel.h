// Progress channels, backend end. A command that receives a channel sends records on it;
// each send gets the channel's next index (0, 1, 2, ...). When the last reference goes
// away (the command has finished) the end marker with the number of messages is emitted.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tessary {

// Where channel messages go: implemented by the shell (delivers to the page) and by tests.
class ChannelSink {
 public:
  virtual ~ChannelSink() = default;
  // Hands one message (a JSON text) to the page. False when it cannot be delivered
  // (the window is gone). Must not block on the page.
  virtual bool deliver(std::uint64_t channel_id, std::uint64_t index, std::string json) = 0;
  // The channel is finished after `count` messages.
  virtual void end(std::uint64_t channel_id, std::uint64_t count) = 0;
};

// Anything a record can be sent on. Installer code takes Channel&.
class Channel {
 public:
  virtual ~Channel() = default;
  // Sends one JSON text; false when it could not be delivered.
  virtual bool send(std::string json) = 0;
};

// A channel bound to a sink under the id the page registered it with.
class SinkChannel final : public Channel {
 public:
  SinkChannel(std::shared_ptr<ChannelSink> sink, std::uint64_t id);
  ~SinkChannel() override;  // emits the end marker
  SinkChannel(const SinkChannel&) = delete;
  SinkChannel& operator=(const SinkChannel&) = delete;

  bool send(std::string json) override;
  std::uint64_t id() const { return id_; }

 private:
  std::shared_ptr<ChannelSink> sink_;
  std::uint64_t id_;
  std::mutex mu_;
  std::uint64_t next_ = 0;
};

// Parses the wire form "__CHANNEL__:<decimal id>". Nothing when the text is not of that form.
std::optional<std::uint64_t> parse_channel_value(std::string_view text);

inline constexpr std::string_view CHANNEL_PREFIX = "__CHANNEL__:";

}  // namespace tessary
