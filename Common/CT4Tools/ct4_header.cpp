// ct4_header.cpp - placeholder until the CT4 header lands: no file passes the CT4 test.
#include "Common/CT4Tools/ct4.h"

int32_t ct4CheckHeader(Ct4Header*) { return FLT_ERR_FILE_FORMAT; }
int32_t ct4WriteHeader(int64_t, const SaveRequest*, Ct4Header*) { return FLT_ERR_FORMAT_NOT_SUPPORTED; }
uint32_t ct4HeaderWidth(const Ct4Header*) { return 0; }
uint32_t ct4HeaderHeight(const Ct4Header*) { return 0; }
uint32_t ct4HeaderResolution(const Ct4Header*) { return 200; }
bool ct4HeaderHasOrientationMark(const Ct4Header*) { return false; }
