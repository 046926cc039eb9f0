/*
 * Finds the string value of one key in a property list's top-level dictionary, reading either XML
 * or binary bytes, and compares dotted version texts. top_level_string chooses the reader by the
 * leading "bplist" bytes. The XML path reads tags in order with XmlReader and skips whole elements
 * whose key does not match. The binary path reads the 32-byte trailer, finds the top object
 * through the offset table and scans the dictionary's key references. Each read is checked against
 * the end of the data, and any shape the readers do not expect yields nothing rather than a
 * partial value.
 */
#include "base/plist.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/utf8.h"

namespace tessary::plist {
namespace {

// ---- XML ----

class XmlReader {
 public:
  explicit XmlReader(std::string_view s) : s_(s) {}

  // Skips white space, comments, the XML declaration and the DOCTYPE.
  void skip_misc() {
    // The loop repeats because white space may lie between a comment, the declaration and the
    // DOCTYPE. It returns once the next byte starts none of them. An unterminated construct moves
    // pos_ to the end, so the caller then finds no tag.
    for (;;) {
      while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' ||
                                  s_[pos_] == '\t')) {
        ++pos_;
      }
      if (starts("<!--")) {
        skip_past("-->");
      } else if (starts("<?")) {
        skip_past("?>");
      } else if (starts("<!")) {
        skip_past(">");
      } else {
        return;
      }
    }
  }

  // The next tag: its name, whether it closes ("</x>") and whether it is empty ("<x/>").
  struct Tag {
    std::string name;
    bool closing = false;
    bool empty = false;
  };
  std::optional<Tag> tag() {
    skip_misc();
    if (pos_ >= s_.size() || s_[pos_] != '<') return std::nullopt;
    // Attributes stay in `inner` and are dropped when the name is cut at the first white space, so
    // "<plist version=\"1.0\">" gives the name "plist".
    const std::size_t end = s_.find('>', pos_);
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view inner = s_.substr(pos_ + 1, end - pos_ - 1);
    pos_ = end + 1;
    Tag t;
    if (!inner.empty() && inner.front() == '/') {
      t.closing = true;
      inner.remove_prefix(1);
    }
    // "<key />" becomes "key " here, and the cut below leaves the name "key".
    if (!inner.empty() && inner.back() == '/') {
      t.empty = true;
      inner.remove_suffix(1);
    }
    const std::size_t name_end = inner.find_first_of(" \t\r\n");
    t.name = std::string(inner.substr(0, name_end));
    if (t.name.empty()) return std::nullopt;
    return t;
  }

  // Character data up to the closing tag `name`, entities decoded.
  std::optional<std::string> text_until_close(std::string_view name) {
    // The text ends at the first literal closing tag, so the content between is not parsed as
    // markup; only entities are decoded.
    const std::string close = "</" + std::string(name) + ">";
    const std::size_t end = s_.find(close, pos_);
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view raw = s_.substr(pos_, end - pos_);
    pos_ = end + close.size();
    return decode(raw);
  }

  // Skips the rest of an element whose opening tag `open` was just read.
  bool skip_element(const Tag& open) {
    // An empty element has no content and no closing tag.
    if (open.empty) return true;
    int depth = 1;
    // Depth counts only tags named like `open`: for "<dict><dict/></dict>" the inner empty tag
    // leaves depth at 1 and the closing tag brings it to 0. Tags of other names are passed over.
    while (depth > 0) {
      const std::size_t lt = s_.find('<', pos_);
      if (lt == std::string_view::npos) return false;
      pos_ = lt;
      if (starts("<!--")) {
        skip_past("-->");
        continue;
      }
      auto t = tag();
      if (!t) return false;
      if (t->name != open.name) continue;
      if (t->closing) --depth;
      else if (!t->empty) ++depth;
    }
    return true;
  }

 private:
  bool starts(std::string_view p) const { return s_.substr(pos_, p.size()) == p; }
  // When `p` is missing, pos_ goes to the end, and every later read there fails.
  void skip_past(std::string_view p) {
    const std::size_t at = s_.find(p, pos_);
    pos_ = at == std::string_view::npos ? s_.size() : at + p.size();
  }

  static std::optional<std::string> decode(std::string_view raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '&') {
        out += raw[i];
        continue;
      }
      // Decoding is one pass, so "&amp;lt;" yields "&lt;", not "<".
      const std::size_t semi = raw.find(';', i);
      if (semi == std::string_view::npos) return std::nullopt;
      const std::string_view ent = raw.substr(i + 1, semi - i - 1);
      if (ent == "lt") out += '<';
      else if (ent == "gt") out += '>';
      else if (ent == "amp") out += '&';
      else if (ent == "quot") out += '"';
      else if (ent == "apos") out += '\'';
      else return std::nullopt;  // numeric references do not occur in the values read here
      i = semi;
    }
    return out;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

std::optional<std::string> xml_string(std::string_view data, std::string_view key) {
  XmlReader r(data);
  auto plist = r.tag();
  // The first two tags after the prolog must open <plist> and then <dict>; any other top level
  // gives nothing.
  if (!plist || plist->name != "plist" || plist->closing || plist->empty) return std::nullopt;
  auto dict = r.tag();
  if (!dict || dict->name != "dict" || dict->closing || dict->empty) return std::nullopt;
  for (;;) {
    auto k = r.tag();
    // When the dictionary ends, the tag read here is "</dict>", so a key that is absent gives
    // nothing.
    if (!k || k->name != "key" || k->closing || k->empty) return std::nullopt;  // "</dict>" ends
    auto name = r.text_until_close("key");
    if (!name) return std::nullopt;
    auto value = r.tag();
    if (!value || value->closing) return std::nullopt;
    if (*name == key) {
      // A matching key whose value is not a string ends the search with nothing; later keys are
      // not tried.
      if (value->name != "string") return std::nullopt;
      if (value->empty) return std::string();
      return r.text_until_close("string");
    }
    // Non-matching values, nested dicts and arrays included, are skipped whole, so the next tag
    // read is the next key.
    if (!r.skip_element(*value)) return std::nullopt;
  }
}

// ---- binary ("bplist00") ----

class Binary {
 public:
  explicit Binary(std::string_view s) : s_(s) {}

  bool load_trailer() {
    // The data must hold at least the 8-byte header and the 32-byte trailer.
    if (s_.size() < 8 + 32 || s_.substr(0, 8) != "bplist00") return false;
    const std::size_t t = s_.size() - 32;
    offset_size_ = byte(t + 6);
    ref_size_ = byte(t + 7);
    const auto objects = be(t + 8, 8);
    const auto top = be(t + 16, 8);
    const auto table = be(t + 24, 8);
    if (offset_size_ < 1 || offset_size_ > 8 || ref_size_ < 1 || ref_size_ > 8) return false;
    if (!objects || !top || !table || *top >= *objects) return false;
    // The offset table must lie between the header and the trailer, with room for every entry.
    // With t = 100, table = 60 and offset_size_ = 2, at most 20 objects fit. The division keeps
    // objects × offset_size_ from overflowing.
    if (*table < 8 || *table >= t || *objects > (t - *table) / offset_size_) return false;
    count_ = *objects;
    table_ = *table;
    top_ = *top;
    return true;
  }

  std::uint64_t top() const { return top_; }

  // Start of object `ref`, inside the data before the trailer.
  std::optional<std::size_t> object(std::uint64_t ref) const {
    if (ref >= count_) return std::nullopt;
    auto off = be(table_ + ref * offset_size_, offset_size_);
    // An offset must point past the header and before the trailer.
    if (!off || *off < 8 || *off >= s_.size() - 32) return std::nullopt;
    return static_cast<std::size_t>(*off);
  }

  // Marker nibbles and element count of the object at `at`; `body` is where its
  // contents start.
  bool header(std::size_t at, int& type, std::uint64_t& count, std::size_t& body) const {
    const unsigned m = byte(at);
    type = static_cast<int>(m >> 4);
    count = m & 0x0F;
    body = at + 1;
    // For ASCII strings, UTF-16 strings, arrays and dictionaries, a low nibble of 0xF means the
    // count follows as an integer object: the marker 0x1n, then 2^n big-endian bytes. Example:
    // 0x5F 0x10 0x14 is a 20-character ASCII string whose body starts 3 bytes after the marker.
    if (count == 0x0F && (type == 0x5 || type == 0x6 || type == 0xA || type == 0xD)) {
      const unsigned im = byte(body);
      if ((im >> 4) != 0x1 || (im & 0x0F) > 3) return false;
      const std::size_t n = std::size_t{1} << (im & 0x0F);
      auto c = be(body + 1, n);
      if (!c) return false;
      count = *c;
      body += 1 + n;
    }
    // Only the start of the body is checked here; callers check that the contents fit before the
    // trailer.
    return body <= s_.size() - 32;
  }

  std::optional<std::string> string_at(std::uint64_t ref) const {
    auto at = object(ref);
    if (!at) return std::nullopt;
    int type = 0;
    std::uint64_t n = 0;
    std::size_t body = 0;
    if (!header(*at, type, n, body)) return std::nullopt;
    const std::size_t limit = s_.size() - 32;
    if (type == 0x5) {  // ASCII
      // header() ensured body ≤ limit, so this subtraction cannot wrap.
      if (n > limit - body) return std::nullopt;
      return std::string(s_.substr(body, n));
    }
    if (type == 0x6) {  // UTF-16 big-endian, n code units
      if (n > (limit - body) / 2) return std::nullopt;
      std::u16string units(static_cast<std::size_t>(n), u'\0');
      for (std::size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>((byte(body + 2 * i) << 8) | byte(body + 2 * i + 1));
      }
      return utf16_to_utf8(units);  // an unpaired surrogate becomes U+FFFD
    }
    return std::nullopt;
  }

  std::optional<std::uint64_t> ref_at(std::size_t at) const { return be(at, ref_size_); }
  std::size_t ref_size() const { return ref_size_; }
  std::size_t limit() const { return s_.size() - 32; }

 private:
  // Past the end, byte() gives 0 instead of reading out of range.
  unsigned byte(std::size_t i) const {
    return i < s_.size() ? static_cast<unsigned char>(s_[i]) : 0;
  }
  std::optional<std::uint64_t> be(std::size_t at, std::size_t n) const {
    // Up to 8 bytes fit in the result; n = 0 gives 0.
    if (at > s_.size() || n > s_.size() - at) return std::nullopt;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | byte(at + i);
    return v;
  }
  std::string_view s_;
  std::size_t offset_size_ = 0;
  std::size_t ref_size_ = 0;
  std::uint64_t count_ = 0;
  std::uint64_t table_ = 0;
  std::uint64_t top_ = 0;
};

std::optional<std::string> binary_string(std::string_view data, std::string_view key) {
  Binary b(data);
  if (!b.load_trailer()) return std::nullopt;
  auto at = b.object(b.top());
  if (!at) return std::nullopt;
  int type = 0;
  std::uint64_t n = 0;
  std::size_t body = 0;
  if (!b.header(*at, type, n, body) || type != 0xD) return std::nullopt;
  // A dictionary body holds n key references followed by n value references, and both halves must
  // fit. With ref size 1, three entries need 6 bytes.
  if (n > (b.limit() - body) / (2 * b.ref_size())) return std::nullopt;
  for (std::uint64_t i = 0; i < n; ++i) {
    auto kref = b.ref_at(body + i * b.ref_size());
    if (!kref) return std::nullopt;
    auto k = b.string_at(*kref);
    // Keys that are unreadable or not strings are passed over rather than failing the lookup.
    if (!k || *k != key) continue;
    auto vref = b.ref_at(body + (n + i) * b.ref_size());
    if (!vref) return std::nullopt;
    return b.string_at(*vref);
  }
  return std::nullopt;
}

std::optional<std::vector<unsigned long>> version_parts(std::string_view v) {
  std::vector<unsigned long> parts;
  if (v.empty()) return std::nullopt;
  std::size_t i = 0;
  for (;;) {
    if (i >= v.size() || v[i] < '0' || v[i] > '9') return std::nullopt;
    unsigned long n = 0;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') {
      // The cap keeps n × 10 + 9 within a 32-bit unsigned long, so a part that is too long fails
      // instead of wrapping. An empty part, as in "1..2", ".1" or "1.", fails at the digit check
      // above.
      if (n > 100000000UL) return std::nullopt;
      n = n * 10 + static_cast<unsigned long>(v[i] - '0');
      ++i;
    }
    parts.push_back(n);
    if (i == v.size()) return parts;
    if (v[i] != '.') return std::nullopt;
    ++i;
  }
}

}  // namespace

std::optional<std::string> top_level_string(std::string_view data, std::string_view key) {
  // Any "bplist" prefix takes the binary path, and load_trailer then requires "bplist00" exactly.
  // All other data is read as XML.
  if (data.substr(0, 6) == "bplist") return binary_string(data, key);
  return xml_string(data, key);
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto pa = version_parts(a);
  auto pb = version_parts(b);
  if (!pa || !pb) return std::nullopt;
  // The shorter list is padded with zeros, so "12" equals "12.0.0", and "10.13.6" is above "10.2"
  // because 13 > 2.
  const std::size_t n = std::max(pa->size(), pb->size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned long x = i < pa->size() ? (*pa)[i] : 0;
    const unsigned long y = i < pb->size() ? (*pb)[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace tessary::plist
