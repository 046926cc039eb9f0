// Channel delivery to the page: batching per loop iteration, order, end markers.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/channel.h"
#include "shell/outbox.h"

namespace tessary::shell {
namespace {

using nlohmann::json;

// The batch inside a delivery script, read back as JSON (the entries are JSON-compatible).
json batch_of(const std::string& script) {
  // The batch is the text between the fixed call prefix and the two-character ");". For example,
  // "window.__TESSARY__._deliver([[7,2]]);" yields [[7,2]].
  const std::string head = "window.__TESSARY__._deliver(";
  EXPECT_EQ(script.rfind(head, 0), 0u) << script.substr(0, 80);
  EXPECT_TRUE(script.ends_with(");"));
  return json::parse(script.substr(head.size(), script.size() - head.size() - 2));
}

TEST(Outbox, EverythingQueuedGoesOutInOneScriptAfterOneWake) {
  int wakes = 0;
  // The callback stands in for waking the main loop; counting its calls shows how many wakes were
  // asked for.
  auto outbox = std::make_shared<Outbox>([&] { ++wakes; });
  {
    // When this scope ends the channel is destroyed, and the end marker [7, 2] is queued after its
    // two messages.
    SinkChannel channel(outbox, 7);
    EXPECT_TRUE(channel.send(R"({"taskId":"codex","status":"running","progress":0,"log":null})"));
    EXPECT_TRUE(channel.send(R"({"taskId":"codex","status":"completed","progress":100,"log":"完成"})"));
  }
  // Two sends cause one wake: only the message that finds the outbox empty asks for one.
  EXPECT_EQ(wakes, 1);
  const json batch = batch_of(outbox->take_script());
  // A message entry is [channel, index, text]; an end marker is [channel, count].
  ASSERT_EQ(batch.size(), 3u);
  EXPECT_EQ(batch[0][0], 7);
  EXPECT_EQ(batch[0][1], 0);
  EXPECT_EQ(json::parse(batch[0][2].get<std::string>())["status"], "running");
  EXPECT_EQ(json::parse(batch[1][2].get<std::string>())["log"], "完成");
  EXPECT_EQ(batch[2], json::array({7, 2}));  // end marker: channel, count

  // take_script empties the outbox, and an empty outbox gives an empty string.
  EXPECT_EQ(outbox->take_script(), "");
  SinkChannel again(outbox, 8);
  again.send("1");
  EXPECT_EQ(wakes, 2);  // the next message after a take wakes the main loop again
}

TEST(Outbox, KeepsEachChannelsOrderAcrossThreadsWithTheEndMarkerLast) {
  constexpr int kChannels = 4;
  constexpr int kMessages = 2500;
  std::atomic<int> wakes{0};
  auto outbox = std::make_shared<Outbox>([&] { ++wakes; });

  std::vector<json> batches;
  std::atomic<bool> done{false};
  // The "main loop" takes batches while the senders run.
  std::thread loop([&] {
    while (true) {
      // done is read before the take, so the final pass runs after every sender has finished and
      // drains their end markers too.
      const bool last = done.load();
      if (auto script = outbox->take_script(); !script.empty()) batches.push_back(batch_of(script));
      if (last) break;
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> senders;
  for (int c = 0; c < kChannels; ++c) {
    senders.emplace_back([&, c] {
      SinkChannel channel(outbox, static_cast<std::uint64_t>(c + 1));
      for (int i = 0; i < kMessages; ++i) channel.send(std::to_string(i));
    });
  }
  for (auto& t : senders) t.join();
  done = true;
  loop.join();

  std::map<int, int> next;
  std::map<int, int> ended;
  for (const json& batch : batches) {
    for (const json& entry : batch) {
      const int channel = entry[0];
      ASSERT_FALSE(ended.count(channel)) << "message after the end marker";
      // Two-element entries are end markers. Their count is compared below with the messages seen.
      if (entry.size() == 2) {
        ended[channel] = entry[1];
        continue;
      }
      // Index and text must both equal the channel's running count, so messages stay in order,
      // with none lost or repeated, across batches and threads.
      ASSERT_EQ(entry[1].get<int>(), next[channel]);
      ASSERT_EQ(entry[2].get<std::string>(), std::to_string(next[channel]));
      ++next[channel];
    }
  }
  for (int c = 1; c <= kChannels; ++c) {
    EXPECT_EQ(next[c], kMessages);
    EXPECT_EQ(ended[c], kMessages);
  }
  // Each wake should be answered by a non-empty take, allowing one extra.
  EXPECT_LE(wakes.load(), static_cast<int>(batches.size()) + 1);
}

TEST(Outbox, RefusesMessagesOnceThePageIsGone) {
  auto outbox = std::make_shared<Outbox>([] {});
  SinkChannel channel(outbox, 1);
  channel.send("1");
  // After close, sends return false and take_script gives nothing, not even the message queued
  // before close.
  outbox->close();
  EXPECT_FALSE(channel.send("2"));
  EXPECT_EQ(outbox->take_script(), "");
}

TEST(JsString, ReadsBackAsTheSameTextInAnyScript) {
  const std::string nasty = std::string("quote \" backslash \\ newline \n tab \t nul ") + '\0' +
                            " sep \xE2\x80\xA8 \xE2\x80\xA9 </script> 中文 \x7f";
  // The literal must carry no raw newline, separator or NUL, yet parsing it back as JSON must give
  // the exact input bytes.
  const std::string literal = js_string(nasty);
  EXPECT_EQ(literal.find('\n'), std::string::npos);
  EXPECT_EQ(literal.find("\xE2\x80\xA8"), std::string::npos);
  EXPECT_EQ(literal.find('\0'), std::string::npos);
  EXPECT_EQ(json::parse(literal).get<std::string>(), nasty);
}

}  // namespace
}  // namespace tessary::shell
