// ct4_tiles.cpp - placeholder until the CT4 reader and writer land.
#include "Common/CT4Tools/ct4.h"

int32_t ct4Save(const SaveRequest*, int64_t) { return FLT_ERR_FORMAT_NOT_SUPPORTED; }
int32_t ct4Load(const LoadRequest*, const Ct4Header*, int64_t) { return FLT_ERR_FILE_FORMAT; }
