// The text form of a TEE_UUID used across the TEE (TA names, image files,
// semaphores, capability rows): 32 lower-case hexadecimal digits, no
// separators.
#pragma once

#include "tee_ta_api.h"

enum : unsigned { ZTA_UUID_TEXT_LEN = 32 };

// out holds at least 33 bytes.
void zta_uuid_text(TEE_UUID const &u, char out[33]);
