// The Xen guest's set-up: its memory map (the pages the domain was given, capped, with the ISA
// hole and the frame list and start-of-day structures Xen placed in memory kept away from the
// allocators), the architecture set-up, the idle halt and each vcpu's system-call entries.
#include <asm/bootparam.h>
#include <asm/cpufeature.h>
#include <asm/e820.h>
#include <asm/irqflags.h>
#include <asm/paravirt.h>
#include <asm/segment.h>
#include <asm/setup.h>
#include <asm/system.h>
#include <asm/thread_info.h>
#include <asm/xen/hypercall.h>
#include <asm/xen/smp.h>
#include <quorv/acpi.h>
#include <quorv/bug.h>
#include <quorv/init.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/string.h>
#include <asm/page_types.h>
#include <asm/xen/xen_ops.h>
#include <quorv/kernel.h>
#include <quorv/xen/xen.h>

// 32 GiB of pages.
#define XEN_MAX_PAGES 0x800000UL
#define ISA_HOLE_START 0xa0000
#define ISA_HOLE_SIZE 0x60000

extern "C" const char *xen_memory_setup(void)
{
	unsigned long max_pfn = min_t(unsigned long, xen_start_info->nr_pages, XEN_MAX_PAGES);

	e820.nr_map = 0;
	e820_add_region(0, (u64)max_pfn << PAGE_SHIFT, E820_RAM);
	e820_add_region(ISA_HOLE_START, ISA_HOLE_SIZE, E820_RESERVED);
	reserve_early(__pa(xen_start_info->mfn_list), __pa(xen_start_info->pt_base), "XEN START INFO");
	sanitize_e820_map(e820.map, ARRAY_SIZE(e820.map), &e820.nr_map);
	return "Xen";
}

// Every vcpu registers the sysenter entry for itself; a Xen that refuses it leaves the
// processors without SEP, so user space falls back to int 0x80.
extern "C" void xen_enable_sysenter(void)
{
	if (!boot_cpu_has(X86_FEATURE_SEP))
		return;
	callback_register sysenter = {CALLBACKTYPE_sysenter, CALLBACKF_mask_events, __KERNEL_CS,
				      (unsigned long)xen_sysenter_target};
	if (HYPERVISOR_callback_op(CALLBACKOP_register, &sysenter) != 0)
		setup_clear_cpu_cap(X86_FEATURE_SEP);
}

// Only a 64-bit kernel has a syscall-instruction entry to register.
extern "C" void xen_enable_syscall(void) {}

namespace {

void xen_register_callback(u16 type, void (*entry)(void))
{
	callback_register cb = {type, CALLBACKF_mask_events, __KERNEL_CS, (unsigned long)entry};
	if (HYPERVISOR_callback_op(CALLBACKOP_register, &cb))
		BUG();
}

}  // namespace

// The idle loop's halt: block in Xen until an event, with events let in as the block starts.
extern "C" void xen_idle(void)
{
	local_irq_disable();
	if (need_resched()) {
		local_irq_enable();
		return;
	}
	current_thread_info()->status &= ~THS_POLLING;
	// Seen by a waker before it decides whether an event must wake this vcpu.
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	xen_safe_halt();
	current_thread_info()->status |= THS_POLLING;
}

// The vDSO images as the kernel carries them, before they are copied out for user space, and the
// offset of their hardware-capability note's mask word.
extern "C" char vdso32_int80_start[], vdso32_sysenter_start[];
extern "C" const u32 VDSO32_NOTE_MASK;

namespace {

// Xen's segments are truncated: user-space runtime libraries must avoid negative segment
// offsets, which the "nosegneg" note bit (bit 1) tells them.
void xen_vdso_nosegneg(void)
{
	char *const images[] = {vdso32_int80_start, vdso32_sysenter_start};
	for (char *image : images) {
		u32 mask;
		memcpy(&mask, image + VDSO32_NOTE_MASK, sizeof(mask));
		mask |= 1u << 1;
		memcpy(image + VDSO32_NOTE_MASK, &mask, sizeof(mask));
	}
}

}  // namespace

extern "C" void xen_arch_setup(void)
{
	HYPERVISOR_vm_assist(VMASST_CMD_enable, VMASST_TYPE_4gb_segments);
	HYPERVISOR_vm_assist(VMASST_CMD_enable, VMASST_TYPE_writable_pagetables);
	if (!xen_feature(XENFEAT_auto_translated_physmap))
		HYPERVISOR_vm_assist(VMASST_CMD_enable, VMASST_TYPE_pae_extended_cr3);

	xen_register_callback(CALLBACKTYPE_event, xen_hypervisor_callback);
	xen_register_callback(CALLBACKTYPE_failsafe, xen_failsafe_callback);
	xen_enable_sysenter();
	xen_enable_syscall();

	physdev_set_iopl iopl = {1};
	int rc = HYPERVISOR_physdev_op(PHYSDEVOP_set_iopl, &iopl);
	if (rc != 0)
		printk(KERN_INFO "physdev_op failed %d\n", rc);

	if (!(xen_start_info->flags & SIF_INITDOMAIN)) {
		printk(KERN_INFO "ACPI in unprivileged domain disabled\n");
		disable_acpi();
	}

	// Xen's command line need not end within its buffer: the copy always does.
	size_t n = min_t(size_t, MAX_GUEST_CMDLINE, COMMAND_LINE_SIZE - 1);
	memcpy(boot_command_line, xen_start_info->cmd_line, n);
	boot_command_line[n] = '\0';

	pm_idle = xen_idle;
	paravirt_disable_iospace();
	xen_vdso_nosegneg();
}
