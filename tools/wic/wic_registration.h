// SPDX-License-Identifier: MIT
// wic_registration.h - the decoder's entries in the registry, where WIC looks for decoders: its
// class, its place among the bitmap decoders, and the file patterns and extensions it claims.
#pragma once

#include <windows.h>

namespace calswic {

// Writes the entries under HKEY_CLASSES_ROOT, naming this DLL's own path as the server.
HRESULT registerDecoder();

// Removes what registerDecoder wrote; entries it never wrote are left as they are.
HRESULT unregisterDecoder();

}  // namespace calswic
