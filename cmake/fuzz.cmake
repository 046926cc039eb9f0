# libFuzzer targets for every parser of outside input (fuzz/*_fuzz.cpp), built with
# clang: cmake --preset fuzz && cmake --build --preset fuzz (CMakePresets.json).
# scripts/test.d/45-fuzz.sh runs each for a short time, bench/fuzz.sh for longer.
option(TESSARY_FUZZ "Build the libFuzzer targets in fuzz/ (clang only)" OFF)
if(NOT TESSARY_FUZZ)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "TESSARY_FUZZ needs clang (libFuzzer); configure with -DCMAKE_CXX_COMPILER=clang++")
endif()

set(_san -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
# The libraries under test carry the fuzzer's coverage instrumentation and the sanitizers.
foreach(_lib tessary_base tessary_platform tessary_system tessary_installer tessary_commands tessary_shell)
  target_compile_options(${_lib} PRIVATE -fsanitize=fuzzer-no-link ${_san})
endforeach()

file(GLOB _fuzz_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cpp")
set(TESSARY_FUZZ_TARGETS "")
foreach(_src IN LISTS _fuzz_sources)
  get_filename_component(_name "${_src}" NAME_WE)
  add_executable(${_name} "${_src}")
  target_compile_options(${_name} PRIVATE -fsanitize=fuzzer ${_san})
  target_link_options(${_name} PRIVATE -fsanitize=fuzzer ${_san})
  target_link_libraries(${_name} PRIVATE tessary_commands tessary_shell)
  list(APPEND TESSARY_FUZZ_TARGETS ${_name})
endforeach()
add_custom_target(fuzz_all DEPENDS ${TESSARY_FUZZ_TARGETS})
