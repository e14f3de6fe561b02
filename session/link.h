// SPDX-License-Identifier: GPL-2.0-or-later
// A run as a link: "#d=" and the compact demo (session/demo_binary.h), deflated (raw deflate,
// as a browser's CompressionStream('deflate-raw') makes it) and written in base64url. The
// page's address with it opens the run; the command line takes the same text wherever it takes
// a demo file. A link is someone else's text: it is decoded with limits on every size and
// count, and never names a file or anything else to open.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "session/demo.h"

// The longest link text read, and the most its run may inflate to: far beyond any real run
// (the 333 s shipped demo's link is under 2000 characters).
constexpr size_t maxLinkChars = size_t{1} << 20;
constexpr size_t maxLinkBytes = size_t{16} << 20;

// The text is a link, not a file's name: it begins with "#d=", or is a web address
// ("http://...", "https://...") whose fragment begins so.
bool IsLinkText(std::string_view text);

// "#d=..." for `demo`.
std::string LinkOfDemo(const Demo& demo);
// "#d=..." for a demo's compact bytes (EncodeDemoBinary), as the page makes one of them.
std::string LinkOfBytes(std::string_view compactDemo);

// The demo a link carries, with "link" as its file name. On a problem returns false with
// `error` as one line "link: problem".
bool DemoOfLink(std::string_view text, Demo* demo, std::string* error);

// A demo named the way the command line names one: a link's text, else a file's path.
bool LoadDemoOrLink(const std::string& source, Demo* demo, std::string* error,
                    const std::string& name = "");

// Base64url without padding (RFC 4648, section 5), as the link's text holds its bytes.
std::string Base64Url(std::string_view bytes);
// False on any character outside the alphabet or a length no encoding gives.
bool FromBase64Url(std::string_view text, std::string* bytes);
