// fax_stub.cpp - placeholder until the codec lands.
#include "host/fax.h"

extern "C" {
// Fails without using any argument: the handle's position does not move, and the file info and
// bitmap keep what the caller put in them.
FAX_API int32_t faxLoadPlain(const LoadRequest*, int64_t, const FaxHeader*, FileInfo*, BitmapDesc*, uint64_t, uint32_t,
                             uint64_t) {
    return FLT_ERR_FILE_FORMAT;
}
FAX_API int32_t faxLoadTiled(const LoadRequest*, int64_t, const FaxHeader*, const TileTable*, FileInfo*, BitmapDesc*,
                             uint64_t, uint32_t, uint64_t, const uint8_t*) {
    return FLT_ERR_FILE_FORMAT;
}
FAX_API int32_t faxSavePlain(const SaveRequest*, int64_t, const BitmapDesc*, uint32_t, uint32_t, uint32_t, uint64_t,
                             uint64_t, uint64_t, uint32_t, uint64_t, uint64_t) {
    // Saves report an unsupported format, where the two loads report a bad file format; nothing
    // has been written to the handle.
    return FLT_ERR_FORMAT_NOT_SUPPORTED;
}
// The tile table and the flag bytes are not filled in either, so their contents mean nothing after
// this result.
FAX_API int32_t faxSaveTiled(const SaveRequest*, int64_t, const BitmapDesc*, TileTable*, uint8_t*, uint32_t, uint32_t,
                             uint32_t, uint32_t, uint64_t, uint64_t, uint64_t, uint32_t) {
    return FLT_ERR_FORMAT_NOT_SUPPORTED;
}
}
