// The boot CPU's first C++: takes the zero page over, records the first early
// reservations, installs the PC platform hooks and calls start_kernel.
#include <asm/cpufeature.h>
#include <asm/cpuid.h>
#include <asm/e820.h>
#include <asm/io_apic.h>
#include <asm/mce.h>
#include <asm/oguest.h>
#include <asm/page_types.h>
#include <asm/paravirt.h>
#include <asm/processor.h>
#include <asm/sections.h>
#include <asm/setup.h>
#include <asm/stackprotector.h>
#include <asm/thread_info.h>
#include <asm/trampoline.h>
#include <asm/x86_init.h>
#include <quorv/acpi.h>
#include <quorv/console.h>
#include <quorv/init.h>
#include <quorv/virtio_console.h>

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

// The oguest host enters with paging off: register the shared page, then run on the first
// thread's stack at the kernel's addresses the host maps.
extern "C" __attribute__((naked)) void oguest_entry(void)
{
	__asm__("movl %0, %%eax\n\t"
		"movl $oguest_data - %c1, %%ebx\n\t"
		".byte 0x0f, 0x01, 0xc1\n\t"
		"movl $init_thread_union + %c2, %%esp\n\t"
		"movl $oguest_init, %%eax\n\t"
		"jmp *%%eax"
		:
		: "i"(OGUEST_HCALL_OGUEST_INIT), "i"(__PAGE_OFFSET), "i"(THREAD_SIZE));
}

// The boot CPU's GDT, the processor as the host shows it and the host's console, then the
// ordinary start-up.
extern "C" void oguest_init(void)
{
	oguest_start_up();
	setup_stack_canary_segment(0);
	switch_to_new_gdt(0);
	cpu_detect(&boot_cpu_data);
	boot_cpu_data.x86_capability[0] = cpuid_edx(1);
	set_cpu_cap(&boot_cpu_data, X86_FEATURE_FPU);
	mce_disabled = 1;
	disable_acpi();
	add_preferred_console((char *)"hvc", 0, nullptr);
	virtio_cons_early_init(early_put_chars);
	i386_start_kernel();
}
