// A progress channel for tests: keeps every JSON text sent on it, in order.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/channel.h"

namespace tessary::test {

class RecordingChannel final : public Channel {
 public:
  // Records the text and answers `accepting()` (true unless switched off). A refused
  // text is still recorded, so a test can see what the sender tried to send.
  bool send(std::string json) override;

  std::vector<std::string> messages() const;
  void set_accepting(bool accepting);

 private:
  mutable std::mutex mu_;
  std::vector<std::string> messages_;
  bool accepting_ = true;
};

}  // namespace tessary::test
