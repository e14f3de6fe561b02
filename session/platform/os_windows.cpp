// SPDX-License-Identifier: GPL-2.0-or-later
// The services of os.h on Windows, which has no SIGHUP and only the C library's signal(),
// and whose file system and known folders speak UTF-16.
#if defined(_WIN32)
#include <stdlib.h>
#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <atomic>

#include "session/platform/os.h"

std::tm LocalTimeOf(std::time_t t) {
  std::tm local{};
  localtime_s(&local, &t);
  return local;
}

namespace {

std::atomic<void (*)(int)> stopHandler{nullptr};

// The C library puts a signal back to its default before it calls the handler, so the handler
// is set again first: a second Ctrl+C must reach it too.
void OnStopSignal(int signal) {
  std::signal(signal, OnStopSignal);
  if (void (*handler)(int) = stopHandler.load()) handler(signal);
}

}  // namespace

StopSignalHandlers CatchStopSignals(void (*handler)(int), bool /*resumeCalls*/) {
  stopHandler = handler;
  StopSignalHandlers saved;
  saved.oldInt = std::signal(SIGINT, OnStopSignal);
  saved.oldTerm = std::signal(SIGTERM, OnStopSignal);
  return saved;
}

void RestoreStopSignals(const StopSignalHandlers& saved) {
  std::signal(SIGINT, saved.oldInt == SIG_ERR ? SIG_DFL : saved.oldInt);
  std::signal(SIGTERM, saved.oldTerm == SIG_ERR ? SIG_DFL : saved.oldTerm);
  stopHandler = nullptr;
}

void ExitNow(int status) {
  _exit(status);
}

std::filesystem::path PathOf(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int wide = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring out(static_cast<size_t>(wide), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), wide);
  return std::filesystem::path(std::move(out));
}

std::string TextOf(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  if (wide.empty()) return "";
  const int size = static_cast<int>(wide.size());
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, out.data(), bytes, nullptr, nullptr);
  return out;
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
  const std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(PathOf(path).c_str(), wideMode.c_str());
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i)
    arguments.push_back(TextOf(std::filesystem::path(wide[i])));
  LocalFree(wide);
  return arguments;
}

std::string UserFolderPath(UserFolder folder) {
  const KNOWNFOLDERID& id = folder == UserFolder::profile          ? FOLDERID_Profile
                            : folder == UserFolder::roamingAppData ? FOLDERID_RoamingAppData
                                                                   : FOLDERID_Pictures;
  // Not verified: a folder that does not exist yet is still where the player's files belong,
  // and it is made when the first file is written.
  PWSTR wide = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &wide);
  std::string text;
  if (SUCCEEDED(result) && wide != nullptr) text = TextOf(std::filesystem::path(wide));
  CoTaskMemFree(wide);
  return text;
}
#endif
