/* SPDX-License-Identifier: MIT */
// ct2_module.h - the tag that every allocation of the CALS module carries.
#pragma once

// The module's relative path, as the kernel library's account names it.
inline constexpr char16_t CT2_MODULE[] = u".\\Common\\CT2Tools";
