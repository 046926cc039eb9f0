/*
 * Queues channel messages as JSON array text and hands them over as one script per take. deliver
 * and end format an entry, and enqueue appends it under mu_, comma-separated, to pending_. wake_
 * runs only for the first entry after a take, because scheduled_ stays set until take_script swaps
 * the buffer out and clears it. After close, enqueue refuses everything and returns false.
 */
#include "shell/outbox.h"

#include <array>

namespace tessary::shell {

std::string js_string(std::string_view text) {
  static constexpr std::array<char, 16> kHex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, so bytes from 0x80 up compare correctly and c >> 4 indexes kHex within 0..15.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    } else if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xa8 || static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
      // U+2028 / U+2029 end a line in older script engines.
      out += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
      // Skips the two continuation bytes just replaced; the i + 2 < size test guarantees they
      // exist.
      i += 2;
    } else {
      // Other bytes, including the rest of UTF-8 multibyte sequences, pass through unchanged.
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

Outbox::Outbox(std::function<void()> wake) : wake_(std::move(wake)) {}

bool Outbox::deliver(std::uint64_t channel_id, std::uint64_t index, std::string json) {
  // Escape outside the lock; senders on other channels need not wait for it.
  std::string entry = "[" + std::to_string(channel_id) + "," + std::to_string(index) + "," + js_string(json) + "]";
  return enqueue(entry);
}

void Outbox::end(std::uint64_t channel_id, std::uint64_t count) {
  // An end marker has two numbers where a message has three: channel 7, count 3 gives [7,3].
  enqueue("[" + std::to_string(channel_id) + "," + std::to_string(count) + "]");
}

bool Outbox::enqueue(const std::string& entry) {
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    if (!pending_.empty()) pending_.push_back(',');
    pending_ += entry;
    // Only the empty-to-pending transition wakes; later entries ride on the take already
    // scheduled.
    if (!scheduled_) wake = scheduled_ = true;
  }
  // Called after mu_ is released, so a wake_ that runs take_script directly cannot deadlock on the
  // non-recursive mutex.
  if (wake && wake_) wake_();
  return true;
}

std::string Outbox::take_script() {
  std::string batch;
  {
    std::lock_guard lock(mu_);
    batch.swap(pending_);
    // Cleared in the same lock as the swap, so the next entry queued after this swap wakes again.
    scheduled_ = false;
  }
  if (batch.empty()) return {};
  // Entries nest in one outer array, e.g. [[7,0,"..."],[7,1]].
  return "window.__TESSARY__._deliver([" + batch + "]);";
}

void Outbox::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  // Entries still queued are dropped and never delivered.
  pending_.clear();
}

}  // namespace tessary::shell
