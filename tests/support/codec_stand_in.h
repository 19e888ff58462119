/* SPDX-License-Identifier: MIT */
// codec_stand_in.h - what the test programs that stand in for the fax codec share.
//
// A program that defines one of the codec's calls itself (faxSavePlain, faxLoadTiled, ...) has
// the linker bind the filter's calls to that definition before it looks in the codec's shared
// library. On Windows the filter reaches the codec through the DLL's import table, which a
// definition in the program cannot replace: there the stand-ins are left out (#if
// !defined(_WIN32)) and the tests that need them skip.
#pragma once

namespace calstest {

#if defined(_WIN32)
inline constexpr bool kCodecStandInLinked = false;
#else
inline constexpr bool kCodecStandInLinked = true;
#endif

// Why such a test skips.
inline constexpr char kNoCodecStandIn[] = "the codec stand-in cannot replace the codec DLL's calls";

}  // namespace calstest
