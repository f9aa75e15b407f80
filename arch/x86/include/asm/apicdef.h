// The local APIC's registers (offsets into its 4 KB page) and their bits.
#pragma once

// The architectural reset address of the register page. The offsets below are added to wherever
// that page is mapped, not to this physical address.
#define APIC_DEFAULT_PHYS_BASE 0xfee00000UL

#define APIC_ID 0x20
#define APIC_LVR 0x30
#define APIC_LVR_MASK 0xff00ff
#define GET_APIC_VERSION(x) ((x) & 0xffu)
// The field holds the highest LVT index, not a count: a version register of 0x00050014 gives
// version 0x14 and 5 here, which means six LVT entries.
#define GET_APIC_MAXLVT(x) (((x) >> 16) & 0xffu)
// Takes the version from GET_APIC_VERSION, not the raw register. The result is a nonzero mask and
// not 1: 0x14 gives 0x10, while a discrete chip's 0x0x gives 0.
#define APIC_INTEGRATED(x) ((x) & 0xf0u)
#define APIC_XAPIC(x) ((x) >= 0x14)
#define APIC_TASKPRI 0x80
#define APIC_TPRI_MASK 0xffu
#define APIC_ARBPRI 0x90
#define APIC_PROCPRI 0xa0
#define APIC_EOI 0xb0
#define APIC_EIO_ACK 0x0
#define APIC_RRR 0xc0
#define APIC_LDR 0xd0
#define APIC_LDR_MASK (0xffu << 24)
#define SET_APIC_LOGICAL_ID(x) (((x) << 24))
#define APIC_DFR 0xe0
#define APIC_DFR_FLAT 0xffffffffu
#define APIC_SPIV 0xf0
#define APIC_SPIV_FOCUS_DISABLED (1u << 9)
#define APIC_SPIV_APIC_ENABLED (1u << 8)
#define APIC_ISR 0x100
#define APIC_TMR 0x180
#define APIC_IRR 0x200
#define APIC_ESR 0x280
#define APIC_LVTCMCI 0x2f0
#define APIC_ICR 0x300
#define APIC_DEST_SELF 0x40000
#define APIC_DEST_ALLINC 0x80000
#define APIC_DEST_ALLBUT 0xc0000
#define APIC_ICR_BUSY 0x01000
#define APIC_DEST_LOGICAL 0x00800
#define APIC_DEST_PHYSICAL 0x00000
#define APIC_INT_LEVELTRIG 0x08000
#define APIC_INT_ASSERT 0x04000
#define APIC_DM_FIXED 0x00000
#define APIC_DM_LOWEST 0x00100
#define APIC_DM_NMI 0x00400
#define APIC_DM_INIT 0x00500
#define APIC_DM_STARTUP 0x00600
#define APIC_DM_REMRD 0x00300
#define APIC_ICR_RR_MASK 0x30000
#define APIC_ICR_RR_INPROG 0x10000
#define APIC_ICR_RR_VALID 0x20000
#define APIC_DM_EXTINT 0x00700
#define APIC_ICR2 0x310
#define SET_APIC_DEST_FIELD(x) ((x) << 24)
#define APIC_LVTT 0x320
#define APIC_LVTTHMR 0x330
#define APIC_LVTPC 0x340
#define APIC_LVT0 0x350
#define APIC_LVT1 0x360
#define APIC_LVTERR 0x370
#define APIC_TMICT 0x380
#define APIC_TMCCT 0x390
#define APIC_TDCR 0x3e0
#define APIC_TDR_DIV_16 0x3
#define APIC_EFEAT 0x400
#define APIC_ECTRL 0x410
// The extended entries lie 16 bytes apart like the other registers, so n = 2 gives 0x520.
#define APIC_EILVTn(n) (0x500 + 0x10 * (n))

// LVT entry bits.
#define APIC_VECTOR_MASK 0x000ffu
#define APIC_MODE_MASK 0x00700u
#define APIC_SEND_PENDING (1u << 12)
#define APIC_INPUT_POLARITY (1u << 13)
#define APIC_LVT_REMOTE_IRR (1u << 14)
#define APIC_LVT_LEVEL_TRIGGER (1u << 15)
#define APIC_LVT_MASKED (1u << 16)
#define APIC_LVT_TIMER_PERIODIC (1u << 17)
#define APIC_LVT_TIMER_BASE_DIV (2u << 18)
// Clears bits 8 to 10 and puts y there, leaving the mask bit and vector alone: x = 0x10700 with
// APIC_MODE_NMI gives 0x10400. y must be 0 to 7, or it spills into the neighbouring bits.
#define SET_APIC_DELIVERY_MODE(x, y) (((x) & ~0x700u) | ((y) << 8))
#define APIC_MODE_FIXED 0x0
#define APIC_MODE_NMI 0x4
#define APIC_MODE_EXTINT 0x7

#define MSR_IA32_APICBASE_ENABLE (1u << 11)
// Keeps address bits 12 to 31 of the MSR's low half; the low 12 bits hold flags such as the enable
// bit.
#define MSR_IA32_APICBASE_BASE (0xfffffu << 12)

// One per 8-bit ID, 0 to 255. It also sizes physid_mask_t, whose size is asserted to be 32 bytes.
#define MAX_APICS 256
// The xAPIC broadcast ID, so it cannot name a single processor and can stand for "none".
#define BAD_APICID 0xffu
