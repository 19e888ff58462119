// oda_reader.cpp - placeholder until the Type 2 reader lands.
#include "Common/CT2Tools/oda.h"

int32_t odaProbeBareDocument(int64_t, const uint8_t[8], FaxHeader*, int32_t*) { return FLT_ERR_FILE_FORMAT; }
int32_t calsLoadType2(const LoadRequest*, FaxHeader*, int64_t, int32_t) { return FLT_ERR_FILE_FORMAT; }
