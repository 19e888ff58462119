// SPDX-License-Identifier: MIT
// run_deflate.cpp - the run-length deflate coder: the bytes cut into literals and runs, each
// block's Huffman codes made from its own counts and limited to deflate's code lengths, and the
// bits written least significant first as the format has them.
#include "tools/formats/png/run_deflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <queue>
#include <utility>

namespace calstool::raster {

namespace {

// ---------------------------------------------------------------------------------------------
// The format's numbers.

constexpr uint32_t kMinMatch = 3;
constexpr uint32_t kMaxMatch = 258;
constexpr int kLiteralLengthCodes = 286;  // 0-255 literals, 256 the block's end, 257-285 lengths
constexpr int kEndOfBlock = 256;
constexpr int kDistanceCodes = 2;  // distance 1 is code 0; code 1 makes the code complete
constexpr int kCodeLengthCodes = 19;
constexpr int kMaxCodeBits = 15;
constexpr int kMaxCodeLengthBits = 7;
constexpr uint32_t kBlockStored = 0;
constexpr uint32_t kBlockDynamic = 2;
constexpr size_t kMaxStoredBytes = 65535;
// Code length symbols: 16 repeats the length before it 3-6 times, 17 and 18 repeat a zero
// 3-10 and 11-138 times.
constexpr int kRepeatPrevious = 16;
constexpr int kRepeatZeroShort = 17;
constexpr int kRepeatZeroLong = 18;
// The order in which the block header gives the code length code's own lengths.
constexpr std::array<uint8_t, kCodeLengthCodes> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                    11, 4,  12, 3, 13, 2, 14, 1, 15};

// Symbols a block holds at most: about what zlib's default memory level holds, so that the codes
// follow the rows' statistics as closely.
constexpr size_t kBlockTokens = 16384;

// A match length's code (257-285), its extra bits and their value.
struct LengthCode {
    uint16_t symbol;
    uint8_t extraBits;
    uint16_t extra;
};

constexpr std::array<LengthCode, kMaxMatch + 1> makeLengthCodes() {
    constexpr uint16_t base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    constexpr uint8_t extraBits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    std::array<LengthCode, kMaxMatch + 1> codes{};
    for (uint32_t length = kMinMatch; length <= kMaxMatch; length++) {
        int code = 28;
        while (base[code] > length) code--;
        codes[length] = {static_cast<uint16_t>(257 + code), extraBits[code],
                         static_cast<uint16_t>(length - base[code])};
    }
    return codes;
}

constexpr std::array<LengthCode, kMaxMatch + 1> kLengthCodes = makeLengthCodes();

// ---------------------------------------------------------------------------------------------
// Tokens: a literal byte (below 256), or a run of the byte before it, 256 + its length.

constexpr uint16_t kMatchToken = 256;

// The bytes from the start of p, at most available, that equal value: eight at a time.
size_t runLength(const uint8_t* p, size_t available, uint8_t value) {
    size_t n = 0;
    if constexpr (std::endian::native == std::endian::little) {
        const uint64_t pattern = 0x0101010101010101ull * value;
        while (n + 8 <= available) {
            uint64_t word;
            std::memcpy(&word, p + n, sizeof word);
            word ^= pattern;
            if (word) return n + static_cast<size_t>(std::countr_zero(word) >> 3);
            n += 8;
        }
    }
    while (n < available && p[n] == value) n++;
    return n;
}

// ---------------------------------------------------------------------------------------------
// Huffman codes.

struct Code {
    uint16_t bits;   // reversed, to be written least significant bit first
    uint8_t length;  // 0: the symbol is not used
};

// Code lengths for the counts, none above maxBits: the Huffman tree's depths, and where a depth is
// above maxBits the lengths redistributed so that they still make a complete code, the most
// frequent symbols keeping the shortest. A single used symbol gets a partner, for a code of one
// symbol is not complete and the code length code must be.
void codeLengths(const uint32_t* counts, int symbols, int maxBits, uint8_t* lengths) {
    std::fill(lengths, lengths + symbols, uint8_t{0});
    std::vector<std::pair<uint32_t, int>> used;  // (count, symbol)
    for (int s = 0; s < symbols; s++)
        if (counts[s]) used.push_back({counts[s], s});
    if (used.empty()) return;
    if (used.size() == 1) {
        int partner = used[0].second == 0 ? 1 : 0;
        lengths[used[0].second] = 1;
        lengths[partner] = 1;
        return;
    }
    // The tree: leaves 0 to n-1, inner nodes after them, each node's parent.
    size_t n = used.size();
    std::vector<int> parent(2 * n - 1, -1);
    using Node = std::pair<uint64_t, int>;  // (weight, node); the lowest first, ties by node
    std::priority_queue<Node, std::vector<Node>, std::greater<Node>> queue;
    for (size_t i = 0; i < n; i++) queue.push({used[i].first, static_cast<int>(i)});
    int next = static_cast<int>(n);
    while (queue.size() > 1) {
        Node a = queue.top();
        queue.pop();
        Node b = queue.top();
        queue.pop();
        parent[static_cast<size_t>(a.second)] = next;
        parent[static_cast<size_t>(b.second)] = next;
        queue.push({a.first + b.first, next++});
    }
    // Depths, the root's children at 1; inner nodes come after their children.
    std::vector<int> depth(2 * n - 1, 0);
    for (int node = next - 2; node >= 0; node--)
        depth[static_cast<size_t>(node)] = depth[static_cast<size_t>(parent[static_cast<size_t>(node)])] + 1;
    std::array<uint32_t, 64> perLength{};
    for (size_t i = 0; i < n; i++) perLength[static_cast<size_t>(std::min(depth[i], maxBits))]++;
    // Clamping made the code over-full by total - 2^maxBits: each step takes a code off the
    // longest length and splits a shorter one in two, one unit less each time.
    uint32_t total = 0;
    for (int length = 1; length <= maxBits; length++)
        total += perLength[static_cast<size_t>(length)] << (maxBits - length);
    while (total != (1u << maxBits)) {
        perLength[static_cast<size_t>(maxBits)]--;
        for (int length = maxBits - 1; length > 0; length--) {
            if (perLength[static_cast<size_t>(length)]) {
                perLength[static_cast<size_t>(length)]--;
                perLength[static_cast<size_t>(length) + 1] += 2;
                break;
            }
        }
        total--;
    }
    // The most frequent symbols take the shortest lengths.
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; i++) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return used[a].first > used[b].first; });
    size_t at = 0;
    for (int length = 1; length <= maxBits; length++)
        for (uint32_t k = 0; k < perLength[static_cast<size_t>(length)]; k++)
            lengths[used[order[at++]].second] = static_cast<uint8_t>(length);
}

uint16_t reverseBits(uint32_t value, int length) {
    uint32_t reversed = 0;
    for (int i = 0; i < length; i++) reversed |= ((value >> i) & 1u) << (length - 1 - i);
    return static_cast<uint16_t>(reversed);
}

// The canonical codes of the lengths, as the inflater rebuilds them.
void canonicalCodes(const uint8_t* lengths, int symbols, Code* codes) {
    std::array<uint32_t, kMaxCodeBits + 2> perLength{};
    for (int s = 0; s < symbols; s++) perLength[lengths[s]]++;
    perLength[0] = 0;
    std::array<uint32_t, kMaxCodeBits + 2> next{};
    uint32_t code = 0;
    for (int length = 1; length <= kMaxCodeBits; length++) {
        code = (code + perLength[static_cast<size_t>(length) - 1]) << 1;
        next[static_cast<size_t>(length)] = code;
    }
    for (int s = 0; s < symbols; s++) {
        int length = lengths[s];
        codes[s].length = static_cast<uint8_t>(length);
        codes[s].bits = length ? reverseBits(next[static_cast<size_t>(length)]++, length) : 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Bits.

struct BitWriter {
    uint8_t* at;
    uint64_t bits = 0;
    int count = 0;  // below 32 between calls
};

inline void storeLittleEndian32(uint8_t* at, uint32_t value) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(at, &value, sizeof value);
    } else {
        at[0] = static_cast<uint8_t>(value);
        at[1] = static_cast<uint8_t>(value >> 8);
        at[2] = static_cast<uint8_t>(value >> 16);
        at[3] = static_cast<uint8_t>(value >> 24);
    }
}

inline void putBits(BitWriter* writer, uint32_t value, int length) {
    writer->bits |= uint64_t{value} << writer->count;
    writer->count += length;
    if (writer->count >= 32) {
        storeLittleEndian32(writer->at, static_cast<uint32_t>(writer->bits));
        writer->at += 4;
        writer->bits >>= 32;
        writer->count -= 32;
    }
}

inline void putCode(BitWriter* writer, const Code& code) { putBits(writer, code.bits, code.length); }

// Writes the bits that are left, the last byte padded with zeros.
void alignToByte(BitWriter* writer) {
    while (writer->count > 0) {
        *writer->at++ = static_cast<uint8_t>(writer->bits);
        writer->bits >>= 8;
        writer->count = std::max(0, writer->count - 8);
    }
    writer->bits = 0;
}

// ---------------------------------------------------------------------------------------------
// A block's header: the code lengths of both codes, run-length coded with symbols 16 to 18, in
// the code length code.

struct LengthSymbol {
    uint8_t symbol;
    uint8_t extra;
};

void codeLengthSymbols(const uint8_t* lengths, int count, std::vector<LengthSymbol>* out) {
    int i = 0;
    while (i < count) {
        uint8_t value = lengths[i];
        int run = 1;
        while (i + run < count && lengths[i + run] == value) run++;
        i += run;
        if (value == 0) {
            while (run >= 11) {
                int part = std::min(run, 138);
                out->push_back({kRepeatZeroLong, static_cast<uint8_t>(part - 11)});
                run -= part;
            }
            if (run >= 3) {
                out->push_back({kRepeatZeroShort, static_cast<uint8_t>(run - 3)});
                run = 0;
            }
        } else {
            out->push_back({value, 0});
            run--;
            while (run >= 3) {
                int part = std::min(run, 6);
                out->push_back({kRepeatPrevious, static_cast<uint8_t>(part - 3)});
                run -= part;
            }
        }
        for (; run > 0; run--) out->push_back({value, 0});
    }
}

int extraBitsOf(uint8_t lengthSymbol) {
    return lengthSymbol == kRepeatPrevious    ? 2
           : lengthSymbol == kRepeatZeroShort ? 3
           : lengthSymbol == kRepeatZeroLong  ? 7
                                              : 0;
}

// One block's codes and what its header holds.
struct BlockCodes {
    std::array<uint8_t, kLiteralLengthCodes + kDistanceCodes> lengths{};  // both codes, one after the other
    std::array<Code, kLiteralLengthCodes> literals{};
    std::array<Code, kDistanceCodes> distances{};
    int literalCount = 257;  // HLIT + 257
    std::vector<LengthSymbol> header;
    std::array<Code, kCodeLengthCodes> headerCodes{};
    int headerCodeCount = 4;  // HCLEN + 4
    uint64_t bits = 0;        // the block's size, header and end code included
};

void planBlock(const std::array<uint32_t, kLiteralLengthCodes>& counts, BlockCodes* block) {
    uint8_t* literalLengths = block->lengths.data();
    codeLengths(counts.data(), kLiteralLengthCodes, kMaxCodeBits, literalLengths);
    canonicalCodes(literalLengths, kLiteralLengthCodes, block->literals.data());
    int used = kLiteralLengthCodes;
    while (used > 257 && literalLengths[used - 1] == 0) used--;
    block->literalCount = used;
    // Distance 1, code 0, is the only distance: two codes of one bit make a complete code.
    uint8_t distanceLengths[kDistanceCodes] = {1, 1};
    canonicalCodes(distanceLengths, kDistanceCodes, block->distances.data());
    std::memcpy(block->lengths.data() + used, distanceLengths, kDistanceCodes);

    block->header.clear();
    codeLengthSymbols(block->lengths.data(), used + kDistanceCodes, &block->header);
    std::array<uint32_t, kCodeLengthCodes> headerCounts{};
    for (const LengthSymbol& symbol : block->header) headerCounts[symbol.symbol]++;
    uint8_t headerLengths[kCodeLengthCodes];
    codeLengths(headerCounts.data(), kCodeLengthCodes, kMaxCodeLengthBits, headerLengths);
    canonicalCodes(headerLengths, kCodeLengthCodes, block->headerCodes.data());
    int lengthCodes = kCodeLengthCodes;
    while (lengthCodes > 4 && headerLengths[kCodeLengthOrder[static_cast<size_t>(lengthCodes) - 1]] == 0) lengthCodes--;
    block->headerCodeCount = lengthCodes;

    uint64_t bits = 3 + 5 + 5 + 4 + 3 * static_cast<uint64_t>(lengthCodes);
    for (const LengthSymbol& symbol : block->header)
        bits += block->headerCodes[symbol.symbol].length + static_cast<uint64_t>(extraBitsOf(symbol.symbol));
    for (int s = 0; s < kLiteralLengthCodes; s++) {
        if (!counts[static_cast<size_t>(s)]) continue;
        bits += uint64_t{block->literals[static_cast<size_t>(s)].length} * counts[static_cast<size_t>(s)];
    }
    block->bits = bits;
}

// ---------------------------------------------------------------------------------------------
// The coder.

// A token's bits as the block writes them: a literal's code, or a match's length code, its
// extra bits and the distance code, at most 15 + 5 + 1 bits, in one.
struct TokenBits {
    uint32_t bits;
    uint32_t length;
};

constexpr size_t kTokenValues = kMatchToken + kMaxMatch + 1;

struct Coder {
    // kBlockTokens of them, written before they are read: not zeroed for each band.
    std::unique_ptr<uint16_t[]> tokens;
    size_t tokenCount = 0;
    std::array<uint32_t, kLiteralLengthCodes> counts{};
    uint64_t extraBits = 0;  // the match lengths' extra bits in the block
    uint64_t matches = 0;
    BlockCodes block;
    std::array<TokenBits, kTokenValues> tokenBits{};
};

// Every token's bits under the block's codes.
void makeTokenBits(Coder* coder) {
    const BlockCodes& block = coder->block;
    for (int literal = 0; literal < kEndOfBlock; literal++)
        coder->tokenBits[static_cast<size_t>(literal)] = {block.literals[static_cast<size_t>(literal)].bits,
                                                          block.literals[static_cast<size_t>(literal)].length};
    const Code& distance = block.distances[0];
    for (uint32_t length = kMinMatch; length <= kMaxMatch; length++) {
        const LengthCode& code = kLengthCodes[length];
        const Code& symbol = block.literals[code.symbol];
        uint32_t bits = symbol.bits | (uint32_t{code.extra} << symbol.length) |
                        (uint32_t{distance.bits} << (symbol.length + code.extraBits));
        coder->tokenBits[kMatchToken + length] = {bits, uint32_t{symbol.length} + code.extraBits + distance.length};
    }
}

void writeDynamicBlock(const Coder& coder, bool final, BitWriter* writer) {
    const BlockCodes& block = coder.block;
    putBits(writer, final ? 1 : 0, 1);
    putBits(writer, kBlockDynamic, 2);
    putBits(writer, static_cast<uint32_t>(block.literalCount - 257), 5);
    putBits(writer, kDistanceCodes - 1, 5);
    putBits(writer, static_cast<uint32_t>(block.headerCodeCount - 4), 4);
    for (int i = 0; i < block.headerCodeCount; i++)
        putBits(writer, block.headerCodes[kCodeLengthOrder[static_cast<size_t>(i)]].length, 3);
    for (const LengthSymbol& symbol : block.header) {
        putCode(writer, block.headerCodes[symbol.symbol]);
        int extra = extraBitsOf(symbol.symbol);
        if (extra) putBits(writer, symbol.extra, extra);
    }
    // The tokens through a local bit buffer, a 32-bit word out whenever one is full.
    uint64_t bits = writer->bits;
    int count = writer->count;
    uint8_t* at = writer->at;
    for (size_t i = 0; i < coder.tokenCount; i++) {
        const TokenBits& token = coder.tokenBits[coder.tokens[i]];
        bits |= uint64_t{token.bits} << count;
        count += static_cast<int>(token.length);
        if (count >= 32) {
            storeLittleEndian32(at, static_cast<uint32_t>(bits));
            at += 4;
            bits >>= 32;
            count -= 32;
        }
    }
    writer->bits = bits;
    writer->count = count;
    writer->at = at;
    putCode(writer, block.literals[kEndOfBlock]);
}

void writeStoredBlocks(const uint8_t* data, size_t count, bool final, BitWriter* writer) {
    do {
        size_t piece = std::min(count, kMaxStoredBytes);
        bool lastPiece = piece == count;
        putBits(writer, final && lastPiece ? 1 : 0, 1);
        putBits(writer, kBlockStored, 2);
        alignToByte(writer);
        uint16_t length = static_cast<uint16_t>(piece);
        uint16_t complement = static_cast<uint16_t>(~length);
        writer->at[0] = static_cast<uint8_t>(length);
        writer->at[1] = static_cast<uint8_t>(length >> 8);
        writer->at[2] = static_cast<uint8_t>(complement);
        writer->at[3] = static_cast<uint8_t>(complement >> 8);
        std::memcpy(writer->at + 4, data, piece);
        writer->at += 4 + piece;
        data += piece;
        count -= piece;
    } while (count > 0);
}

// The bytes that a dynamic block of tokens may take, and stored blocks of count bytes, each with
// the empty stored block that may follow: a header of at most 288 lengths of 14 bits, a token of
// at most 21 bits; a stored piece's bits before its alignment, and its length and complement.
size_t dynamicBound(size_t tokens) { return 700 + tokens * 3 + 32; }
size_t storedBound(size_t count) { return count + 16 * (count / kMaxStoredBytes + 1) + 32; }

// Writes the block of the coder's tokens, covering data[0, count), as the smaller of a dynamic
// block and stored blocks, the output grown by what the one chosen may take.
bool flushBlock(Coder* coder, const uint8_t* data, size_t count, bool final, std::vector<uint8_t>* out,
                BitWriter* writer) {
    coder->counts[kEndOfBlock] = 1;
    size_t offset = static_cast<size_t>(writer->at - out->data());
    try {
        planBlock(coder->counts, &coder->block);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // planBlock counted the codes of the symbols; the lengths' extra bits and the distance codes
    // come from the tokens, counted as they were made.
    uint64_t dynamicBits = coder->block.bits + coder->extraBits + coder->matches * coder->block.distances[0].length;
    uint64_t storedBits = 3 + 7 + 8 * (count + 5 * (count / kMaxStoredBytes + 1));
    bool dynamic = dynamicBits <= storedBits;
    try {
        size_t room = offset + (dynamic ? dynamicBound(coder->tokenCount) : storedBound(count));
        if (out->size() < room) out->resize(room);
    } catch (const std::bad_alloc&) {
        return false;
    }
    writer->at = out->data() + offset;
    if (dynamic) {
        makeTokenBits(coder);
        writeDynamicBlock(*coder, final, writer);
    } else {
        writeStoredBlocks(data, count, final, writer);
    }
    coder->tokenCount = 0;
    coder->counts.fill(0);
    coder->extraBits = 0;
    coder->matches = 0;
    return true;
}

}  // namespace

bool deflateRuns(const uint8_t* data, size_t count, bool last, std::vector<uint8_t>* out) {
    Coder coder;
    size_t start = out->size();
    coder.tokens.reset(new (std::nothrow) uint16_t[kBlockTokens]);
    if (!coder.tokens) return false;
    try {
        out->resize(start + dynamicBound(0));
    } catch (const std::bad_alloc&) {
        return false;
    }
    BitWriter writer{out->data() + start};
    uint16_t* tokens = coder.tokens.get();
    size_t blockStart = 0;
    size_t i = 0;
    while (i < count) {
        size_t n = coder.tokenCount;
        // Literals up to the next byte that repeats the one before it.
        while (i < count && n < kBlockTokens && (i == 0 || data[i] != data[i - 1])) {
            tokens[n++] = data[i];
            coder.counts[data[i]]++;
            i++;
        }
        if (i < count && n < kBlockTokens) {
            size_t run = runLength(data + i, count - i, data[i - 1]);
            if (run < kMinMatch) {
                // Too short for a match: literals, the first of which repeats its neighbour.
                for (size_t k = 0; k < run && n < kBlockTokens; k++, i++) {
                    tokens[n++] = data[i];
                    coder.counts[data[i]]++;
                }
            }
            while (run >= kMinMatch && n < kBlockTokens) {
                uint32_t length = static_cast<uint32_t>(std::min<size_t>(run, kMaxMatch));
                const LengthCode& code = kLengthCodes[length];
                tokens[n++] = static_cast<uint16_t>(kMatchToken + length);
                coder.counts[code.symbol]++;
                coder.extraBits += code.extraBits;
                coder.matches++;
                i += length;
                run -= length;
            }
        }
        coder.tokenCount = n;
        if (n == kBlockTokens && i < count) {
            if (!flushBlock(&coder, data + blockStart, i - blockStart, false, out, &writer)) return false;
            blockStart = i;
        }
    }
    if (!flushBlock(&coder, data + blockStart, count - blockStart, last, out, &writer)) return false;
    if (!last) {
        // zlib's full flush: an empty stored block, which ends on a byte boundary.
        putBits(&writer, 0, 1);
        putBits(&writer, kBlockStored, 2);
        alignToByte(&writer);
        static constexpr uint8_t kEmptyStored[4] = {0x00, 0x00, 0xFF, 0xFF};
        std::memcpy(writer.at, kEmptyStored, sizeof kEmptyStored);
        writer.at += sizeof kEmptyStored;
    } else {
        alignToByte(&writer);
    }
    out->resize(static_cast<size_t>(writer.at - out->data()));
    return true;
}

}  // namespace calstool::raster
