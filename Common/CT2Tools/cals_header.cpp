// SPDX-License-Identifier: MIT
// cals_header.cpp - the 2048-byte CALS text header: writer, probe and its text routines.
//
// The header alone: what follows it (the untiled stream, the ODA document) is its format's own.
//
// The header is sixteen 128-byte records of ASCII text, each padded with spaces: eleven keyword
// records and five blank ones. Record layout as the writer lays it out (offset, text):
//
//      0  srcdocid: NONE
//    128  dstdocid: NONE
//    256  txtfilid: NONE
//    384  figid: NONE
//    512  srcgph: NONE
//    640  doccls: UNCLASS
//    768  rtype: 1                  (rtype: 2 for a Type 2 file)
//    896  rorient: PPP,LLL          pel path, line progression of the bitmap's view perspective
//   1024  rpelcnt: 0WWWWW,0HHHHH    width and height, six digits each
//   1152  rdensty: DDDD             density code from the bitmap's resolution
//   1280  notes: NONE
//   1408  five records of 128 spaces, up to 2048
//
// The probe reads records 1 to 11 only; the keywords may stand in any of them.
#include "Common/CT2Tools/cals_header.h"

#include <cstdio>
#include <cstring>

#include "Common/CT2Tools/orientation.h"
#include "Common/file_writes.h"
#include "host/kernel.h"

namespace {

constexpr char kSpace = ' ';

// ---- writer ----

// Records 1 to 6: the document identification, always the same texts.
constexpr const char* kIdentificationRecords[] = {
    "srcdocid: NONE", "dstdocid: NONE", "txtfilid: NONE", "figid: NONE", "srcgph: NONE", "doccls: UNCLASS",
};
constexpr const char* kRasterTypeType1 = "rtype: 1";
constexpr const char* kRasterTypeType2 = "rtype: 2";
constexpr const char* kNotesRecord = "notes: NONE";
constexpr uint32_t kBlankRecordCount = 5;  // records 12 to 16

// Each rpelcnt number is six digits: a leading digit, then five more.
constexpr int32_t kMaxPelCount = 999999;
constexpr int32_t kFiveDigitLimit = 100000;
constexpr uint32_t kPelCountDigits = 6;

// The first row whose upper bound holds the resolution names its step.
constexpr CalsDensityStep kDensitySteps[] = {
    {220, "0200", 6}, {270, "0240", 5}, {350, "0300", 4}, {500, "0400", 3}, {900, "0600", 2}, {INT32_MAX, "1200", 1},
};

// A record of spaces with text copied to its start; no terminating zero.
void buildRecord(char record[CALS_RECORD_SIZE], const char* text, uint32_t length) {
    kernMemSet(record, kSpace, CALS_RECORD_SIZE);
    if (length > CALS_RECORD_SIZE) length = CALS_RECORD_SIZE;
    kernMemCopy(record, text, length);
}

int32_t writeRecord(int64_t handle, const char record[CALS_RECORD_SIZE]) {
    return writeAll(handle, record, CALS_RECORD_SIZE);
}

int32_t writeTextRecord(int64_t handle, const char* text) {
    char record[CALS_RECORD_SIZE];
    buildRecord(record, text, static_cast<uint32_t>(std::strlen(text)));
    return writeRecord(handle, record);
}

// A width or height that the six digits of its rpelcnt field can hold.
bool fitsPelCount(int32_t value) { return value >= 0 && value <= kMaxPelCount; }

// Six digits: the hundred-thousands digit (0 for every value of five digits), then five more.
void formatPelCount(int32_t value, char* destination) {
    destination[0] = static_cast<char>('0' + value / kFiveDigitLimit);
    calsFormatFiveDigits(value % kFiveDigitLimit, destination + 1);
}

int32_t writeOrientationRecord(int64_t handle, int32_t pelPath, int32_t lineProgression) {
    char text[CALS_RECORD_SIZE + 1];
    int length = std::snprintf(text, sizeof text, "rorient: %03d,%03d", pelPath, lineProgression);
    if (length < 0) return FLT_ERR_INVALID_PARAMETER;
    char record[CALS_RECORD_SIZE];
    buildRecord(record, text, static_cast<uint32_t>(length));
    return writeRecord(handle, record);
}

int32_t writePelCountRecord(int64_t handle, int32_t width, int32_t height) {
    static constexpr char kPrefix[] = "rpelcnt: ";
    constexpr uint32_t kPrefixLength = sizeof kPrefix - 1;
    char text[kPrefixLength + 2 * kPelCountDigits + 1];
    kernMemCopy(text, kPrefix, kPrefixLength);
    formatPelCount(width, text + kPrefixLength);
    text[kPrefixLength + kPelCountDigits] = ',';
    formatPelCount(height, text + kPrefixLength + kPelCountDigits + 1);
    char record[CALS_RECORD_SIZE];
    buildRecord(record, text, sizeof text);
    return writeRecord(handle, record);
}

int32_t writeDensityRecord(int64_t handle, int32_t resolution) {
    char text[CALS_RECORD_SIZE + 1];
    int length = std::snprintf(text, sizeof text, "rdensty: %s", calsDensityCode(resolution));
    if (length < 0) return FLT_ERR_INVALID_PARAMETER;
    char record[CALS_RECORD_SIZE];
    buildRecord(record, text, static_cast<uint32_t>(length));
    return writeRecord(handle, record);
}

int32_t writeBlankRecords(int64_t handle) {
    char record[CALS_RECORD_SIZE];
    buildRecord(record, "", 0);
    for (uint32_t i = 0; i < kBlankRecordCount; i++) {
        int32_t result = writeRecord(handle, record);
        if (result != FLT_SUCCESS) return result;
    }
    return FLT_SUCCESS;
}

// Records 1 to 7.
int32_t writeIdentificationRecords(int64_t handle, int32_t mode) {
    for (const char* text : kIdentificationRecords) {
        int32_t result = writeTextRecord(handle, text);
        if (result != FLT_SUCCESS) return result;
    }
    return writeTextRecord(handle, mode == CALS_KIND_TYPE1 ? kRasterTypeType1 : kRasterTypeType2);
}

// Records 8 to 16, which describe the bitmap.
int32_t writeRasterRecords(int64_t handle, const BitmapDesc* bitmap) {
    int32_t lineProgression = 0;
    int32_t pelPath = 0;
    int32_t result = calsPerspectiveToRorient(bitmap->viewPerspective, &lineProgression, &pelPath);
    if (result != FLT_SUCCESS) return result;
    result = writeOrientationRecord(handle, pelPath, lineProgression);
    if (result != FLT_SUCCESS) return result;
    result = writePelCountRecord(handle, bitmap->width, bitmap->height);
    if (result != FLT_SUCCESS) return result;
    result = writeDensityRecord(handle, bitmap->xResolution);
    if (result != FLT_SUCCESS) return result;
    result = writeTextRecord(handle, kNotesRecord);
    if (result != FLT_SUCCESS) return result;
    return writeBlankRecords(handle);
}

// ---- probe ----

constexpr uint32_t kProbedRecordCount = 11;
// An unknown first word in these records means the file is no CALS file; later it is skipped.
constexpr uint32_t kLastRecordThatMustBeKnown = 9;

enum class Keyword {
    SourceDocumentId,
    DestinationDocumentId,
    TextFileId,
    FigureId,
    SourceGraphics,
    DocumentClass,
    RasterType,
    RasterOrientation,
    PelCount,
    Density,
    Notes,
    Ignored,
};

struct KeywordEntry {
    const char* text;
    Keyword keyword;
};

// Every first word the probe knows. Matching is exact and case-sensitive.
constexpr KeywordEntry kKeywords[] = {
    {"srcdocid", Keyword::SourceDocumentId},
    {"dstdocid", Keyword::DestinationDocumentId},
    {"txtfilid", Keyword::TextFileId},
    {"figid", Keyword::FigureId},
    {"srcgph", Keyword::SourceGraphics},
    {"doccls", Keyword::DocumentClass},
    {"rtype", Keyword::RasterType},
    {"rorient", Keyword::RasterOrientation},
    {"rpelcnt", Keyword::PelCount},
    {"rdensty", Keyword::Density},
    {"notes", Keyword::Notes},
    // Alternates that other writers use.
    {"srcgrph", Keyword::SourceGraphics},
    {"dtype", Keyword::RasterType},
    {"rdensity", Keyword::Density},
    {"docls", Keyword::DocumentClass},  // GraphicsMagick's sixth record
    // Records skipped wherever they stand.
    {"specversion", Keyword::Ignored},
    {"moduleid", Keyword::Ignored},
    {"txtdocid", Keyword::Ignored},
    {"didid", Keyword::Ignored},
    {"dstdocis", Keyword::Ignored},
    {"txtfileid", Keyword::Ignored},
    {"scrgph", Keyword::Ignored},
};

const KeywordEntry* findKeyword(const char* token) {
    for (const KeywordEntry& entry : kKeywords)
        if (std::strcmp(entry.text, token) == 0) return &entry;
    return nullptr;
}

// Space, comma, colon, semicolon, tab and line feed separate tokens; a carriage return does not.
bool isDelimiter(char c) { return c == ' ' || c == ',' || c == ':' || c == ';' || c == '\t' || c == '\n'; }

// The tokens of one record. Its text ends at the record's end or at a zero byte, whichever comes
// first, so no token reaches beyond the record.
struct RecordTokens {
    const char* bytes;
    uint32_t length;
    uint32_t position;
};

RecordTokens recordTokens(const char record[CALS_RECORD_SIZE]) {
    uint32_t length = 0;
    while (length < CALS_RECORD_SIZE && record[length] != 0) length++;
    return RecordTokens{record, length, 0};
}

// Copies the next token, zero-terminated, into token; false when the record holds no more.
bool nextToken(RecordTokens* tokens, char token[CALS_RECORD_SIZE + 1]) {
    while (tokens->position < tokens->length && isDelimiter(tokens->bytes[tokens->position])) tokens->position++;
    if (tokens->position == tokens->length) return false;
    uint32_t length = 0;
    while (tokens->position < tokens->length && !isDelimiter(tokens->bytes[tokens->position]))
        token[length++] = tokens->bytes[tokens->position++];
    token[length] = 0;
    return true;
}

// The next token as a number; a record that ends before it lacks a value it needs.
int32_t nextValue(RecordTokens* tokens, int32_t* value) {
    char token[CALS_RECORD_SIZE + 1];
    if (!nextToken(tokens, token)) return FLT_ERR_FILE_READ;
    *value = calsParseNumber(token);
    return FLT_SUCCESS;
}

int32_t readRasterType(RecordTokens* tokens, int32_t* kind) {
    int32_t value = 0;
    int32_t result = nextValue(tokens, &value);
    if (result != FLT_SUCCESS) return result;
    if (value == 1) {
        *kind = CALS_KIND_TYPE1;
    } else if (value == 2) {
        *kind = CALS_KIND_TYPE2;
    } else {
        return FLT_ERR_FILE_FORMAT;
    }
    return FLT_SUCCESS;
}

int32_t readOrientation(RecordTokens* tokens, FaxHeader* faxHeader) {
    int32_t pelPath = 0;
    int32_t lineProgression = 0;
    int32_t result = nextValue(tokens, &pelPath);
    if (result != FLT_SUCCESS) return result;
    result = nextValue(tokens, &lineProgression);
    if (result != FLT_SUCCESS) return result;
    uint32_t flags = faxHeader->orientationFlags;
    calsRorientToFlags(lineProgression, pelPath, &flags);
    faxHeader->orientationFlags = flags;
    return FLT_SUCCESS;
}

// The width stays stored when the height is missing.
int32_t readPelCount(RecordTokens* tokens, FaxHeader* faxHeader) {
    int32_t width = 0;
    int32_t result = nextValue(tokens, &width);
    if (result != FLT_SUCCESS) return result;
    faxHeader->width = width;
    int32_t height = 0;
    result = nextValue(tokens, &height);
    if (result != FLT_SUCCESS) return result;
    faxHeader->height = height;
    return FLT_SUCCESS;
}

int32_t readDensity(RecordTokens* tokens, FaxHeader* faxHeader) {
    int32_t density = 0;
    int32_t result = nextValue(tokens, &density);
    if (result != FLT_SUCCESS) return result;
    // A density that is no number (-1) is not stored: it would read as 4294967295 dots per inch.
    if (density < 0) return FLT_SUCCESS;
    faxHeader->xResolution = static_cast<uint32_t>(density);
    faxHeader->yResolution = static_cast<uint32_t>(density);
    return FLT_SUCCESS;
}

// Acts on one known keyword with the values that follow it in its record.
int32_t readKeywordValues(Keyword keyword, RecordTokens* tokens, FaxHeader* faxHeader, int32_t* kind,
                          bool* notesSeen) {
    switch (keyword) {
    case Keyword::RasterType:
        return readRasterType(tokens, kind);
    case Keyword::RasterOrientation:
        return readOrientation(tokens, faxHeader);
    case Keyword::PelCount:
        return readPelCount(tokens, faxHeader);
    case Keyword::Density:
        return readDensity(tokens, faxHeader);
    case Keyword::Notes:
        *notesSeen = true;
        return FLT_SUCCESS;
    default:
        // Document identification and ignored records: their values mean nothing to the reader.
        return FLT_SUCCESS;
    }
}

// The record's text from the tokenizer's position to its last byte that is no delimiter.
void copyValueText(const RecordTokens& tokens, CalsRecordValue* value) {
    uint32_t start = tokens.position;
    while (start < tokens.length && isDelimiter(tokens.bytes[start])) start++;
    uint32_t end = tokens.length;
    while (end > start && isDelimiter(tokens.bytes[end - 1])) end--;
    kernMemCopy(value->text, tokens.bytes + start, end - start);
    value->text[end - start] = 0;
}

void readRecordValue(RecordTokens tokens, CalsRecordValue* value) {
    value->found = true;
    copyValueText(tokens, value);
    char token[CALS_RECORD_SIZE + 1];
    while (nextToken(&tokens, token)) {
        if (value->tokenCount < 2) value->numbers[value->tokenCount] = calsParseNumber(token);
        value->tokenCount++;
    }
}

}  // namespace

void calsClearProbedHeader(FaxHeader* faxHeader) {
    kernMemSet(faxHeader, 0, sizeof *faxHeader);
    faxHeader->codecFormat = FMT_CALS_TYPE1;
    faxHeader->bitsPerPixel = 1;
    faxHeader->orientationFlags = 0;
}

// Records 1 to 11 from offset 0. A header without rtype is taken as Type 1, as other readers do.
int32_t calsProbeTextHeader(int64_t handle, FaxHeader* faxHeader, int32_t* kind) {
    if (kernSeek(handle, 0, KERN_SEEK_SET) != 0) return FLT_ERR_FILE_READ;
    *kind = CALS_KIND_TYPE1;
    bool notesSeen = false;
    for (uint32_t recordNumber = 1; recordNumber <= kProbedRecordCount; recordNumber++) {
        char record[CALS_RECORD_SIZE];
        if (kernRead(handle, record, CALS_RECORD_SIZE) != CALS_RECORD_SIZE) return FLT_ERR_FILE_READ;
        RecordTokens tokens = recordTokens(record);
        char token[CALS_RECORD_SIZE + 1];
        if (!nextToken(&tokens, token)) {
            if (notesSeen) continue;
            return FLT_ERR_FILE_READ;
        }
        const KeywordEntry* entry = findKeyword(token);
        if (!entry) {
            if (recordNumber <= kLastRecordThatMustBeKnown) return FLT_ERR_FILE_FORMAT;
            continue;
        }
        int32_t result = readKeywordValues(entry->keyword, &tokens, faxHeader, kind, &notesSeen);
        if (result != FLT_SUCCESS) return result;
    }
    return FLT_SUCCESS;
}

int32_t calsReadRecord(int64_t handle, const char* keyword, CalsRecordValue* value) {
    kernMemSet(value, 0, sizeof *value);
    value->numbers[0] = -1;
    value->numbers[1] = -1;
    const KeywordEntry* wanted = findKeyword(keyword);
    if (!wanted || wanted->keyword == Keyword::Ignored) return FLT_ERR_INVALID_PARAMETER;
    if (kernSeek(handle, 0, KERN_SEEK_SET) != 0) return FLT_ERR_FILE_READ;
    for (uint32_t recordNumber = 1; recordNumber <= kProbedRecordCount; recordNumber++) {
        char record[CALS_RECORD_SIZE];
        if (kernRead(handle, record, CALS_RECORD_SIZE) != CALS_RECORD_SIZE) return FLT_ERR_FILE_READ;
        RecordTokens tokens = recordTokens(record);
        char token[CALS_RECORD_SIZE + 1];
        if (!nextToken(&tokens, token)) continue;
        const KeywordEntry* entry = findKeyword(token);
        if (!entry || entry->keyword != wanted->keyword) continue;
        readRecordValue(tokens, value);
        return FLT_SUCCESS;
    }
    return FLT_SUCCESS;
}

const CalsDensityStep* calsDensityStep(int32_t resolution) {
    for (const CalsDensityStep& step : kDensitySteps)
        if (resolution <= step.upTo) return &step;
    return &kDensitySteps[sizeof kDensitySteps / sizeof kDensitySteps[0] - 1];
}

const char* calsDensityCode(int32_t resolution) { return calsDensityStep(resolution)->rdensty; }

int32_t calsFormatFiveDigits(int32_t value, char* destination) {
    static constexpr int32_t kDivisors[] = {10000, 1000, 100, 10, 1};
    int32_t written = 0;
    for (int32_t divisor : kDivisors) {
        int32_t digit = value / divisor;
        destination[written++] = static_cast<char>('0' + digit);
        value -= digit * divisor;
    }
    return written;
}

int32_t calsParseNumber(const char* token) {
    int32_t value = 0;
    for (const char* c = token; *c != 0; c++) {
        if (*c == '[' || *c == ']') continue;
        if (*c < '0' || *c > '9') return -1;
        int32_t digit = *c - '0';
        // More digits than 32 bits hold make the number as malformed as any other bad character.
        if (value > (INT32_MAX - digit) / 10) return -1;
        value = value * 10 + digit;
    }
    return value;
}

int32_t calsWriteTextHeader(int64_t handle, const BitmapDesc* bitmap, int32_t mode) {
    if (mode != CALS_KIND_TYPE1 && mode != CALS_KIND_TYPE2) return FLT_ERR_INVALID_PARAMETER;
    // Refused before the first byte: the rpelcnt record has no text for such a size.
    if (!fitsPelCount(bitmap->width) || !fitsPelCount(bitmap->height)) return FLT_ERR_INVALID_PARAMETER;
    int32_t result = writeIdentificationRecords(handle, mode);
    if (result != FLT_SUCCESS) return result;
    return writeRasterRecords(handle, bitmap);
}
