/*
 * Every member takes the one mutex, so a test may send from several threads at once; messages
 * hands back a copy that later sends leave unchanged.
 */
#include "support/recording_channel.h"

namespace tessary::test {

bool RecordingChannel::send(std::string json) {
  std::lock_guard lock(mu_);
  messages_.push_back(std::move(json));
  return accepting_;
}

std::vector<std::string> RecordingChannel::messages() const {
  std::lock_guard lock(mu_);
  return messages_;
}

void RecordingChannel::set_accepting(bool accepting) {
  std::lock_guard lock(mu_);
  accepting_ = accepting;
}

}  // namespace tessary::test
