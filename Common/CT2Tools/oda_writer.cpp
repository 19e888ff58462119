// oda_writer.cpp - placeholder until the Type 2 writer lands.
#include "Common/CT2Tools/oda.h"

int32_t odaWriteDocumentStart(int64_t, const BitmapDesc*, int32_t*) { return FLT_ERR_FORMAT_NOT_SUPPORTED; }
int32_t calsSaveType2(const SaveRequest*, int64_t) { return FLT_ERR_FORMAT_NOT_SUPPORTED; }
