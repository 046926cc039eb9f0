/*
 * Converts text between UTF-8, UTF-16, UTF-32 and wchar_t, turning ill-formed input into U+FFFD
 * instead of failing. read_sequence is the only UTF-8 decoder. decode_utf8, is_valid_utf8 and
 * to_valid_utf8 all advance by the length it returns, so they agree on where each replacement
 * falls. The encoders replace surrogates and values above U+10FFFF the same way, and the wide
 * conversions choose UTF-16 or UTF-32 by the size of wchar_t.
 */
#include "base/utf8.h"

#include <cstdint>

namespace tessary {
namespace {

constexpr char32_t kReplacement = U'\uFFFD';

// Reads the sequence at bytes[i]: its length and code point, or, for an ill-formed one,
// the length of its maximal subpart (at least 1) and U+FFFD with `valid` false.
std::size_t read_sequence(std::string_view bytes, std::size_t i, char32_t& cp, bool& valid) {
  // Callers guarantee i < bytes.size().
  const auto b0 = static_cast<std::uint8_t>(bytes[i]);
  valid = true;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  // Length of the sequence and the allowed range of its second byte (Unicode Table 3-7).
  std::size_t len = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;
  // 0xC0 and 0xC1 could only start overlong forms, and 0xF5 to 0xFF are beyond U+10FFFF, so they
  // fall to the invalid branch.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    valid = false;  // a byte that never starts a sequence
    cp = kReplacement;
    return 1;
  }
  // "E2 41" stops at k = 1: one U+FFFD, then 'A' is read afresh. "E0 80 80" fails at the second
  // byte (below 0xA0), and each following 0x80 is itself invalid, giving three U+FFFD. A sequence
  // cut off by the end of the data also ends with k < len.
  std::size_t k = 1;
  for (; k < len && i + k < bytes.size(); ++k) {
    const auto b = static_cast<std::uint8_t>(bytes[i + k]);
    const std::uint8_t min = k == 1 ? lo : 0x80;
    const std::uint8_t max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) break;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (k != len) {
    valid = false;  // the maximal subpart read so far; the next byte starts afresh
    cp = kReplacement;
  }
  return k;
}

}  // namespace

std::u32string decode_utf8(std::string_view bytes) {
  std::u32string out;
  // Each sequence yields one code point, so the byte count is an upper bound.
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp = 0;
    bool valid = false;
    i += read_sequence(bytes, i, cp, valid);
    out += cp;
  }
  return out;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    // Replacing these here keeps the output well-formed UTF-8 whatever the input holds.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp = 0;
    bool valid = false;
    i += read_sequence(bytes, i, cp, valid);
    if (!valid) return false;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp = 0;
    bool valid = false;
    const std::size_t n = read_sequence(bytes, i, cp, valid);
    // Valid sequences are copied byte for byte, and each maximal ill-formed subpart becomes the
    // three bytes of U+FFFD.
    if (valid) out.append(bytes.substr(i, n));
    else out += "\xEF\xBF\xBD";
    i += n;
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (char32_t c : decode_utf8(bytes)) {
    if (c < 0x10000) {
      out += static_cast<char16_t>(c);
    } else {
      // U+1F600 becomes 0xF600, which splits into the high unit D83D and the low unit DE00.
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
  std::u32string cps;
  cps.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cps += static_cast<char32_t>(0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      cps += kReplacement;
    } else {
      cps += static_cast<char32_t>(u);
    }
  }
  return encode_utf8(cps);
}

std::wstring utf8_to_wide(std::string_view bytes) {
  // A 16-bit wchar_t holds UTF-16 units. Otherwise each wchar_t holds one code point.
  if constexpr (sizeof(wchar_t) == sizeof(char16_t)) {
    const std::u16string u16 = utf8_to_utf16(bytes);
    return std::wstring(u16.begin(), u16.end());
  } else {
    const std::u32string u32 = decode_utf8(bytes);
    return std::wstring(u32.begin(), u32.end());
  }
}

std::string wide_to_utf8(std::wstring_view text) {
  if constexpr (sizeof(wchar_t) == sizeof(char16_t)) {
    return utf16_to_utf8(std::u16string(text.begin(), text.end()));
  } else {
    return encode_utf8(std::u32string(text.begin(), text.end()));
  }
}

}  // namespace tessary
