#include "platform/win_args.h"

#include "platform/program_search.h"

#include <cstdint>

namespace tessary::platform {
namespace {

constexpr char32_t kReplacement = U'\uFFFD';

bool needs_quotes(std::string_view arg) {
  return arg.empty() || arg.find_first_of(" \t\n\v\"") != std::string_view::npos;
}

bool has_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot + 1 < name.size();
}

}  // namespace

std::string quote_windows_arg(std::string_view arg) {
  if (!needs_quotes(arg)) return std::string(arg);
  std::string out = "\"";
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == '\\') {
      ++backslashes;
      ++i;
    }
    if (i == arg.size()) {
      // They stand before the closing quote: double them all.
      out.append(backslashes * 2, '\\');
      break;
    }
    if (arg[i] == '"') {
      out.append(backslashes * 2 + 1, '\\');
      out += '"';
    } else {
      out.append(backslashes, '\\');
      out += arg[i];
    }
  }
  out += '"';
  return out;
}

Result<std::string> windows_command_line(std::string_view program,
                                         const std::vector<std::string>& args) {
  if (program.find('"') != std::string_view::npos || program.find('\0') != std::string_view::npos) {
    return make_error("程序名无效", "a program name cannot hold a quote or NUL");
  }
  std::string line = "\"";
  line += program;
  line += '"';
  for (const auto& arg : args) {
    if (arg.find('\0') != std::string::npos) {
      return make_error("参数无效", "an argument cannot hold a NUL character");
    }
    line += ' ';
    line += quote_windows_arg(arg);
  }
  return line;
}

std::vector<std::string> windows_program_candidates(std::string_view program,
                                                    std::string_view path_value) {
  if (program.find_first_of("/\\:") != std::string_view::npos) return {std::string(program)};
  std::vector<std::string> names;
  if (has_extension(program)) {
    names.emplace_back(program);
  } else {
    names.push_back(std::string(program) + ".com");
    names.push_back(std::string(program) + ".exe");
  }
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= path_value.size()) {
    std::size_t end = path_value.find(';', pos);
    if (end == std::string_view::npos) end = path_value.size();
    std::string dir;
    for (char c : path_value.substr(pos, end - pos)) {
      if (c != '"') dir += c;
    }
    pos = end + 1;
    // An empty or relative entry would mean the current folder (or drive).
    if (dir.empty() || !is_absolute_windows_folder(dir)) continue;
    if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
    for (const auto& name : names) out.push_back(dir + name);
  }
  return out;
}

std::u32string decode_utf8(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const auto b0 = static_cast<std::uint8_t>(bytes[i]);
    if (b0 < 0x80) {
      out += static_cast<char32_t>(b0);
      ++i;
      continue;
    }
    // Length of the sequence and the allowed range of its second byte (Unicode Table 3-7).
    std::size_t len = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    char32_t cp = 0;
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
      out += kReplacement;  // a byte that never starts a sequence
      ++i;
      continue;
    }
    std::size_t k = 1;
    for (; k < len && i + k < n; ++k) {
      const auto b = static_cast<std::uint8_t>(bytes[i + k]);
      const std::uint8_t min = k == 1 ? lo : 0x80;
      const std::uint8_t max = k == 1 ? hi : 0xBF;
      if (b < min || b > max) break;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (k == len) {
      out += cp;
    } else {
      out += kReplacement;  // the maximal subpart read so far; the next byte starts afresh
    }
    i += k;
  }
  return out;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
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

std::string to_valid_utf8(std::string_view bytes) { return encode_utf8(decode_utf8(bytes)); }

std::u16string utf8_to_utf16(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (char32_t c : decode_utf8(bytes)) {
    if (c < 0x10000) {
      out += static_cast<char16_t>(c);
    } else {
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

}  // namespace tessary::platform
