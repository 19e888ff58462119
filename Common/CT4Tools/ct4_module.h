/* SPDX-License-Identifier: MIT */
// ct4_module.h - the tag that every allocation of the CT4 module carries.
#pragma once

// The module's relative path, as the kernel library's account names it.
inline constexpr char16_t CT4_MODULE[] = u".\\Common\\CT4Tools";
