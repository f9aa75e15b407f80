// What the MP-table and ACPI parsers found: whether a configuration exists, the board's
// interrupt mode, and which buses are not PCI.
#pragma once

#include <asm/mpspec_def.h>
#include <quorv/types.h>

#define MAX_MP_BUSSES 256
#define MAX_IRQ_SOURCES 256

extern "C" {
extern int smp_found_config;
extern int pic_mode;
extern unsigned long mp_bus_not_pci[MAX_MP_BUSSES / 32];
}
