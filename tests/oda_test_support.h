/* SPDX-License-Identifier: MIT */
// oda_test_support.h - shared by the ODA document tests: the annotated fixtures, a builder of small
// hand-made documents, and helpers that run the writer and reader on kernel handles.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filter/records.h"
#include "host/kernel.h"
#include "support/file_bytes.h"

namespace odatest {

// ---- fixtures: annotated text files under tests/fixtures/oda/ ----
//
// "record TEXT" is a 128-byte text header record; otherwise hex bytes, XX*N for N copies, ".." for
// a byte that is not compared (tile data), "text" for ASCII bytes, and # comments.
struct Fixture {
    // Runs parallel to compared: each byte added here gets one flag there, so index i means the
    // same file offset in both and the sizes stay equal.
    std::vector<uint8_t> bytes;
    std::vector<bool> compared;
};

// Splits the token at '*': "00*4" gives value "00" and count 4, while a token without a star is
// taken whole and counts once. "..*37" adds 37 zero placeholders flagged as not compared, so they
// still take up room and keep later offsets right. A value that does not start as a number makes
// std::stoul throw.
inline void appendFixtureToken(Fixture* fixture, const std::string& token) {
    size_t star = token.find('*');
    std::string value = token.substr(0, star);
    // The count is decimal although the value is hex: "20*10" is ten bytes of 0x20, not sixteen.
    size_t count = star == std::string::npos ? 1 : std::stoul(token.substr(star + 1));
    bool wildcard = value == "..";
    uint8_t byte = wildcard ? 0 : static_cast<uint8_t>(std::stoul(value, nullptr, 16));
    for (size_t i = 0; i < count; i++) {
        fixture->bytes.push_back(byte);
        fixture->compared.push_back(!wildcard);
    }
}

// A file that can't be opened records a test failure but still returns, with an empty fixture.
// EXPECT is used because gtest's ASSERT macros only work in functions returning void.
inline Fixture loadFixture(const std::string& name) {
    Fixture fixture;
    std::ifstream in(calstest::fixturePath("oda/" + name));
    EXPECT_TRUE(in.good()) << "missing fixture " << name;
    std::string line;
    while (std::getline(in, line)) {
        // Comments go first, before records and quotes are recognised, so a # ends the line even
        // inside record text or a quoted string.
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        if (line.rfind("record", 0) == 0) {
            // Seven characters are "record" and the one space after it; further leading spaces
            // belong to the text. A bare "record" gives a blank record.
            std::string text = line.size() > 7 ? line.substr(7) : "";
            while (!text.empty() && text.back() == ' ') text.pop_back();
            // Starting from spaces gives the padding. The text left after trimming may be at most
            // 128 characters, the size of the buffer it is copied into.
            std::vector<uint8_t> record(128, ' ');
            std::memcpy(record.data(), text.data(), text.size());
            for (uint8_t b : record) {
                fixture.bytes.push_back(b);
                fixture.compared.push_back(true);
            }
            continue;
        }
        size_t at = 0;
        while (at < line.size()) {
            // Skipping '\r' lets a fixture with CRLF line ends parse the same way.
            if (line[at] == ' ' || line[at] == '\t' || line[at] == '\r') {
                at++;
            } else if (line[at] == '"') {
                // Everything up to the next quote is taken as it stands, spaces included; there is
                // no escape for a quote inside the text.
                size_t close = line.find('"', at + 1);
                for (size_t i = at + 1; i < close; i++) {
                    fixture.bytes.push_back(static_cast<uint8_t>(line[i]));
                    fixture.compared.push_back(true);
                }
                at = close + 1;
            } else {
                // Only white space ends a token, so a quoted text must be set apart from a hex
                // token in front of it.
                size_t end = line.find_first_of(" \t\r", at);
                if (end == std::string::npos) end = line.size();
                appendFixtureToken(&fixture, line.substr(at, end - at));
                at = end;
            }
        }
    }
    return fixture;
}

// The first offset at which actual differs from the fixture's compared bytes, or -1.
inline int64_t firstMismatch(const Fixture& fixture, const std::vector<uint8_t>& actual, size_t fixtureStart = 0) {
    // fixtureStart skips the front of the fixture, for example 2048 to compare a document without
    // its text header. It must not exceed the fixture's size, and the returned offset counts from
    // the start of actual.
    size_t expectedSize = fixture.bytes.size() - fixtureStart;
    for (size_t i = 0; i < expectedSize && i < actual.size(); i++)
        if (fixture.compared[fixtureStart + i] && fixture.bytes[fixtureStart + i] != actual[i])
            return static_cast<int64_t>(i);
    // With no differing byte in the shared part, the mismatch is where the shorter one ends: 90
    // matching bytes against 100 expected return 90.
    if (actual.size() != expectedSize) return static_cast<int64_t>(std::min(actual.size(), expectedSize));
    return -1;
}

// ---- small BER documents built by hand ----

enum class Form { Short, Long81, Long82, Long83, Long84, Indefinite };

// Writes the low count bytes, highest first: 0x1E0 with count 2 gives 01 E0. Higher bytes are
// dropped silently, and count may be at most 4.
inline void appendBigEndian(std::vector<uint8_t>* out, uint32_t value, uint32_t count) {
    for (uint32_t i = count; i > 0; i--) out->push_back(static_cast<uint8_t>(value >> (8 * (i - 1))));
}

// Does not check that the length fits its form: Short carries up to 127, Long81 up to 255.
// Indefinite ignores the length, and the caller must add the closing 00 00 after the contents.
inline void appendLength(std::vector<uint8_t>* out, Form form, uint32_t length) {
    switch (form) {
        case Form::Short: out->push_back(static_cast<uint8_t>(length)); break;
        case Form::Long81: out->push_back(0x81); appendBigEndian(out, length, 1); break;
        case Form::Long82: out->push_back(0x82); appendBigEndian(out, length, 2); break;
        case Form::Long83: out->push_back(0x83); appendBigEndian(out, length, 3); break;
        case Form::Long84: out->push_back(0x84); appendBigEndian(out, length, 4); break;
        case Form::Indefinite: out->push_back(0x80); break;
    }
}

// One tag byte plus what appendLength writes for the form. The two must stay in step, because
// buildDocument derives its reported offsets from this.
inline uint32_t headerSizeOf(Form form) {
    switch (form) {
        case Form::Short: return 2;
        case Form::Long81: return 3;
        case Form::Long82: return 4;
        case Form::Long83: return 5;
        case Form::Long84: return 6;
        case Form::Indefinite: return 2;
    }
    return 0;
}

// The two vectors must be distinct, since a vector can't insert a range of its own elements.
inline void append(std::vector<uint8_t>* out, const std::vector<uint8_t>& bytes) {
    out->insert(out->end(), bytes.begin(), bytes.end());
}

// tag, length in the given form, contents, and the end-of-contents marker of an indefinite form.
inline std::vector<uint8_t> element(uint8_t tag, Form form, const std::vector<uint8_t>& contents) {
    std::vector<uint8_t> out{tag};
    appendLength(&out, form, static_cast<uint32_t>(contents.size()));
    append(&out, contents);
    if (form == Form::Indefinite) append(&out, {0x00, 0x00});
    return out;
}

inline std::vector<uint8_t> bigEndian32(uint32_t value) {
    std::vector<uint8_t> out;
    appendBigEndian(&out, value, 4);
    return out;
}

// The two Wrong forms state a length three bytes, one entry, beyond the entries actually written.
enum class ListForm { Long84, Long81, Short, ShortWrong, LongWrong, Indefinite };

// Everything a test varies; the defaults make the document the writer lays out.
struct DocumentPlan {
    uint32_t tiles = 2;                              // tiles present in the document
    std::vector<uint8_t> profile;                    // empty: the writer's document profile
    std::vector<std::vector<uint8_t>> layoutObjects;  // empty: the writer's two
    // Needed as a separate flag because an empty layoutObjects already selects the default pair.
    bool noLayoutObjects = false;
    // The default portion holds 150 bytes, a 68-byte set element and an 82-byte tile sequence, so
    // it is too long for Short.
    Form portionForm = Form::Long84;
    Form setForm = Form::Long84;
    std::vector<uint8_t> sizeElements;               // empty: 80 04 W 81 04 H of width x height
    uint32_t width = 640;
    uint32_t height = 480;
    bool holderIndefinite = false;                   // A8 80, the landmark, 00 00
    ListForm listForm = ListForm::Long84;
    uint32_t markersAfterList = 0;                   // 00 00 pairs before the tile sequence
    uint8_t sequenceTag = 0x30;
    Form sequenceForm = Form::Long84;
    std::vector<Form> tileForms;                     // empty: 0x84 for every tile
    std::vector<uint32_t> tileSizes;                 // empty: 32 bytes each
    uint8_t tileTag = 0x04;
    // Changes only the stated length, while the tiles stay complete; it has no effect with an
    // Indefinite sequence.
    uint32_t sequenceLengthAdjust = 0;               // subtracted from the sequence's length
};

// Where the builder put things, counted from the document's first byte.
struct BuiltDocument {
    std::vector<uint8_t> bytes;
    // Offset of the first tile's tag, just past the sequence's own header.
    uint32_t sequenceContentStart = 0;
    // Each entry points at a tile's data, past its tag and length.
    std::vector<uint32_t> tileOffsets;  // from sequenceContentStart
    std::vector<uint32_t> tileSizes;
};

// Contents are zeros; the element takes 3 + 234 = 237 bytes, which fixes where everything after it
// lands.
inline std::vector<uint8_t> writerProfile() {
    std::vector<uint8_t> contents(234, 0x00);
    return element(0xA0, Form::Long81, contents);
}

// Fixed bytes, 15 and 41 long, that don't follow the plan's width and height.
inline std::vector<std::vector<uint8_t>> writerLayoutObjects() {
    return {{0xA2, 0x0D, 0x02, 0x01, 0x00, 0x31, 0x08, 0x41, 0x01, 0x31, 0xA0, 0x03, 0x12, 0x01, 0x30},
            {0xA2, 0x27, 0x02, 0x01, 0x02, 0x31, 0x22, 0x41, 0x03, 0x31, 0x20, 0x30, 0xA1, 0x03, 0x12, 0x01, 0x30,
             0xA4, 0x0C, 0x80, 0x04, 0x00, 0x00, 0x02, 0x80, 0x81, 0x04, 0x00, 0x00, 0x01, 0xE0, 0xA6, 0x08, 0xA1,
             0x06, 0x80, 0x01, 0x00, 0x81, 0x01, 0x03}};
}

// Each tile adds three bytes, so Short is enough for 42 tiles (126 bytes) and Long81 for 85 (255).
inline std::vector<uint8_t> tileTypeList(ListForm form, uint32_t tiles) {
    std::vector<uint8_t> entries;
    for (uint32_t i = 0; i < tiles; i++) append(&entries, {0x02, 0x01, 0x02});
    uint32_t length = static_cast<uint32_t>(entries.size());
    std::vector<uint8_t> out{0xA9};
    switch (form) {
        case ListForm::Long84: appendLength(&out, Form::Long84, length); break;
        case ListForm::Long81: appendLength(&out, Form::Long81, length); break;
        case ListForm::Short: appendLength(&out, Form::Short, length); break;
        // For two tiles this states 9 while 6 bytes follow.
        case ListForm::ShortWrong: appendLength(&out, Form::Short, length + 3); break;
        case ListForm::LongWrong: appendLength(&out, Form::Long84, length + 3); break;
        case ListForm::Indefinite: appendLength(&out, Form::Indefinite, 0); break;
    }
    append(&out, entries);
    if (form == ListForm::Indefinite) append(&out, {0x00, 0x00});
    return out;
}

// Works from the inside out, because every enclosing length needs the finished size of its
// contents: tiles, sequence, coding attributes, set, portion, then the whole document.
inline BuiltDocument buildDocument(const DocumentPlan& plan) {
    BuiltDocument built;
    std::vector<uint8_t> sequenceContents;
    for (uint32_t i = 0; i < plan.tiles; i++) {
        Form form = i < plan.tileForms.size() ? plan.tileForms[i] : Form::Long84;
        uint32_t size = i < plan.tileSizes.size() ? plan.tileSizes[i] : 32;
        // A different fill per tile tells neighbours apart; the cast wraps, so tile 64 is filled
        // with 0x00.
        std::vector<uint8_t> data(size, static_cast<uint8_t>(0xC0 + i));
        // Taken before the tile is appended, so the size so far is where its header starts. Two
        // default tiles get 6 and 38 + 6 = 44.
        built.tileOffsets.push_back(static_cast<uint32_t>(sequenceContents.size()) + headerSizeOf(form));
        built.tileSizes.push_back(size);
        append(&sequenceContents, element(plan.tileTag, form, data));
    }
    // Assembled by hand instead of through element() so that the stated length can differ from the
    // real one.
    std::vector<uint8_t> sequence{plan.sequenceTag};
    appendLength(&sequence, plan.sequenceForm,
                 static_cast<uint32_t>(sequenceContents.size()) - plan.sequenceLengthAdjust);
    // Must be read before the contents go in, while the vector holds only tag and length.
    uint32_t sequenceHeader = static_cast<uint32_t>(sequence.size());
    append(&sequence, sequenceContents);
    if (plan.sequenceForm == Form::Indefinite) append(&sequence, {0x00, 0x00});

    std::vector<uint8_t> sizes = plan.sizeElements;
    if (sizes.empty()) {
        sizes = {0x80, 0x04};
        append(&sizes, bigEndian32(plan.width));
        append(&sizes, {0x81, 0x04});
        append(&sizes, bigEndian32(plan.height));
    }
    std::vector<uint8_t> coding{0x82, 0x01, 0x01};
    append(&coding, sizes);
    append(&coding, {0x84, 0x02, 0x02, 0x00, 0x85, 0x02, 0x02, 0x00});
    append(&coding, element(0xA8, plan.holderIndefinite ? Form::Indefinite : Form::Short,
                            {0x80, 0x01, 0x00, 0x80, 0x01, 0x00}));
    append(&coding, tileTypeList(plan.listForm, plan.tiles));
    for (uint32_t i = 0; i < plan.markersAfterList; i++) append(&coding, {0x00, 0x00});
    std::vector<uint8_t> set{0x40, 0x05, 0x31, 0x20, 0x30, 0x20, 0x30, 0x86, 0x04, 0x58, 0x03, 0x07, 0x05};
    // This length is always in four-byte form, whatever forms the plan picks for the elements
    // around it.
    std::vector<uint8_t> codingElement{0xA2, 0x84};
    appendBigEndian(&codingElement, static_cast<uint32_t>(coding.size()), 4);
    append(&codingElement, coding);
    append(&set, codingElement);

    std::vector<uint8_t> portion = element(0x31, plan.setForm, set);
    // Includes the set's own header, and is taken before the sequence joins the portion.
    uint32_t setSize = static_cast<uint32_t>(portion.size());
    append(&portion, sequence);

    std::vector<uint8_t>& out = built.bytes;
    append(&out, plan.profile.empty() ? writerProfile() : plan.profile);
    if (!plan.noLayoutObjects) {
        std::vector<std::vector<uint8_t>> objects =
            plan.layoutObjects.empty() ? writerLayoutObjects() : plan.layoutObjects;
        for (const auto& object : objects) append(&out, object);
    }
    std::vector<uint8_t> portionElement = element(0xA3, plan.portionForm, portion);
    // Computed before the portion is appended, while out ends where the portion begins. By default
    // that is 237 + 56 = 293, plus 6 for the portion's header, 68 for the set and 6 for the
    // sequence's header: 373.
    built.sequenceContentStart = static_cast<uint32_t>(out.size()) + headerSizeOf(plan.portionForm) + setSize +
                                 sequenceHeader;
    append(&out, portionElement);
    return built;
}

// 2048 bytes of spaces, which the loader never reads, then the document.
inline std::vector<uint8_t> behindTextHeader(const std::vector<uint8_t>& document) {
    // Shifts every offset in BuiltDocument by 2048, so the default sequence contents start at 2421
    // in the file.
    std::vector<uint8_t> out(2048, ' ');
    append(&out, document);
    return out;
}

}  // namespace odatest
