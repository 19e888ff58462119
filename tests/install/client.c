/* SPDX-License-Identifier: MIT */
/* client.c - a C client of the installed library: it sees the records and calls fltInfo. */
#include <stdio.h>

#include <calsfilter/filter/calsfilter.h>
#include <calsfilter/host/kernel.h>

int main(int argc, char** argv) {
    FileInfo info = {0};
    InfoRequest request = {0};
    if (argc < 2) return 2;
    request.fileHandle = kernOpen(argv[1], KERN_O_RDONLY, KERN_S_IREAD);
    if (request.fileHandle == -1) return 3;
    request.fileInfo = &info;
    int32_t result = fltInfo(&request);
    kernClose(request.fileHandle);
    printf("result %d, sizeof(FaxHeader) %u\n", (int)result, (unsigned)sizeof(FaxHeader));
    return result == FLT_ERR_FILE_READ ? 0 : 1; /* the client gives it a 40-byte file */
}
