// The hooks the NMI handler calls for memory-error (EDAC) drivers.
#pragma once

#include <quorv/types.h>

#define EDAC_OPSTATE_INVAL -1
#define EDAC_OPSTATE_POLL 0

extern "C" {
extern int edac_op_state;
extern atomic_t edac_handlers;
extern int edac_err_assert;

// Non-zero when an EDAC driver wants NMIs reported (never in polling mode).
int edac_handler_set(void);
void edac_atomic_assert_error(void);
}
