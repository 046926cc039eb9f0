#!/usr/bin/env bash
# macOS 10.13 availability check: compiles (syntax only) every C++ source the macOS build
# compiles with clang for x86_64-apple-macosx10.13 against LLVM's libc++ headers with
# Apple's availability annotations switched on. A standard-library facility that Apple's
# libc++ lacks on 10.13 (std::filesystem, to_chars of a double, ...) fails with clang's
# "unavailable: introduced in macOS ..." error. The C library's GNU extensions are hidden
# (_XOPEN_SOURCE=700), so a Linux-only call such as pipe2 fails too.
#
# Limits: the C headers are glibc's, so this checks the C++ library floor and GNU-only
# calls, not every difference of Apple's C library. Files that include Apple SDK headers
# are listed in tests/macos-floor/apple-sdk-files.txt and left out.
set -euo pipefail
cd "$(dirname "$0")/../.."
export TESSARY_ROOT="$PWD"
out="$TESSARY_ROOT/build-macos-floor"
libcxx=/usr/lib/llvm-14/include/c++/v1
JOBS="${JOBS:-2}"
mkdir -p "$out/include"

for need in clang++ "$libcxx/__config_site"; do
  if ! command -v "$need" >/dev/null && [[ ! -e $need ]]; then
    echo "macos-floor: $need is missing (Debian packages clang, libc++-14-dev, libc++abi-14-dev)" >&2
    exit 1
  fi
done

# 1. Debian builds libc++ with the vendor annotations off; a copy of its __config_site
#    without that define, searched first, turns them on.
grep -v '_LIBCPP_HAS_NO_VENDOR_AVAILABILITY_ANNOTATIONS' "$libcxx/__config_site" >"$out/include/__config_site"
if grep -q '_LIBCPP_HAS_NO_VENDOR_AVAILABILITY_ANNOTATIONS' "$out/include/__config_site"; then
  echo "macos-floor: could not switch the availability annotations on" >&2
  exit 1
fi

# 2. The generated settings header of a macOS build, from the project's own CMake
#    (the preset macos-floor: a settings-only tree in build-macos-floor/settings).
cmake --preset macos-floor >"$out/settings.log" 2>&1 || { cat "$out/settings.log" >&2; exit 1; }

# 3. The sources of the macOS build: every C++ file in every folder of src/ and the asset
#    tool, less what cmake/modules.cmake leaves out on Apple (_win and _linux files), the
#    other window backends (gtk/, webview2/) and the Apple SDK files.
mapfile -t sdk_files < <(grep -Ev '^[[:space:]]*(#|$)' tests/macos-floor/apple-sdk-files.txt)
mapfile -t candidates < <(find src -name '*.cpp' -not -path '*/gtk/*' -not -path '*/webview2/*' | LC_ALL=C sort)
sources=()
for f in "${candidates[@]}" tools/embed_assets.cpp; do
  case "${f##*/}" in *_win.cpp | *_linux.cpp) continue ;; esac
  skip=0
  for s in "${sdk_files[@]}"; do [[ $f == "$s" ]] && skip=1; done
  ((skip)) || sources+=("$f")
done
for s in "${sdk_files[@]}"; do
  [[ -e $s ]] || { echo "macos-floor: listed Apple SDK file $s does not exist" >&2; exit 1; }
done

flags=(-std=c++20 -target x86_64-apple-macosx10.13 -stdlib=libc++ -nostdinc++
  -isystem "$out/include" -isystem tests/macos-floor/include -isystem "$libcxx"
  -isystem /usr/include -isystem /usr/include/x86_64-linux-gnu
  -U__nonnull -U__nullable -D_XOPEN_SOURCE=700 -D__NO_CTYPE
  -DJSON_HAS_FILESYSTEM=0 -DJSON_HAS_EXPERIMENTAL_FILESYSTEM=0  # as cmake/modules.cmake on Apple
  -Isrc -I"$out/settings/generated" -fsyntax-only -Wno-unused-command-line-argument)

# 4. Each file on its own; every failure is printed before the phase fails.
: >"$out/failures.log"
printf '%s\n' "${sources[@]}" | xargs -P "$JOBS" -I{} sh -c \
  'clang++ "$@" {} 2>"$0/$(echo {} | tr / _).log" || { echo {} >>"$0/failures.log"; }' \
  "$out" "${flags[@]}"
if [[ -s $out/failures.log ]]; then
  while read -r f; do
    echo "macos-floor: $f does not build for macOS 10.13:" >&2
    grep -E 'error:' "$out/$(echo "$f" | tr / _).log" | head -n 5 >&2
  done <"$out/failures.log"
  exit 1
fi
echo "macos-floor: ${#sources[@]} sources compile for x86_64-apple-macosx10.13;" \
  "not checked (Apple SDK): ${sdk_files[*]}"
