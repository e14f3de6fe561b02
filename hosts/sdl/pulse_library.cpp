// SPDX-License-Identifier: GPL-2.0-or-later
// The library is looked for under its versioned name, the one a machine without the
// development files has too.
#include "hosts/sdl/pulse_library.h"

#include <dlfcn.h>

#include <mutex>

namespace {

struct Loaded {
  PulseLibrary library;
  std::string error;  // empty when every call was found
};

Loaded Load() {
  Loaded loaded;
  void* handle = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    loaded.error = why != nullptr ? why : "libpulse.so.0 could not be loaded";
    return loaded;
  }
#define ORBFIELD_PULSE_LOAD(name)                                                  \
  loaded.library.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
  if (loaded.library.name == nullptr && loaded.error.empty()) {                    \
    loaded.error = "libpulse.so.0 has no " #name;                                  \
  }
  ORBFIELD_PULSE_FUNCTIONS(ORBFIELD_PULSE_LOAD)
#undef ORBFIELD_PULSE_LOAD
  return loaded;
}

}  // namespace

const PulseLibrary* LoadPulseLibrary(std::string* error) {
  static const Loaded loaded = Load();
  if (!loaded.error.empty()) {
    *error = loaded.error;
    return nullptr;
  }
  return &loaded.library;
}
