// SPDX-License-Identifier: GPL-2.0-or-later
// Links: base64url around raw deflate around the compact demo. zlib does the deflating here;
// the page's script uses the browser's own streams, and either reads the other's links.
#include "session/link.h"

#include <zlib.h>

#include <array>

#include "session/demo_binary.h"

namespace {

constexpr std::string_view linkStart = "#d=";
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int ValueOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

std::string Deflated(std::string_view bytes) {
  z_stream z{};
  // Raw deflate (no zlib header), the best compression there is: a link is made once.
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Raw deflate, or a zlib stream (a browser's 'deflate'), up to maxLinkBytes of output.
bool Inflated(std::string_view in, int windowBits, std::string* out, std::string* problem) {
  z_stream z{};
  if (inflateInit2(&z, windowBits) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  out->clear();
  std::array<char, 65536> chunk;
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(chunk.data());
    z.avail_out = static_cast<uInt>(chunk.size());
    status = inflate(&z, Z_NO_FLUSH);
    out->append(chunk.data(), chunk.size() - z.avail_out);
    if (out->size() > maxLinkBytes) {
      *problem = "the run inflates to more than " + std::to_string(maxLinkBytes >> 20) + " MiB";
      inflateEnd(&z);
      return false;
    }
    if (status == Z_BUF_ERROR && z.avail_in == 0) break;  // ended before its end
  }
  const bool whole = status == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return whole;
}

}  // namespace

std::string Base64Url(std::string_view bytes) {
  std::string text;
  text.reserve((bytes.size() * 4 + 2) / 3);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t group = 0;
    for (size_t k = 0; k < 3; ++k) {
      group = group << 8 | (k < n ? static_cast<uint8_t>(bytes[i + k]) : 0);
    }
    for (size_t k = 0; k <= n; ++k)
      text += alphabet[(group >> (18 - 6 * k)) & 63];
  }
  return text;
}

bool FromBase64Url(std::string_view text, std::string* bytes) {
  if (text.size() % 4 == 1) return false;
  bytes->clear();
  bytes->reserve(text.size() * 3 / 4);
  uint32_t group = 0;
  int bits = 0;
  for (const char c : text) {
    const int value = ValueOf(c);
    if (value < 0) return false;
    group = group << 6 | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes->push_back(static_cast<char>((group >> bits) & 0xFF));
    }
  }
  // The bits left over pad the last byte; a link cut short leaves them as they fell, and says
  // so when it does not inflate.
  return true;
}

bool IsLinkText(std::string_view text) {
  if (text.substr(0, linkStart.size()) == linkStart) return true;
  const bool address = text.substr(0, 7) == "http://" || text.substr(0, 8) == "https://";
  return address && text.find(linkStart) != std::string_view::npos;
}

std::string LinkOfBytes(std::string_view compactDemo) {
  return std::string(linkStart) + Base64Url(Deflated(compactDemo));
}

std::string LinkOfDemo(const Demo& demo) {
  return LinkOfBytes(EncodeDemoBinary(demo));
}

bool DemoOfLink(std::string_view text, Demo* demo, std::string* error) {
  const auto fail = [&](const std::string& problem) {
    *error = "link: " + problem;
    return false;
  };
  if (text.size() > maxLinkChars) {
    return fail("longer than the " + std::to_string(maxLinkChars >> 20) +
                " MiB of text a link may be");
  }
  const size_t at = text.find(linkStart);
  if (at == std::string_view::npos || !IsLinkText(text)) return fail("no '#d=' in it");
  std::string_view data = text.substr(at + linkStart.size());
  // The fragment may carry more after its run; a line end or blanks may follow a pasted link.
  data = data.substr(0, data.find('&'));
  while (!data.empty() && (data.back() == '\n' || data.back() == '\r' || data.back() == ' ')) {
    data.remove_suffix(1);
  }
  std::string packed;
  if (data.empty() || !FromBase64Url(data, &packed)) {
    return fail("the text after '#d=' is not base64url");
  }
  std::string bytes, problem;
  if (!Inflated(packed, -15, &bytes, &problem) && !Inflated(packed, 15, &bytes, &problem)) {
    return fail(problem.empty() ? "the run in it does not inflate (cut short?)" : problem);
  }
  return DecodeDemoBinary(bytes, "link", demo, error);
}

bool LoadDemoOrLink(const std::string& source, Demo* demo, std::string* error,
                    const std::string& name) {
  if (IsLinkText(source)) return DemoOfLink(source, demo, error);
  return LoadDemo(source, demo, error, name);
}
