// SPDX-License-Identifier: MIT
// probe_fuzz.cpp - the format tests on arbitrary bytes: the CT4 header test on the first 41 bytes
// and the CALS header probe, with its bare-document branch, on the whole input.
//
// The probe answers only success, a short read or a malformed file, and on success reports one of
// the three kinds (or leaves the kind alone when no rtype record named one).
#include <cstdint>
#include <cstring>

#include "Common/CT2Tools/cals_header.h"
#include "Common/CT4Tools/ct4.h"
#include "filter/dispatch.h"
#include "fuzz/fuzz_support.h"
#include "host/kernel.h"

namespace {

constexpr int32_t kNoKind = -100;

bool isProbeResult(int32_t result) {
    return result == FLT_SUCCESS || result == FLT_ERR_FILE_READ || result == FLT_ERR_FILE_FORMAT;
}

bool isKind(int32_t kind) {
    return kind == kNoKind || kind == CALS_KIND_TYPE2 || kind == CALS_KIND_ODA_ONLY || kind == CALS_KIND_TYPE1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static calsfuzz::ScratchFile file("probe");
    file.store(data, size);
    calsfuzz::KernelBalance balance;

    if (size >= CT4_HEADER_TEST_SIZE) {
        Ct4Header header;
        std::memcpy(header.bytes, data, CT4_HEADER_TEST_SIZE);
        int32_t result = ct4CheckHeader(&header);
        if (result != FLT_SUCCESS && result != FLT_ERR_FILE_FORMAT) calsfuzz::fail("ct4CheckHeader: unexpected result");
    }

    int64_t handle = kernOpen(file.name(), KERN_O_RDONLY, KERN_S_IREAD);
    if (handle == -1) calsfuzz::fail("cannot open the scratch file");
    FaxHeader faxHeader;
    std::memset(&faxHeader, 0x5A, sizeof faxHeader);  // the probe clears it in full
    int32_t kind = kNoKind;
    int32_t result = calsProbeHeader(handle, &faxHeader, &kind);
    kernClose(handle);
    balance.check("calsProbeHeader");
    if (!isProbeResult(result)) calsfuzz::fail("calsProbeHeader: unexpected result");
    if (result == FLT_SUCCESS) {
        if (!isKind(kind)) calsfuzz::fail("calsProbeHeader: no such kind");
        if (faxHeader.bitsPerPixel != 1) calsfuzz::fail("calsProbeHeader: bitsPerPixel not set");
        for (uint8_t byte : faxHeader.reserved)
            if (byte != 0) calsfuzz::fail("calsProbeHeader: FaxHeader not cleared in full");
    }
    return 0;
}
