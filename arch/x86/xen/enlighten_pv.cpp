// Start of day of a paravirtualised Xen domain: entered from startup_xen with the start-of-day
// page, it installs the Xen platform hooks and the page-table entry policy, builds the kernel's
// page tables from the domain builder's, and hands over to the ordinary start-up.
#include <asm/bootparam.h>
#include <asm/desc.h>
#include <asm/stackprotector.h>
#include <asm/processor.h>
#include <asm/apic.h>
#include <asm/early_printk.h>
#include <asm/paravirt.h>
#include <asm/pgalloc.h>
#include <asm/pgtable_32_types.h>
#include <asm/reboot.h>
#include <asm/setup.h>
#include <asm/tsc.h>
#include <asm/x86_init.h>
#include <asm/xen/cpu_ops.h>
#include <asm/xen/hypercall.h>
#include <asm/xen/mmu.h>
#include <asm/xen/page.h>
#include <asm/xen/smp.h>
#include <asm/xen/xen_ops.h>
#include <quorv/console.h>
#include <quorv/gfp_flags.h>
#include <quorv/mm.h>
#include <quorv/string.h>
#include <asm/irqflags.h>
#include <quorv/xen/hvc_xen.h>
#include <quorv/xen/xen.h>

namespace {

// The processor operations whose state Xen keeps; the slots not named stay empty.
void xen_init_cpu_ops(void)
{
	memset(&pv_cpu_ops, 0, sizeof(pv_cpu_ops));
	pv_cpu_ops.get_debugreg = xen_get_debugreg;
	pv_cpu_ops.set_debugreg = xen_set_debugreg;
	pv_cpu_ops.clts = xen_clts;
	pv_cpu_ops.read_cr0 = xen_read_cr0;
	pv_cpu_ops.write_cr0 = xen_write_cr0;
	pv_cpu_ops.read_cr4_safe = native_read_cr4_safe;
	pv_cpu_ops.read_cr4 = native_read_cr4;
	pv_cpu_ops.write_cr4 = xen_write_cr4;
	pv_cpu_ops.load_tr_desc = (decltype(pv_cpu_ops.load_tr_desc))_paravirt_nop;
	pv_cpu_ops.load_gdt = xen_load_gdt;
	pv_cpu_ops.load_idt = xen_load_idt;
	pv_cpu_ops.store_gdt = native_store_gdt;
	pv_cpu_ops.store_idt = native_store_idt;
	pv_cpu_ops.set_ldt = xen_set_ldt;
	pv_cpu_ops.store_tr = xen_store_tr;
	pv_cpu_ops.load_tls = xen_load_tls;
	pv_cpu_ops.write_ldt_entry = xen_write_ldt_entry;
	pv_cpu_ops.write_gdt_entry = xen_write_gdt_entry;
	pv_cpu_ops.write_idt_entry = xen_write_idt_entry;
	pv_cpu_ops.alloc_ldt = xen_alloc_ldt;
	pv_cpu_ops.free_ldt = xen_free_ldt;
	pv_cpu_ops.load_sp0 = xen_load_sp0;
	pv_cpu_ops.set_iopl_mask = xen_set_iopl_mask;
	pv_cpu_ops.wbinvd = native_wbinvd;
	pv_cpu_ops.io_delay = xen_io_delay;
	pv_cpu_ops.cpuid = xen_cpuid;
	pv_cpu_ops.read_msr = native_read_msr_safe;
	pv_cpu_ops.write_msr = xen_write_msr_safe;
	pv_cpu_ops.read_tsc = native_read_tsc;
	pv_cpu_ops.read_pmc = native_read_pmc;
	pv_cpu_ops.irq_enable_sysexit = (decltype(pv_cpu_ops.irq_enable_sysexit))xen_sysexit;
	pv_cpu_ops.iret = (decltype(pv_cpu_ops.iret))xen_iret;
	pv_cpu_ops.swapgs = (decltype(pv_cpu_ops.swapgs))_paravirt_nop;
	pv_cpu_ops.start_context_switch = (decltype(pv_cpu_ops.start_context_switch))paravirt_start_context_switch;
	pv_cpu_ops.end_context_switch = xen_end_context_switch;
	pv_apic_ops.startup_ipi_hook = (decltype(pv_apic_ops.startup_ipi_hook))_paravirt_nop;
}

// The boot CPU's per-CPU GDT, written and loaded before any page table can be looked up: the
// boot forms find the table in the direct map. Its stack-protector segment is the per-CPU
// canary record (entry 28, the canary at offset 20).
void xen_switch_to_percpu_gdt(void)
{
	pv_cpu_ops.write_gdt_entry = xen_write_gdt_entry_boot;
	pv_cpu_ops.load_gdt = xen_load_gdt_boot;
	setup_stack_canary_segment(0);
	switch_to_new_gdt(0);
	pv_cpu_ops.write_gdt_entry = xen_write_gdt_entry;
	pv_cpu_ops.load_gdt = xen_load_gdt;
}

// Step by step as the start of day requires; the page tables are Xen's until the MMU takes them.
void xen_init_platform_hooks(void)
{
	pv_info.kernel_rpl = 0;
	pv_info.shared_kernel_pmd = 0;
	pv_info.paravirt_enabled = 1;
	pv_info.name = "Xen";
	pv_init_ops.patch = xen_patch;
	xen_init_cpu_ops();
	x86_init.resources.memory_setup = xen_memory_setup;
	x86_init.oem.arch_setup = xen_arch_setup;
	x86_init.oem.banner = xen_banner;
	// Xen keeps caching and global mappings to itself; bit 10 marks its I/O mappings.
	__supported_pte_mask &= ~(_PAGE_PWT | _PAGE_PCD | _PAGE_GLOBAL);
	__supported_pte_mask |= _PAGE_IOMAP;
	__userpte_alloc_gfp &= ~GFP_HIGHMEM;
	xen_init_time_ops();
	xen_init_mmu_ops();
	xen_setup_features();
	if (!xen_feature(XENFEAT_auto_translated_physmap))
		xen_build_dynamic_phys_to_machine();
	xen_switch_to_percpu_gdt();
	xen_init_irq_ops();
	// Xen keeps XSAVE, the local APIC, machine checks and ACPI to itself.
	cpuid_leaf1_ecx_mask &= ~(1u << 26);
	cpuid_leaf1_edx_mask = 0xdfbfbd7f;
	if (xen_feature(XENFEAT_mmu_pt_update_preserve_ad)) {
		pv_mmu_ops.ptep_modify_prot_start = xen_ptep_modify_prot_start;
		pv_mmu_ops.ptep_modify_prot_commit = xen_ptep_modify_prot_commit;
	}
	xen_init_apic();
	machine_ops = xen_machine_ops;
	xen_initial_gdt = get_cpu_gdt_table(0);
	xen_smp_init();
	__get_cpu_var(xen_vcpu) = &HYPERVISOR_shared_info->vcpu_info[0];
}

// The boot CPU as Xen shows it: an FPU with working write protection, and the leaf-1 features
// Xen lets through.
void xen_boot_cpu_data(void)
{
	cpu_detect(&boot_cpu_data);
	boot_cpu_data.hard_math = 1;
	boot_cpu_data.wp_works_ok = 1;
	unsigned int ax = 1, bx = 0, cx = 0, dx = 0;
	xen_cpuid(&ax, &bx, &cx, &dx);
	boot_cpu_data.x86_capability[0] = dx;
}

void xen_fill_boot_params(void)
{
	boot_params.hdr.type_of_loader = 0x90;
	boot_params.hdr.ramdisk_image = xen_start_info->mod_start ? __pa(xen_start_info->mod_start) : 0;
	boot_params.hdr.ramdisk_size = xen_start_info->mod_len;
	boot_params.hdr.cmd_line_ptr = __pa(xen_start_info->cmd_line);
	early_xen_console = &xenboot_console;
	add_preferred_console((char *)"xenboot", 0, nullptr);
	add_preferred_console((char *)"tty", 0, nullptr);
	add_preferred_console((char *)"hvc", 0, nullptr);
}

}  // namespace

// Entered from startup_xen on the start-of-day page; never returns once there is one.
extern "C" void xen_start_kernel(void)
{
	if (!xen_start_info)
		return;
	xen_domain_type = XEN_PV_DOMAIN;
	xen_init_platform_hooks();
	local_irq_disable();
	xen_raw_console_write("mapping kernel into physical memory\n");
	init_mm.pgd = xen_setup_kernel_pagetable((pgd_t *)xen_start_info->pt_base, xen_start_info->nr_pages);
	pv_info.kernel_rpl = xen_feature(XENFEAT_supervisor_mode_kernel) ? 0 : 1;
	xen_reserve_top();
	xen_boot_cpu_data();
	xen_fill_boot_params();
	xen_raw_console_write("about to get started...\n");
	xen_setup_runstate_info(0);
	i386_start_kernel();
}
