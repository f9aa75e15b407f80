// MP configuration table records (the firmware's layout).
#pragma once

#include <quorv/types.h>

#define MP_IOAPIC 2
#define MP_INTSRC 3
#define MPC_APIC_USABLE 0x01

extern "C" {
struct mpc_ioapic {
	unsigned char type;
	unsigned char apicid;
	unsigned char apicver;
	unsigned char flags;
	unsigned int apicaddr;
};
static_assert(sizeof(mpc_ioapic) == 8);

struct mpc_intsrc {
	unsigned char type;
	unsigned char irqtype;
	unsigned short irqflag;
	unsigned char srcbus;
	unsigned char srcbusirq;
	unsigned char dstapic;
	unsigned char dstirq;
};
static_assert(sizeof(mpc_intsrc) == 8);

enum mp_irq_source_types {
	mp_INT = 0,
	mp_NMI = 1,
	mp_SMI = 2,
	mp_ExtINT = 3,
};

#define MP_APIC_ALL 0xff
}
