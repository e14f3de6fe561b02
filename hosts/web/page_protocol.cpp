// SPDX-License-Identifier: GPL-2.0-or-later
#include "hosts/web/page_protocol.h"

#include <string_view>
#include <vector>

#include "devices/screen.h"
#include "session/exit_codes.h"
#include "session/input/help_text.h"
#include "session/input/hotkeys.h"
#include "session/input/pad_keys.h"
#include "session/text_file.h"

namespace {

// A JSON object written member by member; the names are the program's own, none with a quote or
// a backslash.
class JsonObject {
 public:
  // Appends one member and returns the object itself, so that calls chain: Number("a",
  // 1).Number("b", 2) leaves "a":1,"b":2 in json_.
  JsonObject& Number(const char* name, int value) {
    Name(name);
    json_ += std::to_string(value);
    return *this;
  }
  // Takes an enum without a cast at the call, which a scoped enum would otherwise need. The call
  // inside passes an int, for which the plain overload above is preferred to this template, so it
  // does not call itself.
  template <typename Enum>
  JsonObject& Number(const char* name, Enum value) {
    return Number(name, static_cast<int>(value));
  }
  // Only the quote and the backslash are escaped. The text must hold no control character such as
  // a newline, which JSON forbids inside a string and which would pass through here unchanged.
  JsonObject& Text(const char* name, std::string_view text) {
    Name(name);
    json_ += '"';
    for (const char c : text) {
      // The backslash goes in before the character it escapes: a"b is written as a\"b.
      if (c == '"' || c == '\\') json_ += '\\';
      json_ += c;
    }
    json_ += '"';
    return *this;
  }
  // Each item is rendered with its own braces and the commas between them are put in here, since
  // Name only separates members. An empty list gives [].
  JsonObject& Array(const char* name, const std::vector<JsonObject>& items) {
    Name(name);
    json_ += '[';
    for (size_t i = 0; i < items.size(); ++i)
      json_ += (i == 0 ? "" : ",") + items[i].Json();
    json_ += ']';
    return *this;
  }
  // Copies the other object's text as it stands at this call; members added to it later do not
  // show up here.
  JsonObject& Object(const char* name, const JsonObject& object) {
    Name(name);
    json_ += object.Json();
    return *this;
  }
  // The outer braces are added only here, so an object without members still gives {} and a nested
  // one arrives complete.
  std::string Json() const { return "{" + json_ + "}"; }

 private:
  // json_ is empty only before the first member, so every later one gets its comma in front and
  // none is left trailing. The name is written without escaping.
  void Name(const char* name) {
    if (!json_.empty()) json_ += ',';
    json_ += '"';
    json_ += name;
    json_ += "\":";
  }

  // The members written so far, without the enclosing braces; Name tells from its being empty that
  // no comma is due.
  std::string json_;
};

// Every hotkey of the table by its name ("volume-up"), and the help's lines.
JsonObject HotkeyNumbers() {
  // The names become member names of one object, so two entries of the table must not share one.
  JsonObject numbers;
  for (const HotkeyInfo& info : HotkeyTable())
    numbers.Number(info.name, info.hotkey);
  return numbers;
}

// Keeps the order of `lines`, which is the order the script receives them in.
std::vector<JsonObject> HelpLines(const std::vector<HelpLine>& lines) {
  std::vector<JsonObject> items;
  for (const HelpLine& line : lines) {
    JsonObject item;
    item.Text("keys", line.keys).Text("action", line.action);
    // A line that belongs to no hotkey gets no "hotkey" member at all, so the script has to allow
    // for its absence. Where there is one, it is the hotkey's name and not its number; the numbers
    // are under the protocol's own "hotkey" object.
    if (line.hotkey != HostHotkey::none) item.Text("hotkey", InfoOf(line.hotkey).name);
    items.push_back(item);
  }
  return items;
}

}  // namespace

// Each bit is tested by itself, so any combination works: mask 5 is 1 + 4 and gives shift and alt.
// Zero gives no modifier, and bits other than these five are ignored.
KeyModifiers ModifiersOfMask(int mask) {
  // Designated initialisers have to follow the order in which KeyModifiers declares its fields.
  return {.shift = (mask & shiftBit) != 0,
          .ctrl = (mask & ctrlBit) != 0,
          .alt = (mask & altBit) != 0,
          .capsLock = (mask & capsLockBit) != 0,
          .numLock = (mask & numLockBit) != 0};
}

// The member names are spelled out by hand and are what the script looks up, so they need not
// match the enumerators: Mode::verify goes out as "verifying". A new enumerator reaches the script
// only once it is added here too; the compiler does not notice one left out.
std::string PageProtocolJson() {
  // The chain works on temporaries that live until the end of this statement, and Json() returns a
  // string of its own, so nothing refers to them afterwards. "state" puts the modes (1 to 6) and
  // the paused and ended states (10 and 11) into one set of numbers, so a new mode must not take
  // either of those two.
  return JsonObject()
      .Object("screen", JsonObject().Number("width", screenWidth).Number("height", screenHeight))
      .Object("input", JsonObject()
                           .Number("keyDown", Input::keyDown)
                           .Number("keyUp", Input::keyUp)
                           .Number("releaseAll", Input::releaseAll)
                           .Number("padButton", Input::padButton)
                           .Number("padStick", Input::padStick)
                           .Number("touch", Input::touch)
                           .Number("command", Input::command))
      .Object("command", JsonObject()
                             .Number("screenshot", Command::screenshot)
                             .Number("pause", Command::pause)
                             .Number("record", Command::record)
                             .Number("stop", Command::stop)
                             .Number("playback", Command::playback)
                             .Number("restart", Command::restart)
                             .Number("clip", Command::clip)
                             .Number("copyLink", Command::copyLink)
                             .Number("takeOver", Command::takeOver)
                             .Number("show", Command::show)
                             .Number("rewind", Command::rewind)
                             .Number("save", Command::save)
                             .Number("load", Command::load)
                             .Number("contrast", Command::contrast)
                             .Number("latch", Command::latch))
      .Object("modifier", JsonObject()
                              .Number("shift", shiftBit)
                              .Number("ctrl", ctrlBit)
                              .Number("alt", altBit)
                              .Number("capsLock", capsLockBit)
                              .Number("numLock", numLockBit))
      .Object("padControl", JsonObject()
                                .Number("up", PadControl::up)
                                .Number("down", PadControl::down)
                                .Number("left", PadControl::left)
                                .Number("right", PadControl::right)
                                .Number("fire", PadControl::fire)
                                .Number("escape", PadControl::escape))
      .Number("stickFull", padStickFull)
      .Object("hotkey", HotkeyNumbers())
      .Object("help", JsonObject()
                          .Array("game", HelpLines(GameKeysHelp({})))
                          .Array("hotkeys", HelpLines(HotkeysHelp({})))
                          .Text("hint", FirstRunHint({})))
      .Object("state", JsonObject()
                           .Number("play", Mode::play)
                           .Number("record", Mode::record)
                           .Number("playback", Mode::playback)
                           .Number("timedemo", Mode::timedemo)
                           .Number("clip", Mode::clip)
                           .Number("verifying", Mode::verify)
                           .Number("paused", statePaused)
                           .Number("ended", stateEnded))
      .Object("exit", JsonObject()
                          .Number("ok", exitOk)
                          .Number("fatalError", exitFatalError)
                          .Number("mismatch", exitMismatch))
      .Object("file", JsonObject()
                          .Text("openedDemo", openedDemoPath)
                          .Text("fetchedDemo", fetchedDemoPath)
                          .Text("clipDemo", clipDemoPath)
                          .Text("clipGif", clipGifPath)
                          .Text("link", linkPath)
                          .Text("best", bestPath)
                          .Text("savedDemo", savedDemoPath)
                          .Text("loadDemo", loadDemoPath))
      .Number("saveSlots", saveSlots)
      .Number("maxDemoBytes", static_cast<int>(maxTextFileBytes))
      .Json();
}
