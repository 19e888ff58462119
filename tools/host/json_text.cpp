// SPDX-License-Identifier: MIT
// json_text.cpp - JSON strings, of UTF-8 text and of names that may not be.
#include "tools/host/json_text.h"

#include <cstdio>

namespace calstool {

namespace {

// The length of the UTF-8 sequence at text[i], 0 when none starts there: overlong forms,
// surrogates and code points beyond U+10FFFF are no sequence.
size_t utf8SequenceAt(const std::string& text, size_t i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    // Leads 0x80 to 0xC1 get length 0: continuation bytes, and C0 and C1, which could begin only
    // overlong forms.
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    // The size is tested before any later byte is read, so a sequence cut off by the end of text
    // gives 0.
    if (length == 0 || lead > 0xF4 || i + length > text.size()) return 0;
    for (size_t k = 1; k < length; k++)
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // The second byte settles what the lead leaves open: ED A0 80 would be U+D800, and F4 90 80 80
    // would be U+110000.
    unsigned char second = byte(i + 1);
    if (lead == 0xE0 && second < 0xA0) return 0;   // overlong
    if (lead == 0xED && second >= 0xA0) return 0;  // surrogate
    if (lead == 0xF0 && second < 0x90) return 0;   // overlong
    if (lead == 0xF4 && second >= 0x90) return 0;  // beyond U+10FFFF
    return length;
}

bool isUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        size_t length = utf8SequenceAt(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

}  // namespace

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        size_t length = utf8SequenceAt(text, i);
        // One byte is given up at a time, so E2 82 followed by A gives two replacements and then
        // A.
        if (length == 0) {
            out += "\\ufffd";
            i++;
            continue;
        }
        if (length > 1) {
            out.append(text, i, length);
            i += length;
            continue;
        }
        unsigned char c = static_cast<unsigned char>(text[i++]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    return out + "\"";
}

std::string jsonNameFields(const std::string& key, const std::string& path) {
    std::string fields = jsonString(key) + ":" + jsonString(path);
    // Replacement can make two different names look alike, so a name that is not UTF-8 also gets a
    // field that keeps its exact bytes.
    if (isUtf8(path)) return fields;
    std::string bytes;
    for (unsigned char c : path) {
        // The backslash is escaped too, as \x5C, so that every backslash in bytes starts an escape
        // and the name can be recovered. jsonString then doubles it: byte FF is \xFF here and
        // \\xFF in the JSON text.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            bytes.push_back(static_cast<char>(c));
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            bytes += escaped;
        }
    }
    return fields + "," + jsonString(key + "Bytes") + ":" + jsonString(bytes);
}

}  // namespace calstool
