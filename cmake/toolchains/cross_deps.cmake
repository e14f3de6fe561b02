# SPDX-License-Identifier: GPL-2.0-or-later
# Where scripts/build-cross-deps put the libraries Debian has no package of for a target:
# ORBFIELD_CROSS_DEPS when given, else the user's cache folder, as the script chooses it.
#   orbfield_cross_deps(TARGET) sets ORBFIELD_CROSS_DEPS (cached) for cross/TARGET.
function(orbfield_cross_deps target)
  set(prefix "${ORBFIELD_CROSS_DEPS}")
  if(NOT prefix)
    if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
      set(prefix "$ENV{XDG_CACHE_HOME}/orbfield/cross/${target}")
    else()
      set(prefix "$ENV{HOME}/.cache/orbfield/cross/${target}")
    endif()
  endif()
  set(ORBFIELD_CROSS_DEPS "${prefix}" CACHE PATH "Prefix of the target's own libraries")
  set(ORBFIELD_CROSS_DEPS "${prefix}" PARENT_SCOPE)
endfunction()
