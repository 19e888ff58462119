/* SPDX-License-Identifier: MIT */
// json_text.h - text in the JSON lines that calstool writes (info --json, a batch's report).
#pragma once

#include <string>

namespace calstool {

// text as a JSON string, in quotes, with quotes, backslashes and control characters escaped; a
// byte that starts no UTF-8 sequence becomes U+FFFD.
std::string jsonString(const std::string& text);

// "key":name, and when the name is not UTF-8 its bytes as well ("keyBytes", with \xHH for every
// byte outside printable ASCII), so that the file can still be found.
std::string jsonNameFields(const std::string& key, const std::string& name);

}  // namespace calstool
