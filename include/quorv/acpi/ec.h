// The embedded controller's registers for other drivers: byte access to the first controller
// (-ENODEV while there is none).
#pragma once

#include <quorv/types.h>

extern "C" {
int ec_read(u8 addr, u8 *val);
int ec_write(u8 addr, u8 val);
int ec_transaction(u8 command, const u8 *wdata, unsigned int wdata_len, u8 *rdata, unsigned int rdata_len);
int ec_burst_enable(void);
int ec_burst_disable(void);
}
