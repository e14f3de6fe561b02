# SPDX-License-Identifier: GPL-2.0-or-later
# 64-bit Windows with MinGW-w64 (the posix threads variant, which std::thread and GoogleTest
# need). SDL2, libpng and GoogleTest come from scripts/build-cross-deps windows-x64; zlib is
# Debian's libz-mingw-w64-dev. Everything is linked statically, so orbfield.exe runs alone and
# the tests run under wine64 without a DLL path.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

include("${CMAKE_CURRENT_LIST_DIR}/cross_deps.cmake")
orbfield_cross_deps(windows-x64)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${ORBFIELD_CROSS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(PNG_USE_STATIC_LIBS ON)
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# wine64 in a wine prefix of the project's own, made once (see the script).
get_filename_component(ORBFIELD_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${ORBFIELD_SOURCE_ROOT}/scripts/wine-exec")

# pkg-config answers for the target's libraries only, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${ORBFIELD_CROSS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
