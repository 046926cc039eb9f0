// UTF-8 text: decoding, encoding, validity, and the UTF-16 / wide-character forms used at
// the edge of the Windows API. Portable, so every form is tested on every OS. Ill-formed
// input is never refused here: each maximal subpart of an ill-formed sequence becomes one
// U+FFFD, as the Unicode standard recommends (so does each surrogate or overlong form).
#pragma once

#include <string>
#include <string_view>

namespace tessary {

// Decodes UTF-8 into code points, ill-formed sequences replaced as above.
std::u32string decode_utf8(std::string_view bytes);
// Encodes code points; a surrogate or a value above U+10FFFF becomes U+FFFD.
std::string encode_utf8(std::u32string_view text);

// True when `bytes` is well-formed UTF-8 throughout (the empty text included).
bool is_valid_utf8(std::string_view bytes);
// `bytes` with every ill-formed sequence replaced as above (unchanged when valid).
std::string to_valid_utf8(std::string_view bytes);

// UTF-8 to UTF-16 (ill-formed input replaced as above) and back (an unpaired surrogate
// becomes U+FFFD).
std::u16string utf8_to_utf16(std::string_view bytes);
std::string utf16_to_utf8(std::u16string_view text);

// The same for the wide characters of the OS: UTF-16 where wchar_t has 16 bits (Windows),
// code points where it has 32.
std::wstring utf8_to_wide(std::string_view bytes);
std::string wide_to_utf8(std::wstring_view text);

}  // namespace tessary
