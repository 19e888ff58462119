// orientation.cpp - placeholder until the orientation conversions land.
#include "Common/CT2Tools/orientation.h"

#include "filter/records.h"

int32_t calsPerspectiveToRorient(int32_t, int32_t*, int32_t*) { return FLT_ERR_INVALID_PARAMETER; }
void calsRorientToFlags(int32_t, int32_t, uint32_t*) {}
int32_t calsFlagsToPerspective(uint32_t) { return 4; }
