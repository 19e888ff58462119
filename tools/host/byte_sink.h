/* SPDX-License-Identifier: MIT */
// byte_sink.h - where a writer's bytes go: a file, or a buffer in memory. The PDF writer knows
// only this, so it runs where there is no file system (the viewer in the browser).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace calstool {

struct ByteSink {
    void* context = nullptr;
    // False when the bytes could not be taken; the writer then stops.
    bool (*write)(void* context, const uint8_t* bytes, size_t count) = nullptr;
};

// A sink that appends to the vector.
inline ByteSink vectorSink(std::vector<uint8_t>* bytes) {
    ByteSink sink;
    sink.context = bytes;
    sink.write = [](void* context, const uint8_t* data, size_t count) {
        auto* out = static_cast<std::vector<uint8_t>*>(context);
        out->insert(out->end(), data, data + count);
        return true;
    };
    return sink;
}

}  // namespace calstool
