/*
 * file_sink.h - the new file that a writer fills, reached only through its calls.
 * SPDX-License-Identifier: MIT
 *
 * A writer never opens its output by name: between the exclusive create of the new file and an
 * open by name, anyone who may write the folder can put a symlink there, and the image would go
 * wherever it leads. calstool creates the file and hands the writer these calls on the handle
 * the create returned. Plain C, so that it crosses the raster module's edge.
 */
#ifndef CALSTOOL_FILE_SINK_H
#define CALSTOOL_FILE_SINK_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FileSink {
    void* context;
    /* 1 when every byte was taken, 0 when the file refused some: the writer then stops. */
    int32_t (*write)(void* context, const void* bytes, size_t count);
    /* The bytes read back: fewer than asked at the end of the file or on an error. */
    size_t (*read)(void* context, void* bytes, size_t count);
    /* The new position, offset from origin (0 the start, 1 the position, 2 the end); -1 when the
     * file cannot seek there (a pipe cannot seek at all). */
    int64_t (*seek)(void* context, int64_t offset, int32_t origin);
} FileSink;

#ifdef __cplusplus
}

/* A stream that calstool or a test opened itself, as a sink. */
inline FileSink fileSinkOf(FILE* stream) {
    FileSink sink;
    sink.context = stream;
    sink.write = [](void* context, const void* bytes, size_t count) -> int32_t {
        return count == 0 || fwrite(bytes, 1, count, static_cast<FILE*>(context)) == count ? 1 : 0;
    };
    sink.read = [](void* context, void* bytes, size_t count) -> size_t {
        return fread(bytes, 1, count, static_cast<FILE*>(context));
    };
    sink.seek = [](void* context, int64_t offset, int32_t origin) -> int64_t {
        FILE* file = static_cast<FILE*>(context);
        int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
#if defined(_WIN32)
        if (_fseeki64(file, offset, whence) != 0) return -1;
        return _ftelli64(file);
#else
        if (fseeko(file, static_cast<off_t>(offset), whence) != 0) return -1;
        return static_cast<int64_t>(ftello(file));
#endif
    };
    return sink;
}
#endif

#endif
