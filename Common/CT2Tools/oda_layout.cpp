// oda_layout.cpp - placeholder until the ODA document layout lands.
#include "Common/CT2Tools/oda.h"

const uint8_t ODA_PREAMBLE[ODA_PREAMBLE_SIZE] = {0};
const uint8_t ODA_CONTENT_ATTRIBUTES[ODA_CONTENT_ATTRIBUTES_SIZE] = {0};
const uint8_t ODA_LANDMARK[ODA_LANDMARK_SIZE] = {0x80, 0x01, 0x00, 0x80, 0x01, 0x00};
const uint8_t ODA_RESOLUTION_PATTERN[ODA_RESOLUTION_PATTERN_SIZE] = {0xA0, 0x06, 0x02, 0x01};

uint8_t odaResolutionCode(int32_t) { return 6; }
int32_t odaResolutionDpi(uint8_t) { return 200; }
