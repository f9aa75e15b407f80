// The firmware's multiprocessor tables as they lie in memory: the floating pointer, the
// configuration table header and its five kinds of entry (little-endian, packed).
#pragma once

#include <quorv/types.h>

#define SMP_MAGIC_IDENT (('_' << 24) | ('P' << 16) | ('M' << 8) | '_')
#define MPC_SIGNATURE "PCMP"

#define MAX_MPC_ENTRY 1024
#define MAX_MP_BUSSES 256
#define MAX_IRQ_SOURCES 256

extern "C" {
struct mpf_intel {
	char signature[4];  // "_MP_"
	unsigned int physptr;
	unsigned char length;  // in 16-byte units
	unsigned char specification;
	unsigned char checksum;
	unsigned char feature1;  // default configuration type, 0 = a table follows
	unsigned char feature2;  // bit 7: IMCR present
	unsigned char feature3;
	unsigned char feature4;
	unsigned char feature5;
} __attribute__((packed));
static_assert(sizeof(mpf_intel) == 16);
static_assert(__builtin_offsetof(mpf_intel, physptr) == 4);
static_assert(__builtin_offsetof(mpf_intel, checksum) == 10);
static_assert(__builtin_offsetof(mpf_intel, feature2) == 12);

struct mpc_table {
	char signature[4];
	unsigned short length;  // whole table, header included
	char spec;
	char checksum;
	char oem[8];
	char productid[12];
	unsigned int oemptr;
	unsigned short oemsize;
	unsigned short oemcount;
	unsigned int lapic;
	unsigned int reserved;
} __attribute__((packed));
static_assert(sizeof(mpc_table) == 44);
static_assert(__builtin_offsetof(mpc_table, oem) == 8);
static_assert(__builtin_offsetof(mpc_table, productid) == 16);
static_assert(__builtin_offsetof(mpc_table, oemptr) == 28);
static_assert(__builtin_offsetof(mpc_table, oemcount) == 34);
static_assert(__builtin_offsetof(mpc_table, lapic) == 36);

// Entry types.
#define MP_PROCESSOR 0
#define MP_BUS 1
#define MP_IOAPIC 2
#define MP_INTSRC 3
#define MP_LINTSRC 4

#define CPU_ENABLED 1
#define CPU_BOOTPROCESSOR 2

struct mpc_cpu {
	unsigned char type;
	unsigned char apicid;
	unsigned char apicver;
	unsigned char cpuflag;
	unsigned int cpufeature;
	unsigned int featureflag;
	unsigned int reserved[2];
} __attribute__((packed));
static_assert(sizeof(mpc_cpu) == 20);
static_assert(__builtin_offsetof(mpc_cpu, cpufeature) == 4);
static_assert(__builtin_offsetof(mpc_cpu, featureflag) == 8);

struct mpc_bus {
	unsigned char type;
	unsigned char busid;
	unsigned char bustype[6];
} __attribute__((packed));
static_assert(sizeof(mpc_bus) == 8);

#define MPC_APIC_USABLE 0x01

struct mpc_ioapic {
	unsigned char type;
	unsigned char apicid;
	unsigned char apicver;
	unsigned char flags;
	unsigned int apicaddr;
} __attribute__((packed));
static_assert(sizeof(mpc_ioapic) == 8);
static_assert(__builtin_offsetof(mpc_ioapic, apicaddr) == 4);

struct mpc_intsrc {
	unsigned char type;
	unsigned char irqtype;
	unsigned short irqflag;  // bits 1:0 polarity, 3:2 trigger
	unsigned char srcbus;
	unsigned char srcbusirq;
	unsigned char dstapic;
	unsigned char dstirq;
} __attribute__((packed));
static_assert(sizeof(mpc_intsrc) == 8);
static_assert(__builtin_offsetof(mpc_intsrc, srcbus) == 4);

enum mp_irq_source_types {
	mp_INT = 0,
	mp_NMI = 1,
	mp_SMI = 2,
	mp_ExtINT = 3,
};

#define MP_IRQDIR_DEFAULT 0
#define MP_IRQDIR_HIGH 1
#define MP_IRQDIR_LOW 3

#define MP_APIC_ALL 0xff

struct mpc_lintsrc {
	unsigned char type;
	unsigned char irqtype;
	unsigned short irqflag;
	unsigned char srcbusid;
	unsigned char srcbusirq;
	unsigned char destapic;
	unsigned char destapiclint;
} __attribute__((packed));
static_assert(sizeof(mpc_lintsrc) == 8);

#define MPC_OEM_SIGNATURE "_OEM"

// Bus types.
#define BUSTYPE_EISA "EISA"
#define BUSTYPE_ISA "ISA"
#define BUSTYPE_MCA "MCA"
#define BUSTYPE_PCI "PCI"
}
