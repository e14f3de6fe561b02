// SPDX-License-Identifier: GPL-2.0-or-later
// The verdict's line and record.
#include "session/verdict.h"

#include <cinttypes>
#include <cstdio>

#include "session/exit_codes.h"

namespace {

const char* ResultName(GameResult result) {
  switch (result) {
    case GameResult::none:
      return "none";
    case GameResult::arrived:
      return "arrived";
    case GameResult::gameOver:
      return "gameOver";
    case GameResult::playing:
    case GameResult::left:
      return "left";
  }
  return "";
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A time in seconds to the hundredth below, or null before the game's first key.
std::string JsonSeconds(int64_t counts) {
  return counts < 0 ? "null" : RunSecondsText(counts);
}

std::string ChecksText(const Verdict& v) {
  if (!v.difference.empty()) {
    return "differs: " + v.difference;
  }
  if (!v.replayed) {
    return "not verified: the replay stopped before the demo's end (exit code " +
           std::to_string(v.exitCode) + ")";
  }
  return "every checkpoint matching (" + std::to_string(v.checkpoints) + ")";
}

std::string GameText(const GameRecord& game) {
  if (game.number == 0) return "no game";
  const int64_t time = game.TimeCounts(game.endCounts);
  std::string text = GameResultText(game.result);
  if (time < 0) {
    text += ", no key pressed";
  } else {
    text += game.result == GameResult::arrived ? " in " : " after ";
    text += RunSecondsText(time) + " s";
  }
  return text + ", " + std::to_string(game.energy) + " KW";
}

}  // namespace

Verdict VerdictOf(const Demo& demo, const RunWatch& watch, size_t checksMatched,
                  const std::string& difference, int exitCode) {
  Verdict v;
  v.source = demo.fileName;
  v.recordedWith = demo.programVersion;
  v.game = watch.firstGame();
  v.checkpoints = demo.checks.size();
  v.checksMatched = checksMatched;
  v.difference = difference;
  v.replayed = difference.empty() && (exitCode == exitOk || exitCode == exitFatalError);
  v.marks = demo.marks;
  v.exitCode = exitCode;
  return v;
}

std::string VerdictLine(const Verdict& v) {
  const std::string assists = AssistsText(v.marks.assists);
  return v.source + ": orbfield " + v.programVersion + " (recorded with " + v.recordedWith +
         "): " + GameText(v.game) + "; " + ChecksText(v) + "; rewinds " +
         std::to_string(v.marks.rewinds) + ", loads " + std::to_string(v.marks.loads) +
         ", assists " + (assists.empty() ? "none" : assists);
}

std::string VerdictJson(const Verdict& v) {
  const GameRecord& g = v.game;
  std::string out = "{\n";
  const auto field = [&](const char* name, const std::string& value, bool last = false) {
    out += std::string("  \"") + name + "\": " + value + (last ? "\n" : ",\n");
  };
  field("demo", JsonString(v.source));
  field("program", JsonString(v.programVersion));
  field("recordedWith", JsonString(v.recordedWith));
  field("result", JsonString(ResultName(g.number == 0 ? GameResult::none : g.result)));
  field("timeSeconds", JsonSeconds(g.TimeCounts(g.endCounts)));
  const int64_t time = g.TimeCounts(g.endCounts);
  field("timeCounts", time < 0 ? "null" : std::to_string(time));
  field("energy", std::to_string(g.energy));
  std::string splits = "[";
  for (size_t i = 0; i < splitEnergies.size(); ++i) {
    if (i > 0) splits += ", ";
    splits += "{\"energy\": " + std::to_string(splitEnergies[i]) +
              ", \"timeSeconds\": " + JsonSeconds(g.SplitTimeCounts(i)) + "}";
  }
  field("splits", splits + "]");
  field("checkpoints", std::to_string(v.checkpoints));
  field("checkpointsMatched", std::to_string(v.checksMatched));
  field("verified", v.replayed ? "true" : "false");
  field("difference", v.difference.empty() ? "null" : JsonString(v.difference));
  field("rewinds", std::to_string(v.marks.rewinds));
  field("loads", std::to_string(v.marks.loads));
  std::string assists = "[";
  for (const Assist assist : allAssists) {
    if (!v.marks.Has(assist)) continue;
    if (assists.size() > 1) assists += ", ";
    assists += JsonString(AssistName(assist));
  }
  field("assists", assists + "]");
  field("exitCode", std::to_string(v.exitCode));
  field("line", JsonString(VerdictLine(v)), true);
  return out + "}\n";
}
