#include "base/channel.h"

#include <charconv>

namespace tessary {

SinkChannel::SinkChannel(std::shared_ptr<ChannelSink> sink, std::uint64_t id)
    : sink_(std::move(sink)), id_(id) {}

SinkChannel::~SinkChannel() {
  if (sink_) sink_->end(id_, next_);
}

bool SinkChannel::send(std::string json) {
  // The index is taken and the message handed over under one lock, so the sink sees
  // messages of this channel in index order whatever thread sends them.
  std::lock_guard lock(mu_);
  const std::uint64_t index = next_++;
  return sink_ && sink_->deliver(id_, index, std::move(json));
}

std::optional<std::uint64_t> parse_channel_value(std::string_view text) {
  if (text.substr(0, CHANNEL_PREFIX.size()) != CHANNEL_PREFIX) return std::nullopt;
  const std::string_view digits = text.substr(CHANNEL_PREFIX.size());
  if (digits.empty() || digits.size() > 20) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t id = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return id;
}

}  // namespace tessary
