// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/help_text.h"

#include <filesystem>
#include <system_error>

#include "session/platform/os.h"
#ifdef ORBFIELD_HAVE_DESKTOP
#include "hosts/sdl/desktop.h"
#endif
#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

// Supplies the two parts of --help that main hands to the CLI11 app: a formatter that cuts an
// option's note down to its value name, and a footer put together at run time. HelpFooter asks
// DocumentationPlace for the docs folder, which starts from the path ProgramFile gets from the
// system. A lookup that fails comes back empty and ends as a general hint in the footer. main
// builds the footer before it parses, so the lookup runs with or without --help.
class Formatter : public CLI::Formatter {
 public:
  std::string make_option_opts(const CLI::Option* option) const override {
    if (!option->get_option_text().empty()) return " " + option->get_option_text();
    // A flag takes no value and has type size 0, so nothing follows its name; an option with a
    // value gives " FILE", the space parting it from the name.
    if (option->get_type_size() == 0 || option->get_type_name().empty()) return "";
    return " " + option->get_type_name();
  }
};

// The program's own file, or an empty path where the system does not say.
std::filesystem::path ProgramFile() {
#if defined(_WIN32)
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    // A full buffer means the path was cut short: with 260 characters, n == 260 doubles it to 520
    // and asks again. A smaller n is the length without the terminator.
    if (n < path.size()) return std::filesystem::path(path.substr(0, n));
    path.resize(path.size() * 2);
  }
#else
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : self;
#endif
}

}  // namespace

std::shared_ptr<CLI::Formatter> HelpFormatter() {
  return std::make_shared<Formatter>();
}

std::string DocumentationPlace() {
  const std::filesystem::path program = ProgramFile();
  if (!program.empty()) {
    std::error_code ec;
    // Resolves any ".." but accepts a path that does not exist, hence the directory test after it.
    const std::filesystem::path docs =
        std::filesystem::weakly_canonical(program.parent_path() / ORBFIELD_DOCS_FROM_PROGRAM, ec);
    if (!ec && std::filesystem::is_directory(docs, ec)) return TextOf(docs);
  }
  return "";
}

std::string HelpFooter() {
  std::string footer =
      "\nThe game: on the title menu Up and Down choose Play Game or Exit, the space bar takes "
      "it.\n"
      "In a game the Left and Right arrows turn the ship, Up and Down thrust forward and back,\n"
      "the space bar fires and Escape ends the game at once. A gamepad: the D-pad or the left\n"
      "stick, A to fire, Start for Escape. The keys can be moved in the settings file.\n"
      "\nWith no options the game opens in a window. A headless run starts its clock at 12:00:00\n"
      "unless --start-time says otherwise. Exit codes: 0 ok, 1 no display or a file that cannot\n"
      "be written, 2 a bad command line, script or demo, or a headless run that reached the\n"
      "safety limit, 3 a fatal error of the program, 4 a demo played back differently, 129, 130\n"
      "and 143 a headless run stopped by SIGHUP, SIGINT or SIGTERM.\n";
#ifdef ORBFIELD_HAVE_DESKTOP
  footer +=
      "\nDesktop hotkeys (the game never sees them; [hotkeys] in the settings file moves them):\n";
  footer += DesktopHotkeysHelp();
  footer += "\nThe desktop settings file: " + SettingsFileHelp() + "\n";
#endif
  const std::string docs = DocumentationPlace();
  footer += "\nMore in the manual (man orbfield) and in the documentation: ";
  footer += docs.empty() ? std::string(
                               "share/doc/orbfield/docs where the program is installed, "
                               "docs/ in its source")
                         : docs;
  footer +=
      "\n(options.md every option, scripting.md scripts and demos, desktop.md the window, web.md "
      "the page).\n";
  return footer;
}
