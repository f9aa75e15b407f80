// Start of day of a paravirtualised Xen domain: entered from startup_xen with the start-of-day
// page, it installs the Xen platform hooks and the page-table entry policy before the
// ordinary start-up runs.
#include <asm/bootparam.h>
#include <asm/paravirt.h>
#include <asm/pgalloc.h>
#include <asm/pgtable_32_types.h>
#include <asm/reboot.h>
#include <asm/setup.h>
#include <asm/x86_init.h>
#include <asm/xen/hypercall.h>
#include <asm/xen/xen_ops.h>
#include <quorv/console.h>
#include <quorv/gfp_flags.h>
#include <asm/irqflags.h>
#include <quorv/xen/xen.h>

namespace {

// Step by step as the start of day requires; the page tables are Xen's until the MMU takes them.
void xen_init_platform_hooks(void)
{
	pv_info.kernel_rpl = 0;
	pv_info.shared_kernel_pmd = 0;
	pv_info.paravirt_enabled = 1;
	pv_info.name = "Xen";
	pv_apic_ops.startup_ipi_hook = (decltype(pv_apic_ops.startup_ipi_hook))_paravirt_nop;
	x86_init.resources.memory_setup = xen_memory_setup;
	x86_init.oem.banner = xen_banner;
	// Xen keeps caching and global mappings to itself; bit 10 marks its I/O mappings.
	__supported_pte_mask &= ~(_PAGE_PWT | _PAGE_PCD | _PAGE_GLOBAL);
	__supported_pte_mask |= _PAGE_IOMAP;
	__userpte_alloc_gfp &= ~GFP_HIGHMEM;
	xen_setup_features();
	xen_init_irq_ops();
	machine_ops = xen_machine_ops;
	__get_cpu_var(xen_vcpu) = &HYPERVISOR_shared_info->vcpu_info[0];
}

void xen_fill_boot_params(void)
{
	pv_info.kernel_rpl = xen_feature(XENFEAT_supervisor_mode_kernel) ? 0 : 1;
	boot_params.hdr.type_of_loader = 0x90;
	boot_params.hdr.ramdisk_image = xen_start_info->mod_start ? __pa(xen_start_info->mod_start) : 0;
	boot_params.hdr.ramdisk_size = xen_start_info->mod_len;
	boot_params.hdr.cmd_line_ptr = __pa(xen_start_info->cmd_line);
	add_preferred_console((char *)"xenboot", 0, nullptr);
	add_preferred_console((char *)"tty", 0, nullptr);
	add_preferred_console((char *)"hvc", 0, nullptr);
}

}  // namespace

extern "C" void xen_start_kernel(void)
{
	if (!xen_start_info)
		return;
	xen_domain_type = XEN_PV_DOMAIN;
	xen_init_platform_hooks();
	local_irq_disable();
	xen_fill_boot_params();
	xen_pv_continue_start_of_day();
}
