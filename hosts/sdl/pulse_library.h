// SPDX-License-Identifier: GPL-2.0-or-later
// The sound server's client library, loaded when the desktop first asks for it: linked at build
// time, the program would not start at all on a machine without it, where SDL's other drivers
// still play. Only the calls the desktop's own stream makes.
#pragma once

#include <pulse/pulseaudio.h>

#include <string>

// Each function of the library the stream uses, under its own name.
// clang-format off
#define ORBFIELD_PULSE_FUNCTIONS(X) \
  X(pa_mainloop_new) \
  X(pa_mainloop_free) \
  X(pa_mainloop_get_api) \
  X(pa_mainloop_prepare) \
  X(pa_mainloop_poll) \
  X(pa_mainloop_dispatch) \
  X(pa_mainloop_wakeup) \
  X(pa_context_new) \
  X(pa_context_unref) \
  X(pa_context_connect) \
  X(pa_context_disconnect) \
  X(pa_context_get_state) \
  X(pa_context_errno) \
  X(pa_context_get_server_info) \
  X(pa_stream_new) \
  X(pa_stream_unref) \
  X(pa_stream_connect_playback) \
  X(pa_stream_disconnect) \
  X(pa_stream_get_state) \
  X(pa_stream_get_buffer_attr) \
  X(pa_stream_write) \
  X(pa_stream_cork) \
  X(pa_stream_drain) \
  X(pa_stream_update_timing_info) \
  X(pa_stream_get_timing_info) \
  X(pa_stream_set_underflow_callback) \
  X(pa_operation_get_state) \
  X(pa_operation_unref) \
  X(pa_strerror)
// clang-format on

struct PulseLibrary {
#define ORBFIELD_PULSE_POINTER(name) decltype(&::name) name = nullptr;
  ORBFIELD_PULSE_FUNCTIONS(ORBFIELD_PULSE_POINTER)
#undef ORBFIELD_PULSE_POINTER
};

// The library, loaded once for the whole run and kept (its calls are made until the end); null
// with the reason in `*error` where it is missing or lacks one of the calls.
const PulseLibrary* LoadPulseLibrary(std::string* error);
