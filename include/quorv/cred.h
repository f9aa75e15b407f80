// Credentials: their start-up.
#pragma once

#include <quorv/types.h>

extern "C" {
void cred_init(void);
}
