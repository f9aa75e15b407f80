// ISA Plug and Play: configuration access to one card's logical device (its 256 registers),
// and the older lookups of cards and devices by 16-bit vendor and device codes.
#pragma once

#include <quorv/pnp.h>

// The code that stands for any card or device in the lookups.
#define ISAPNP_ANY_ID 0xffff

extern "C" {
extern pnp_protocol isapnp_protocol;

int isapnp_present(void);
// Wakes the card and selects the logical device (none when negative); -EINVAL for a CSN the
// isolation did not give or a device above 10. Every access sits between begin and end.
int isapnp_cfg_begin(int csn, int logdev);
int isapnp_cfg_end(void);
unsigned char isapnp_read_byte(unsigned char idx);
unsigned short isapnp_read_word(unsigned char idx);
void isapnp_write_byte(unsigned char idx, unsigned char val);
void isapnp_write_word(unsigned char idx, unsigned short val);

pnp_card *pnp_find_card(unsigned short vendor, unsigned short device, pnp_card *from);
pnp_dev *pnp_find_dev(pnp_card *card, unsigned short vendor, unsigned short function, pnp_dev *from);
}
