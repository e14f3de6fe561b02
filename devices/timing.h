// The emulated PC's one clock and its cost model. Every device service moves `now` on by its
// cost, waiting moves it to the instant waited for, and each crossing of a 60 Hz frame boundary
// hands control to the host. A run is therefore a pure function of the start time of day, the
// speed setting and the timed input events.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

constexpr int64_t pitRateHz = 1193180;  // the timer's input clock; one count is 0.838 us
constexpr int64_t framesPerSecond = 60;
constexpr int64_t subCountsPerCount = 4096;  // costs are kept finer than one count

// Services with a cost, in emulated time. The table itself lives in timing.cpp.
enum class Service : uint8_t {
  random,
  roundToInt,
  floorValue,
  sine,
  cosine,
  power,
  setPixel,
  readPixel,
  drawLinePoint,
  drawLine,
  drawCirclePoint,
  drawCircle,
  saveBlock,
  putBlock,
  blockByte,
  setPalette,
  drawCharacter,
  textCall,
  scroll,
  clearScreen,
  moveCursor,
  pollKey,
  playTone,
  readClock,
  setClock,
  count
};

// What a device reports to its host, for traces, audio and demos.
struct DeviceEvent {
  enum class Kind : uint8_t {
    keyReturned,   // PollKey returned a key
    clockSet,      // SetClock was called
    toneQueued,    // PlayTone (or the beep) put a tone in the queue
    tonesStopped,  // the speaker fell silent at once (duration 0, program end)
    fatalError,    // a service stopped the program
    keyPressed,    // host input accepted by the keyboard: PressKey, ReleaseKey, TypeKey
    keyReleased,
    keyTyped,
  };
  Kind kind;
  int64_t nowCounts = 0;
  uint64_t pollKeyCall = 0;  // number of the last PollKey call (1 = the first)
  uint16_t key = 0;          // keyReturned, keyPressed, keyTyped: the BIOS code
  uint16_t physicalKey = 0;  // keyPressed, keyReleased
  int16_t frequencyHz = 0;   // toneQueued
  float durationTicks = 0;   // toneQueued
  int64_t startCounts = 0;   // toneQueued: when it starts sounding
  int64_t endCounts = 0;     // toneQueued: when it stops
  uint16_t divisor = 0;      // toneQueued: timer divisor, 0 for a silent tone
  std::string_view message;  // fatalError: message and where it occurred
};

// The one small interface through which devices reach their host.
class Host {
 public:
  virtual ~Host() = default;
  // A 60 Hz sync point was crossed: present the frame, hand over input that arrived (through
  // the keyboard's PressKey / ReleaseKey stamped with NowCounts()), and, for a real-time host,
  // sleep until the wall clock reaches the emulated clock.
  virtual void Frame(int64_t frameNumber) = 0;
  // Called as PollKey call number `callNumber` (1 = the first of the run) begins, before the
  // keyboard buffer is read: a scripted host may put keys in or take a dump here.
  virtual void PollKeyStarting(uint64_t callNumber) { (void)callNumber; }
  virtual void Event(const DeviceEvent& event) { (void)event; }
};

// The program ends by throwing this through the game; the host's runner catches it.
struct ProgramExit {
  int exitCode;
};

// Exit codes of the program, documented for users and scripts.
constexpr int exitOk = 0;
constexpr int exitEnvironment = 1;  // no display, or a file that cannot be written at start
constexpr int exitUsage = 2;        // bad command line, malformed script or demo
constexpr int exitFatalError = 3;   // a device service stopped the program
constexpr int exitMismatch = 4;     // a demo played back differently

struct MachineConfig {
  double speed = 1.0;  // 2 makes every service cost half as much
  Host* host = nullptr;
};

struct Machine {
  int64_t nowSub = 0;        // emulated time in sub-counts
  int64_t nextFrameSub = 0;  // the next sync point
  int64_t frameNumber = 0;   // sync points crossed so far
  uint64_t pollKeyCalls = 0;
  int64_t costSub[static_cast<int>(Service::count)] = {};
  double speed = 1.0;
  Host* host = nullptr;
};
extern Machine machine;

// Resets the machine and every device (screen, text, keyboard, speaker, clock, random) to
// power-on state. Tests call it to start from a fresh PC.
void ResetMachine(const MachineConfig& config);

inline int64_t NowCounts() {
  return machine.nowSub / subCountsPerCount;
}

// An event of `kind` stamped with the current instant and the number of the last PollKey call.
inline DeviceEvent EventNow(DeviceEvent::Kind kind) {
  DeviceEvent event{};
  event.kind = kind;
  event.nowCounts = NowCounts();
  event.pollKeyCall = machine.pollKeyCalls;
  return event;
}

// Moves the clock on to `targetSub` (no-op when it is already there), running every sync point
// on the way at its own instant.
void AdvanceSub(int64_t targetSub);

// Charges a service's cost (times `times`, never negative) and runs the sync points it crosses.
// Almost every charge stays inside the current frame, so that case is a few instructions here;
// a charge that reaches the next sync point takes the same walk as a wait.
inline void Spend(Service service, int64_t times = 1) {
  const int64_t targetSub = machine.nowSub + machine.costSub[static_cast<int>(service)] * times;
  if (targetSub < machine.nextFrameSub) {
    machine.nowSub = targetSub;
  } else {
    AdvanceSub(targetSub);
  }
}
// Waits: moves the clock on to `counts` (no-op when it is already there), running sync points.
void AdvanceTo(int64_t counts);
// Reports an event to the host, if any.
void Report(const DeviceEvent& event);

// Ends the program with exit code 0: stops the sound and unwinds to the host's runner.
[[noreturn]] void EndProgram();

// A fatal error of a device service, shown the machine's way: a line end, the message and where
// it occurred, a line end, "Hit any key to return to system", a wait for a key, then the end of
// the program with exitFatalError (a failure must not look like success to a script).
[[noreturn]] void FatalError(std::string_view message, std::string_view where);
