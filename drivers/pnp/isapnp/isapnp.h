// Shared inside the ISA Plug and Play driver: the register set, the port-level steps of the
// protocol, the resource-data reader and the /proc files.
#pragma once

#include <quorv/isapnp.h>
#include <quorv/mutex.h>

#define ISAPNP_ADDRESS 0x279
#define ISAPNP_WRITE_DATA 0xa79

#define ISAPNP_CFG_RDP 0x00
#define ISAPNP_CFG_ISOLATE 0x01
#define ISAPNP_CFG_CONTROL 0x02
#define ISAPNP_CFG_WAKE 0x03
#define ISAPNP_CFG_RESOURCE 0x04
#define ISAPNP_CFG_STATUS 0x05
#define ISAPNP_CFG_CSN 0x06
#define ISAPNP_CFG_LOGDEV 0x07
#define ISAPNP_CFG_ACTIVATE 0x30
#define ISAPNP_CFG_MEM 0x40
#define ISAPNP_CFG_PORT 0x60
#define ISAPNP_CFG_IRQ 0x70
#define ISAPNP_CFG_DMA 0x74

#define ISAPNP_CONTROL_WAIT_FOR_KEY 0x02
#define ISAPNP_CONTROL_RESET_CSN 0x04
#define ISAPNP_CONTROL_RESET_ALL 0x05

#define ISAPNP_MAX_LOGDEV 10
#define ISAPNP_DMA_NONE 4

extern "C" {
extern int isapnp_rdp;
extern int isapnp_csn_count;
extern unsigned char isapnp_checksum_value;

void isapnp_wait(void);
void isapnp_key(void);
void isapnp_wake(unsigned char csn);

// Reads count resource-data bytes (only consumes them without a buffer).
void isapnp_peek(unsigned char *data, int bytes);
int isapnp_read_tag(unsigned char *type, unsigned short *size);
void isapnp_parse_resource_map(pnp_card *card);
int isapnp_proc_init(void);
// The start-up: isolation, the cards and their devices, the report and the /proc files.
int isapnp_init(void);
extern int isapnp_disable, isapnp_reset, isapnp_verbose;
}
