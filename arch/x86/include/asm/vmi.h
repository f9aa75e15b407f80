// The VMI option ROM interface: its headers, the relocation records get_reloc answers, the
// call numbers the kernel asks for, and the start state of an application processor.
#pragma once

#include <quorv/compiler.h>
#include <quorv/types.h>

#define VMI_SIGNATURE 0x696d5663  // "cVmi"
#define VMI_API_REV_MAJOR 3
#define PCI_VENDOR_ID_VMWARE 0x15ad
#define PCI_DEVICE_ID_VMWARE_VMI 0x0801

// The option-ROM window the search walks, and its step.
#define VMI_ROM_START 0xc0000
#define VMI_ROM_END 0xe0000
#define VMI_ROM_STEP 2048

#define VMI_CALL_CPUID 0
#define VMI_CALL_SetGDT 3
#define VMI_CALL_SetLDT 4
#define VMI_CALL_SetIDT 5
#define VMI_CALL_SetTR 6
#define VMI_CALL_GetGDT 7
#define VMI_CALL_GetIDT 9
#define VMI_CALL_GetTR 10
#define VMI_CALL_WriteGDTEntry 11
#define VMI_CALL_WriteLDTEntry 12
#define VMI_CALL_WriteIDTEntry 13
#define VMI_CALL_UpdateKernelStack 14
#define VMI_CALL_SetCR0 15
#define VMI_CALL_SetCR2 16
#define VMI_CALL_SetCR3 17
#define VMI_CALL_SetCR4 18
#define VMI_CALL_GetCR0 19
#define VMI_CALL_GetCR2 20
#define VMI_CALL_GetCR3 21
#define VMI_CALL_GetCR4 22
#define VMI_CALL_WBINVD 23
#define VMI_CALL_SetDR 24
#define VMI_CALL_GetDR 25
#define VMI_CALL_RDTSC 27
#define VMI_CALL_CLTS 28
#define VMI_CALL_EnableInterrupts 29
#define VMI_CALL_DisableInterrupts 30
#define VMI_CALL_GetInterruptMask 31
#define VMI_CALL_SetInterruptMask 32
#define VMI_CALL_IRET 33
#define VMI_CALL_SYSEXIT 34
#define VMI_CALL_Halt 35
#define VMI_CALL_SetPxELong 39
#define VMI_CALL_UpdatePxELong 41
#define VMI_CALL_AllocatePage 44
#define VMI_CALL_ReleasePage 45
#define VMI_CALL_InvalPage 46
#define VMI_CALL_FlushTLB 47
#define VMI_CALL_SetLinearMapping 48
#define VMI_CALL_SetIOPLMask 61
#define VMI_CALL_SetInitialAPState 62
#define VMI_CALL_APICWrite 63
#define VMI_CALL_APICRead 64
#define VMI_CALL_IODelay 65
#define VMI_CALL_GetCycleFrequency 66
#define VMI_CALL_GetCycleCounter 67
#define VMI_CALL_SetAlarm 68
#define VMI_CALL_CancelAlarm 69
#define VMI_CALL_GetWallclockTime 70
#define VMI_CALL_WallclockUpdated 71
#define VMI_CALL_SetLazyMode 73

// Relocation types.
#define VMI_RELOCATION_NONE 0
#define VMI_RELOCATION_CALL_REL 1
#define VMI_RELOCATION_JUMP_REL 2
#define VMI_RELOCATION_NOP 3

// Page-table levels and hints of the set/update calls.
#define VMI_PAGE_PT 0x01
#define VMI_PAGE_PD 0x02
#define VMI_PAGE_PDP 0x04
#define VMI_PAGE_CURRENT_AS 0x10
#define VMI_PAGE_DEFER 0x20
#define VMI_PAGE_VA_MASK 0xfffff000
#define VMI_PAGE_L1 (VMI_PAGE_PT | 0x50)  // a page table, zeroed
#define VMI_PAGE_L2 (VMI_PAGE_PD | 0x50)
#define VMI_PAGE_CLONE 0x20

#define VMI_FLUSH_TLB 0x01
#define VMI_FLUSH_GLOBAL 0x02

// Lazy modes handed to the ROM.
#define VMI_LAZY_NONE 0
#define VMI_LAZY_MMU 1
#define VMI_LAZY_CPU 2

extern "C" {
struct vrom_header {
	u16 rom_signature;
	u8 rom_length;
	u32 rom_entry;
	u8 rom_pad0;
	u32 vrom_signature;
	u8 api_version_min;
	u8 api_version_maj;
	u8 jump_slots;
	u8 reserved1;
	u32 virtual_top;
	u16 reserved2;
	u16 license_offs;
	u16 pci_header_offs;
	u16 pnp_header_offs;
	u32 rom_pad3;
	u8 reserved[96];
	char vmi_init[8];   // entry: initialise the ROM, 0 on success
	char get_reloc[8];  // entry: the relocation record of a call number
} __attribute__((packed));
static_assert(sizeof(vrom_header) == 144);

struct pnp_header {
	char sig[4];
	char rev;
	char size;
	short next;
	short res;
	long devID;
	unsigned short manufacturer_offset;
	unsigned short product_offset;
} __attribute__((packed));
static_assert(sizeof(pnp_header) == 18);

struct pci_header {
	char sig[4];
	short vendorID;
	short deviceID;
	short vpdData;
	short size;
	char rev;
	char class_;
	char subclass;
	char interface;
	short chunks;
	char rom_version_min;
	char rom_version_maj;
	char codetype;
	char lastRom;
	short reserved;
} __attribute__((packed));
static_assert(sizeof(pci_header) == 24);

struct vmi_relocation_info {
	unsigned char *eip;
	unsigned char type;
	unsigned char reserved[3];
} __attribute__((packed));
static_assert(sizeof(vmi_relocation_info) == 8);

struct vmi_ap_state {
	u32 cr0, cr2, cr3, cr4;
	u64 efer;
	u32 eip, eflags;
	u32 eax, ebx, ecx, edx, esp, ebp, esi, edi;
	u16 cs, ss, ds, es, fs, gs, ldtr;
	u16 gdtr_limit;
	u32 gdtr_base;
	u32 idtr_base;
	u16 idtr_limit;
};
static_assert(sizeof(vmi_ap_state) == 92 && __builtin_offsetof(vmi_ap_state, gdtr_base) == 80 &&
	      __builtin_offsetof(vmi_ap_state, idtr_limit) == 88);

// The ROM's timer entries (calls 66 to 71), filled at activation.
struct vmi_timer_ops {
	u64 (__regparm3 *get_cycle_frequency)(void);
	u64 (__regparm3 *get_cycle_counter)(int counter);
	u64 (__regparm3 *get_wallclock)(void);
	int (__regparm3 *wallclock_updated)(void);
	void (__regparm3 *set_alarm)(u32 flags, u64 expiry, u64 period);
	void (__regparm3 *cancel_alarm)(u32 flags);
};
extern struct vmi_timer_ops vmi_timer_ops;

// The ROM once found (nullptr before): a test or a boot loader may name it in advance.
extern vrom_header *vmi_rom;
extern int disable_vmi_timer;

void vmi_init(void);
void vmi_activate(void);
void vmi_bringup(void);
int parse_vmi(char *arg);
unsigned __regparm3 vmi_patch(u8 type, u16 clobbers, void *insns, unsigned long eip, unsigned len);
}
