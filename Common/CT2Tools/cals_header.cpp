// cals_header.cpp - placeholder until the text header lands: no file is recognised as CALS.
#include "Common/CT2Tools/cals_header.h"

int32_t calsWriteHeader(int64_t, const SaveRequest*, int32_t*, int32_t) { return FLT_ERR_FORMAT_NOT_SUPPORTED; }
int32_t calsProbeHeader(int64_t, FaxHeader*, int32_t*) { return FLT_ERR_FILE_FORMAT; }
int32_t calsParseNumber(const char*) { return -1; }
int32_t calsFormatFiveDigits(int32_t, char*) { return 5; }
const char* calsDensityCode(int32_t) { return "0200"; }
