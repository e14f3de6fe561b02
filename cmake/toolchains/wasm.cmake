# SPDX-License-Identifier: GPL-2.0-or-later
# WebAssembly with Debian's emscripten, as `emcmake cmake` would set it up, run under node.
# The programs reach the host's files directly (NODERAWFS), so scripts, demos and screenshots
# are paths on this machine as for any other build. libpng, zlib and GoogleTest come from
# scripts/build-cross-deps wasm, never from emscripten's download ports.
if(DEFINED ENV{EMSCRIPTEN_ROOT})
  set(ORBFIELD_EMSCRIPTEN_ROOT "$ENV{EMSCRIPTEN_ROOT}")
else()
  set(ORBFIELD_EMSCRIPTEN_ROOT /usr/share/emscripten)
endif()
include("${ORBFIELD_EMSCRIPTEN_ROOT}/cmake/Modules/Platform/Emscripten.cmake")

# The command line parser reports bad values by throwing, so exceptions must be caught; the
# whole of the host's file system, room to grow, and the exit status handed back to node.
# Exceptions are emscripten's by default, thrown and caught through JavaScript (which every
# engine runs); ORBFIELD_WASM_EXCEPTIONS=native makes them WebAssembly's own, for the page's
# program that suspends with the engine's promise integration, which cannot suspend through a
# JavaScript frame.
if(ORBFIELD_WASM_EXCEPTIONS STREQUAL "native")
  set(orbfield_eh_flag "-fwasm-exceptions")
else()
  set(orbfield_eh_flag "-fexceptions")
endif()
set(CMAKE_C_FLAGS_INIT "${orbfield_eh_flag}")
set(CMAKE_CXX_FLAGS_INIT "${orbfield_eh_flag}")
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "${orbfield_eh_flag} -sNODERAWFS=1 -sEXIT_RUNTIME=1 -sALLOW_MEMORY_GROWTH=1")

# The target's own libraries (scripts/build-cross-deps), built with the same exceptions.
include("${CMAKE_CURRENT_LIST_DIR}/cross_deps.cmake")
if(ORBFIELD_WASM_EXCEPTIONS STREQUAL "native")
  orbfield_cross_deps(wasm-native-eh)
else()
  orbfield_cross_deps(wasm)
endif()
list(APPEND CMAKE_FIND_ROOT_PATH "${ORBFIELD_CROSS_DEPS}")

find_program(ORBFIELD_NODE NAMES node nodejs REQUIRED)
# node 20 would fetch() the .wasm beside the script as a URL and fail on a plain path.
set(CMAKE_CROSSCOMPILING_EMULATOR "${ORBFIELD_NODE};--no-experimental-fetch")

# pkg-config answers for the target's libraries only, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${ORBFIELD_CROSS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
