/* The descriptor-table layout: GDT entry numbers and the selectors built from them (read by
 * the entry assembly too). */
#pragma once

#define GDT_ENTRIES 32
/* A descriptor takes 8 bytes, so the 32 entries fill 256 bytes. */
#define GDT_SIZE (GDT_ENTRIES * 8)

/* The boot descriptor table of startup_32: flat code and data. */
#define GDT_ENTRY_BOOT_CS 2
#define GDT_ENTRY_BOOT_DS 3
/* Multiplying by 8 moves the entry number above the selector's three low bits, leaving privilege 0
   and the GDT selected: entry 2 gives 0x10. */
#define __BOOT_CS (GDT_ENTRY_BOOT_CS * 8)
#define __BOOT_DS (GDT_ENTRY_BOOT_DS * 8)

#define GDT_ENTRY_TLS_MIN 6
#define GDT_ENTRY_TLS_ENTRIES 3
/* Inclusive: 6 + 3 - 1 = 8, so a loop over the slots must include this entry. */
#define GDT_ENTRY_TLS_MAX (GDT_ENTRY_TLS_MIN + GDT_ENTRY_TLS_ENTRIES - 1)
/* Keep these four consecutive and in this order: SYSENTER and SYSEXIT derive the other selectors
   from the kernel code selector by adding 8, 16 and 24. */
#define GDT_ENTRY_KERNEL_CS 12
#define GDT_ENTRY_KERNEL_DS 13
#define GDT_ENTRY_DEFAULT_USER_CS 14
#define GDT_ENTRY_DEFAULT_USER_DS 15
#define GDT_ENTRY_TSS 16
#define GDT_ENTRY_LDT 17
#define GDT_ENTRY_ESPFIX_SS 26
#define GDT_ENTRY_PERCPU 27
#define GDT_ENTRY_STACK_CANARY 28
/* The last slot; a higher number needs a larger GDT_ENTRIES. */
#define GDT_ENTRY_DOUBLEFAULT_TSS 31

#define __KERNEL_CS (GDT_ENTRY_KERNEL_CS * 8)
#define __KERNEL_DS (GDT_ENTRY_KERNEL_DS * 8)
/* Adding 3 requests user privilege: 14 * 8 + 3 = 0x73. */
#define __USER_CS (GDT_ENTRY_DEFAULT_USER_CS * 8 + 3)
#define __USER_DS (GDT_ENTRY_DEFAULT_USER_DS * 8 + 3)
#define GDT_ENTRY_TSS_SEL (GDT_ENTRY_TSS * 8)
#define GDT_ENTRY_LDT_SEL (GDT_ENTRY_LDT * 8)
#define __ESPFIX_SS (GDT_ENTRY_ESPFIX_SS * 8)
#define __KERNEL_PERCPU (GDT_ENTRY_PERCPU * 8)
#define __KERNEL_STACK_CANARY (GDT_ENTRY_STACK_CANARY * 8)
#define __DOUBLEFAULT_TSS (GDT_ENTRY_DOUBLEFAULT_TSS * 8)

#define SEGMENT_RPL_MASK 0x3
/* Set means the index refers to the LDT, clear the GDT. */
#define SEGMENT_TI_MASK 0x4
#define SEGMENT_LDT 0x4
#define USER_RPL 0x3

#ifndef __ASSEMBLER__
static_assert(__BOOT_CS == 0x10 && __BOOT_DS == 0x18);
static_assert(__KERNEL_CS == 0x60 && __KERNEL_DS == 0x68 && __USER_CS == 0x73 && __USER_DS == 0x7b);
static_assert(GDT_ENTRY_TSS_SEL == 0x80 && GDT_ENTRY_LDT_SEL == 0x88);
static_assert(__ESPFIX_SS == 0xd0 && __KERNEL_PERCPU == 0xd8 && __KERNEL_STACK_CANARY == 0xe0);
static_assert(__DOUBLEFAULT_TSS == 0xf8);
#endif
