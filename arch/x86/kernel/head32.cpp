// The boot CPU's first C++: takes the zero page over, records the first early
// reservations, installs the PC platform hooks and calls start_kernel.
#include <asm/e820.h>
#include <asm/io_apic.h>
#include <asm/page_types.h>
#include <asm/paravirt.h>
#include <asm/sections.h>
#include <asm/setup.h>
#include <asm/trampoline.h>
#include <asm/x86_init.h>
#include <quorv/init.h>

#define BIOS_LOWMEM_KILOBYTES 0x413
#define BIOS_EBDA_SEGMENT 0x40e

namespace {

u16 bios_word(unsigned long phys) { return *(volatile u16 *)__va(phys); }

// Keeps the BIOS's top of conventional memory away from every allocator.
void reserve_ebda_region()
{
	if (pv_info.paravirt_enabled)
		return;
	unsigned int start = bios_reserved_start(bios_word(BIOS_LOWMEM_KILOBYTES),
						 bios_word(BIOS_EBDA_SEGMENT));
	reserve_early_overlap_ok(start, BIOS_END, "BIOS reserved");
}

}  // namespace

extern "C" __attribute__((noreturn)) void i386_start_kernel(void)
{
	boot_params_takeover(&boot_params, boot_command_line);
	reserve_trampoline_memory();
	reserve_early(__pa(_text), __pa(__bss_stop), "TEXT DATA BSS");
	if (boot_params.hdr.type_of_loader && boot_params.hdr.ramdisk_image) {
		u64 start = boot_params.hdr.ramdisk_image;
		reserve_early(start, start + boot_params.hdr.ramdisk_size, "RAMDISK");
	}
	if (boot_params.hdr.hardware_subarch != X86_SUBARCH_MRST) {
		x86_init.resources.probe_roms = probe_roms;
		x86_init.resources.reserve_resources = i386_reserve_resources;
		x86_init.mpparse.setup_ioapic_ids = setup_ioapic_ids_from_mpc;
		reserve_ebda_region();
	}
	start_kernel();
}

// Platform entries whose targets come with the guest support.
extern "C" void oguest_entry(void)
{
	for (;;)
		__asm__ __volatile__("cli; hlt");
}
