// Suspend to RAM on the processor's side: the real-mode program the firmware jumps to on
// waking, copied to low memory and given what it needs to return to protected mode.
#include <asm/acpi_wakeup.h>
#include <asm/desc.h>
#include <asm/e820.h>
#include <asm/msr.h>
#include <asm/page_types.h>
#include <asm/paravirt.h>
#include <asm/pci-direct.h>
#include <asm/pgtable.h>
#include <asm/segment.h>
#include <asm/setup.h>
#include <asm/trampoline.h>
#include <quorv/errno.h>
#include <quorv/printk.h>
#include <quorv/string.h>
#include <quorv/suspend.h>

extern "C" {
extern const unsigned char wakeup_code_start[];
extern const unsigned char wakeup_code_end[];
extern unsigned long saved_magic;
void wakeup_pmode_return(void);

unsigned long acpi_realmode;
unsigned long acpi_wakeup_address;

void acpi_reserve_bootmem(void)
{
	if ((unsigned long)(wakeup_code_end - wakeup_code_start) > WAKEUP_SIZE) {
		printk(KERN_ERR "ACPI: Wakeup code way too big, S3 disabled.\n");
		return;
	}
	// The firmware enters it in real mode, so it must lie below 1 MiB.
	u64 addr = find_e820_area(PAGE_SIZE, 0x100000, WAKEUP_SIZE, PAGE_SIZE);
	if (addr == ~0ULL) {
		printk(KERN_ERR "ACPI: Cannot allocate lowmem, S3 disabled.\n");
		return;
	}
	reserve_early(addr, addr + WAKEUP_SIZE, "ACPI WAKEUP");
	acpi_realmode = (unsigned long)__va((unsigned long)addr);
	acpi_wakeup_address = (unsigned long)addr;
}

static u8 host_bridge_byte(u8 offset) { return read_pci_config_byte(0, 0, 0, offset); }

// Only a wake-up program that calls the firmware's video code needs its shadow RAM back.
static void save_shadow_control(void)
{
	if (!(acpi_realmode_flags & (ACPI_REALMODE_S3_BIOS | ACPI_REALMODE_S3_MODE)))
		return;
	auto *ws = (wakeup_shadow *)(acpi_realmode + WAKEUP_SHADOW_OFFSET);
	wakeup_shadow_save(ws, read_pci_config(0, 0, 0, 0), host_bridge_byte);
}

// The wake-up program turns paging on while it runs at its physical address: the low entries
// map the kernel's low memory there too.
static void map_low_memory_one_to_one(void)
{
	clone_pgd_range(swsusp_pg_dir + KERNEL_PGD_BOUNDARY, swapper_pg_dir + KERNEL_PGD_BOUNDARY,
			PTRS_PER_PGD - KERNEL_PGD_BOUNDARY);
	clone_pgd_range(swsusp_pg_dir, swapper_pg_dir + KERNEL_PGD_BOUNDARY, PTRS_PER_PGD - KERNEL_PGD_BOUNDARY);
}

int acpi_save_state_mem(void)
{
	if (!acpi_realmode) {
		printk(KERN_ERR "Could not allocate memory during boot, S3 disabled\n");
		return -ENOMEM;
	}
	memcpy((void *)acpi_realmode, wakeup_code_start, WAKEUP_SIZE);
	auto *header = (wakeup_header *)(acpi_realmode + WAKEUP_HEADER_OFFSET);
	if (header->signature != WAKEUP_HEADER_SIGNATURE) {
		printk(KERN_ERR "wakeup header does not match\n");
		return -EINVAL;
	}
	header->video_mode = saved_video_mode;
	header->wakeup_jmp_seg = (u16)(acpi_wakeup_address >> 4);
	u32 gdt_base = (u32)acpi_wakeup_address + WAKEUP_HEADER_OFFSET + WH_WAKEUP_GDT;
	header->wakeup_gdt[0] = 0x17 + ((u64)gdt_base << 16);
	header->wakeup_gdt[1] = wakeup_gdt_descriptor((u32)acpi_wakeup_address, 0x9b);
	header->wakeup_gdt[2] = wakeup_gdt_descriptor((u32)acpi_wakeup_address, 0x93);
	desc_ptr gdt;
	store_gdt(&gdt);
	header->pmode_gdt = gdt.size | ((u64)gdt.address << 16);
	header->pmode_efer_low = nx_enabled;
	header->pmode_efer_high = 0;
	if (header->pmode_efer_low & 1)
		rdmsr(MSR_EFER, header->pmode_efer_low, header->pmode_efer_high);
	header->pmode_cr0 = (u32)read_cr0();
	header->pmode_cr4 = (u32)read_cr4_safe();
	header->realmode_flags = (u32)acpi_realmode_flags;
	save_shadow_control();
	header->real_magic = WAKEUP_MAGIC;
	header->pmode_entry = (u32)(unsigned long)wakeup_pmode_return;
	map_low_memory_one_to_one();
	header->pmode_cr3 = (u32)__pa(swsusp_pg_dir);
	saved_magic = WAKEUP_MAGIC;
	acpi_save_chipset_state();
	return 0;
}

void acpi_restore_state_mem(void) {}

}  // extern "C"
