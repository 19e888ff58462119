// cals_type1.cpp - placeholder until CALS Type 1 lands.
#include "Common/CT2Tools/cals_type1.h"

int32_t calsSaveType1(const SaveRequest*, int64_t) { return FLT_ERR_FORMAT_NOT_SUPPORTED; }
int32_t calsLoadType1(const LoadRequest*, int64_t, FaxHeader*) { return FLT_ERR_FILE_FORMAT; }
