// SPDX-License-Identifier: MIT
// wic_codec.h - the WIC bitmap decoder of CALS Type 1, CALS Type 2 and CT4: its identities, the
// count of live objects that DllCanUnloadNow asks for, and the decoder's creation.
#pragma once

#include <windows.h>

namespace calswic {

// The decoder's class, the container format it decodes and the vendor that WIC lists for it.
// {ED903816-C4F2-4B80-B813-871EF37EBDB1}
inline constexpr GUID kDecoderClass = {0xed903816, 0xc4f2, 0x4b80, {0xb8, 0x13, 0x87, 0x1e, 0xf3, 0x7e, 0xbd, 0xb1}};
// {2D8831C1-1C81-4699-A1C1-986F22C717A0}
inline constexpr GUID kContainerFormat = {0x2d8831c1, 0x1c81, 0x4699, {0xa1, 0xc1, 0x98, 0x6f, 0x22, 0xc7, 0x17, 0xa0}};
// {87B42F7A-CF25-4A9D-94BF-D54764ACEFEA}
inline constexpr GUID kVendor = {0x87b42f7a, 0xcf25, 0x4a9d, {0x94, 0xbf, 0xd5, 0x47, 0x64, 0xac, 0xef, 0xea}};

// Decoders, frames and server locks alive; the DLL may be unloaded at 0.
void objectCreated();
void objectReleased();
bool objectsAlive();

// A new decoder, queried for iid.
HRESULT createDecoder(REFIID iid, void** object);

}  // namespace calswic
