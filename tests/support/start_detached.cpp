// SPDX-License-Identifier: GPL-2.0-or-later
// Starts a Windows program as a console's shell starts a windowed one: with no standard handles
// and no console of its own, so that it must find its parent's console for any output. Waits
// for it and ends with its exit code.
//   start_detached PROGRAM ARGUMENTS...
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** /*argv*/) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: start_detached PROGRAM ARGUMENTS...\n");
    return 2;
  }
  // The command line after this program's own name, as it was given.
  const wchar_t* rest = GetCommandLineW();
  for (bool quoted = false; *rest != L'\0' && (quoted || (*rest != L' ' && *rest != L'\t'));
       ++rest) {
    if (*rest == L'"') quoted = !quoted;
  }
  while (*rest == L' ' || *rest == L'\t')
    ++rest;
  std::wstring line = rest;

  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;  // all three null
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                      nullptr, &start, &process)) {
    std::fprintf(stderr, "start_detached: cannot start the program (error %lu)\n", GetLastError());
    return 127;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}
