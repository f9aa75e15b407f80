// The paravirtualised start of day run whole against the simulated hypervisor, from the
// start-of-day page to the hand-over to the ordinary start-up: the tables it fills, the boot
// CPU's GDT, the kernel's own page tables taking over from the domain builder's, the boot CPU's
// data and the boot parameters; then machine frames mapped through those tables. Each run changes
// global state for good, so it runs in a child process, which sends back what the parent checks.
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fake_machine.h"
#include "host_kernel.h"
#include "start_kernel_handover_host.h"
#include "xensim.h"
#include "xensim_vcpu.h"

#include <asm/apic.h>
#include <asm/bootparam.h>
#include <asm/desc.h>
#include <asm/e820.h>
#include <asm/paravirt.h>
#include <asm/pgalloc.h>
#include <asm/pgtable.h>
#include <asm/pgtable_32_types.h>
#include <asm/processor.h>
#include <asm/reboot.h>
#include <asm/setup.h>
#include <asm/smp.h>
#include <asm/stackprotector.h>
#include <asm/tsc.h>
#include <asm/x86_init.h>
#include <asm/xen/cpu_ops.h>
#include <asm/xen/hypercall.h>
#include <asm/xen/mmu.h>
#include <asm/xen/page.h>
#include <asm/xen/smp.h>
#include <asm/xen/xen_ops.h>
#include <quorv/gfp.h>
#include <quorv/mm.h>
#include <quorv/mm_types.h>
#include <quorv/sched.h>
#include <quorv/xen/events.h>
#include <quorv/xen/xen.h>

extern "C" pmd_t level2_kernel_pgt[];
extern "C" pte_t level1_ident_pgt[];
extern "C" unsigned char empty_zero_page[];

namespace {

constexpr unsigned long ram_pages = 1024;

// Machine frames mapped at kernel addresses past low memory once the start of day has handed
// over (RAM from frame 0, so low memory ends at 4 MB; the start of day's own PTE pages map up to
// 10 MB). The supported-bits mask, which has lost the global bit, applies to present entries
// only: in a not-present one that bit means "no access".
struct mfn_case {
	const char *name;
	unsigned long offset;  // from the end of low memory
	unsigned long mfn;
	u64 prot, want_flags;
};
const mfn_case mfn_cases[] = {
	{"a page of Xen's above 4 GiB, read-write", 0, 0x123456, 0x163, 0x063},
	{"the last page the start of day maps, read-only", 0x5ff000, 0x7ffff, 0x161, 0x061},
	{"no access", 0x200000, 0x4321, _PAGE_PROTNONE, _PAGE_PROTNONE},
};
constexpr size_t nr_mfn_cases = sizeof(mfn_cases) / sizeof(mfn_cases[0]);

struct mfn_mapping {
	u64 entry;
	bool through_xen, table_pinned;
	unsigned long mfn_back;
};

// What the child saw once the start of day handed over.
struct outcome {
	bool handed_over;
	int domain_type;
	struct pv_info info;
	struct pv_init_ops init_ops;
	struct pv_cpu_ops cpu_ops;
	struct pv_irq_ops irq_ops;
	struct pv_mmu_ops mmu_ops;
	struct pv_apic_ops apic_ops;
	x86_init_ops x86;
	struct machine_ops machine;
	struct smp_ops smp;
	bool apic_hooks_replaced;
	u32 apic_read_value;
	u64 icr_read_value;
	u64 supported_pte_mask;
	gfp_t userpte_gfp;
	unsigned int cpuid_ecx_mask, cpuid_edx_mask;
	u8 type_of_loader;
	u32 ramdisk_image, ramdisk_size, cmd_line_ptr;
	u32 capability0;
	char hard_math, wp_works_ok;
	char console[128];
	char log[2048];
	// The page tables.
	pgd_t *init_pgd, *swapper;
	u64 swapper_entries[4];
	u64 kernel_pmd[6];
	unsigned long max_pfn_mapped, pt_base_pa, ident_mfn[4];
	u64 pagetables_start, pagetables_end;
	unsigned long builder_pgd_mfn, swapper_mfn, pmd_mfn, kernel_pmd_mfn;
	bool builder_pgd_pinned;
	unsigned int swapper_pin;
	unsigned long new_base;
	bool kernel_tables_read_only;
	// The boot CPU's GDT and vcpu.
	unsigned long gdt_frame, gdt_mfn, gdt_entries;
	u64 canary_desc_addr, canary_desc, canary_base;
	void *initial_gdt, *gdt_table;
	vcpu_info *vcpu0;
	u8 upcall_mask;
	bool runstate_registered;
	unsigned long possible;
	// Machine frames mapped after the hand-over.
	bool ram_placed;
	mfn_mapping mapped[nr_mfn_cases];
	unsigned long direct_mfn, direct_p2m;
};

struct run_config {
	const char *name;
	uint32_t features;
	unsigned int vcpus;
	bool map_machine_frames = false;  // RAM from frame 0, and the mappings after the hand-over
};

decltype(apic->read) native_apic_read;
decltype(apic->icr_read) native_icr_read;

// Gives a page of the program's own data a machine frame, entered in the frame list.
void give_frame(std::vector<unsigned long> &list, const void *page)
{
	unsigned long pfn = __pa(page) >> PAGE_SHIFT;
	if (pfn >= list.size())
		list.resize((pfn + P2M_ENTRIES_PER_PAGE) & ~(P2M_ENTRIES_PER_PAGE - 1), INVALID_P2M_ENTRY);
	list[pfn] = xensim::machine_frame(page);
}

u64 descriptor_base(u64 d)
{
	return ((d >> 16) & 0xffffff) | (((d >> 56) & 0xff) << 24);
}

// Xen validated every table the kernel's top level reaches when it was pinned and keeps them
// read-only; the simulator holds read-only only what was pinned itself, so the PTE pages that map
// past low memory are pinned as Xen holds them. Then the mappings, through the kernel's paths,
// made by a task with an address space of its own: the kernel's is still the one that changes.
void map_machine_frames(outcome &o)
{
	static mm_struct task_space;
	high_memory = __va(ram_pages << PAGE_SHIFT);
	for (int i = 1; i < 4; i++)
		pin_pagetable_pfn(MMUEXT_PIN_L1_TABLE, PFN_DOWN(__pa(&level1_ident_pgt[i * PTRS_PER_PTE])));
	current->mm = &task_space;
	for (size_t i = 0; i < nr_mfn_cases; i++) {
		const mfn_case &k = mfn_cases[i];
		unsigned long va = (unsigned long)high_memory + k.offset;
		set_pte_mfn(va, k.mfn, pgprot_t{k.prot});
		// Past the builder's PTE page, the start of day's own map frames 512 on.
		pte_t *pte = &level1_ident_pgt[PFN_DOWN(__pa(va)) - PTRS_PER_PTE];
		mfn_mapping &m = o.mapped[i];
		m.entry = pte->pte;
		for (const xensim::va_update &u : xensim::sim().va_updates)
			m.through_xen |= u.va == va && u.val == m.entry;
		m.table_pinned = xensim::sim().pinned.count(virt_to_mfn(pte)) == 1;
		if (k.prot & _PAGE_PRESENT)
			m.mfn_back = arbitrary_virt_to_mfn((char *)va + 0x123);
	}
	unsigned long last_low = ram_pages - 1;
	o.direct_mfn = arbitrary_virt_to_mfn((char *)__va(last_low << PAGE_SHIFT) + 0x123);
	o.direct_p2m = pfn_to_mfn(last_low);
}

// The domain builder's work, then the start of day; in the child.
outcome boot(const run_config &c)
{
	outcome o = {};
	if (c.map_machine_frames) {
		o.ram_placed = fake_machine::place(0);
		if (!o.ram_placed)
			return o;
	}
	fake_machine::build({.dma = 256, .normal = ram_pages - 256, .high = 0});
	std::vector<unsigned long> list = xensim::give_memory(fake_machine::base_pfn(), ram_pages);
	for (const void *p : {(const void *)swapper_pg_dir, (const void *)level2_kernel_pgt,
			      (const void *)empty_zero_page, (const void *)get_cpu_gdt_table(0)})
		give_frame(list, p);
	for (int i = 0; i < 4; i++)
		give_frame(list, &level1_ident_pgt[i * PTRS_PER_PTE]);

	// The builder's tables: a top level, the kernel's middle directory and one full PTE page,
	// in consecutive frames, the top level pinned.
	page *tables = alloc_pages(GFP_KERNEL | GFP_ZERO, 2);
	auto *pgd = (u64 *)page_address(tables);
	auto *pmd = (u64 *)page_address(tables + 1);
	auto *pte = (u64 *)page_address(tables + 2);
	auto mfn = [&](const void *p) { return (u64)list[__pa(p) >> PAGE_SHIFT]; };
	for (unsigned i = 0; i < PTRS_PER_PTE; i++)
		pte[i] = (u64)list[fake_machine::base_pfn() + i] << PAGE_SHIFT | 0x163;
	pmd[0] = mfn(pte) << PAGE_SHIFT | _PAGE_TABLE;
	pgd[0] = pgd[3] = mfn(pmd) << PAGE_SHIFT | _PAGE_PRESENT;
	mmuext_op pin = {MMUEXT_PIN_L3_TABLE, (u32)mfn(pgd), 0};
	if (HYPERVISOR_mmuext_op(&pin, 1, nullptr, DOMID_SELF))
		abort();

	static start_info info;
	memset(&info, 0, sizeof(info));
	strcpy(info.magic, "xen-3.0-x86_32p");
	info.nr_pages = list.size();
	info.mfn_list = (unsigned long)list.data();
	info.pt_base = (unsigned long)pgd;
	info.nr_pt_frames = 3;
	info.mod_start = 0xc2000000;
	info.mod_len = 0x12345;
	strcpy((char *)info.cmd_line, "console=hvc0");
	xensim::sim().cfg.features = c.features;
	xensim::vcpu_state().count = c.vcpus;
	xen_start_info = &info;
	for (unsigned int cpu = 1; cpu < NR_CPUS; cpu++)
		set_cpu_possible(cpu, false);
	native_apic_read = apic->read;
	native_icr_read = apic->icr_read;

	o.pt_base_pa = __pa(pgd);
	for (int i = 0; i < 4; i++)
		o.ident_mfn[i] = (unsigned long)mfn(&level1_ident_pgt[i * PTRS_PER_PTE]);
	o.handed_over = host_start_of_day(xen_start_kernel);
	o.domain_type = xen_domain_type;
	o.info = pv_info;
	o.init_ops = pv_init_ops;
	o.cpu_ops = pv_cpu_ops;
	o.irq_ops = pv_irq_ops;
	o.mmu_ops = pv_mmu_ops;
	o.apic_ops = pv_apic_ops;
	o.x86 = x86_init;
	o.machine = machine_ops;
	o.smp = smp_ops;
	o.apic_hooks_replaced = apic->read != native_apic_read && apic->icr_read != native_icr_read;
	o.apic_read_value = apic->read(APIC_ID);
	o.icr_read_value = apic->icr_read();
	o.supported_pte_mask = __supported_pte_mask;
	o.userpte_gfp = __userpte_alloc_gfp;
	o.cpuid_ecx_mask = cpuid_leaf1_ecx_mask;
	o.cpuid_edx_mask = cpuid_leaf1_edx_mask;
	o.type_of_loader = boot_params.hdr.type_of_loader;
	o.ramdisk_image = boot_params.hdr.ramdisk_image;
	o.ramdisk_size = boot_params.hdr.ramdisk_size;
	o.cmd_line_ptr = boot_params.hdr.cmd_line_ptr;
	o.capability0 = boot_cpu_data.x86_capability[0];
	o.hard_math = boot_cpu_data.hard_math;
	o.wp_works_ok = boot_cpu_data.wp_works_ok;
	strncpy(o.console, xensim::sim().console.c_str(), sizeof(o.console) - 1);
	std::string log = host_log();
	strncpy(o.log, log.c_str() + (log.size() > sizeof(o.log) - 1 ? log.size() - (sizeof(o.log) - 1) : 0), sizeof(o.log) - 1);

	o.init_pgd = init_mm.pgd;
	o.swapper = swapper_pg_dir;
	for (int i = 0; i < 4; i++)
		o.swapper_entries[i] = swapper_pg_dir[i].pgd;
	for (int i = 0; i < 6; i++)
		o.kernel_pmd[i] = level2_kernel_pgt[i].pmd;
	o.max_pfn_mapped = max_pfn_mapped;
	for (const struct early_res &r : early_res)
		if (!strcmp(r.name, "XEN PAGETABLES")) {
			o.pagetables_start = r.start;
			o.pagetables_end = r.end;
		}
	o.builder_pgd_mfn = (unsigned long)mfn(pgd);
	o.swapper_mfn = (unsigned long)mfn(swapper_pg_dir);
	o.pmd_mfn = (unsigned long)mfn(pmd);
	o.kernel_pmd_mfn = (unsigned long)mfn(level2_kernel_pgt);
	o.builder_pgd_pinned = xensim::sim().pinned.count(o.builder_pgd_mfn);
	auto s = xensim::sim().pinned.find(o.swapper_mfn);
	o.swapper_pin = s == xensim::sim().pinned.end() ? 0 : s->second;
	o.new_base = xensim::loaded_base();
	// Every table page the kernel owns from now on is mapped read-only.
	o.kernel_tables_read_only = true;
	for (const void *p : {(const void *)swapper_pg_dir, (const void *)level2_kernel_pgt,
			      (const void *)empty_zero_page, (const void *)&level1_ident_pgt[0]}) {
		bool found = false;
		for (const xensim::va_update &u : xensim::sim().va_updates)
			if (u.va == (unsigned long)p)
				found = (u.val & 0xfff) == (XEN_PAGE_KERNEL_RO & 0xfff);
		o.kernel_tables_read_only &= found;
	}

	o.gdt_table = get_cpu_gdt_table(0);
	o.initial_gdt = xen_initial_gdt;
	o.gdt_frame = xensim::sim().gdt_frames.empty() ? 0 : xensim::sim().gdt_frames[0];
	o.gdt_mfn = (unsigned long)mfn(get_cpu_gdt_table(0));
	o.gdt_entries = xensim::sim().gdt_entries;
	u64 canary_slot = virt_to_machine(&get_cpu_gdt_table(0)[GDT_ENTRY_STACK_CANARY]);
	for (const auto &d : xensim::sim().descriptors)
		if (d.first == canary_slot) {
			o.canary_desc_addr = d.first;
			o.canary_desc = d.second;
		}
	o.canary_base = descriptor_base(o.canary_desc);
	o.vcpu0 = per_cpu(xen_vcpu, 0);
	o.upcall_mask = o.vcpu0 ? o.vcpu0->evtchn_upcall_mask : 0xff;
	o.runstate_registered = xensim::sim().runstate.count(0);
	o.possible = cpumask_bits(cpu_possible_mask)[0];
	if (c.map_machine_frames && o.handed_over)
		map_machine_frames(o);
	return o;
}

outcome boot_in_child(const run_config &c)
{
	int fds[2];
	outcome o = {};
	if (pipe(fds))
		return o;
	pid_t pid = fork();
	if (pid == 0) {
		close(fds[0]);
		outcome got = boot(c);
		ssize_t n = write(fds[1], &got, sizeof(got));
		_exit(n == (ssize_t)sizeof(got) ? 0 : 1);
	}
	close(fds[1]);
	size_t have = 0;
	while (have < sizeof(o)) {
		ssize_t n = read(fds[0], (char *)&o + have, sizeof(o) - have);
		if (n <= 0)
			break;
		have += (size_t)n;
	}
	close(fds[0]);
	int status = 0;
	waitpid(pid, &status, 0);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": the start of day died";
	EXPECT_EQ(have, sizeof(o)) << c.name;
	return o;
}

#define SLOT(table, slot, want) {#slot, (const void *)o.table.slot, (const void *)(want)}

TEST(xen_boot, WithoutAStartOfDayPageNothingIsInstalled)
{
	struct pv_info saved = pv_info;
	struct pv_cpu_ops saved_cpu = pv_cpu_ops;
	xen_start_info = nullptr;
	EXPECT_FALSE(host_start_of_day(xen_start_kernel));
	EXPECT_EQ(xen_domain_type, XEN_NATIVE);
	EXPECT_EQ(pv_info.name, saved.name);
	EXPECT_EQ(memcmp(&pv_cpu_ops, &saved_cpu, sizeof(saved_cpu)), 0);
}

TEST(xen_boot, StartOfDayFillsTheTablesAndHandsOver)
{
	outcome o = boot_in_child({"plain", 1u << XENFEAT_mmu_pt_update_preserve_ad, 2});
	ASSERT_TRUE(o.handed_over) << o.log;
	EXPECT_EQ(std::string(o.log).find("multicall(s) failed"), std::string::npos) << o.log;
	EXPECT_EQ(o.domain_type, XEN_PV_DOMAIN);
	EXPECT_STREQ(o.info.name, "Xen");
	EXPECT_EQ(o.info.paravirt_enabled, 1u);
	EXPECT_EQ(o.info.shared_kernel_pmd, 0u);
	EXPECT_EQ(o.info.kernel_rpl, 1u) << "the kernel runs in ring 1";
	EXPECT_EQ((const void *)o.init_ops.patch, (const void *)xen_patch);

	const struct {
		const char *slot;
		const void *got, *want;
	} slots[] = {
		SLOT(cpu_ops, get_debugreg, xen_get_debugreg),
		SLOT(cpu_ops, set_debugreg, xen_set_debugreg),
		SLOT(cpu_ops, clts, xen_clts),
		SLOT(cpu_ops, read_cr0, xen_read_cr0),
		SLOT(cpu_ops, write_cr0, xen_write_cr0),
		SLOT(cpu_ops, read_cr4_safe, native_read_cr4_safe),
		SLOT(cpu_ops, read_cr4, native_read_cr4),
		SLOT(cpu_ops, write_cr4, xen_write_cr4),
		SLOT(cpu_ops, load_tr_desc, _paravirt_nop),
		SLOT(cpu_ops, load_gdt, xen_load_gdt),
		SLOT(cpu_ops, load_idt, xen_load_idt),
		SLOT(cpu_ops, store_gdt, native_store_gdt),
		SLOT(cpu_ops, store_idt, native_store_idt),
		SLOT(cpu_ops, set_ldt, xen_set_ldt),
		SLOT(cpu_ops, store_tr, xen_store_tr),
		SLOT(cpu_ops, load_tls, xen_load_tls),
		SLOT(cpu_ops, write_ldt_entry, xen_write_ldt_entry),
		SLOT(cpu_ops, write_gdt_entry, xen_write_gdt_entry),
		SLOT(cpu_ops, write_idt_entry, xen_write_idt_entry),
		SLOT(cpu_ops, alloc_ldt, xen_alloc_ldt),
		SLOT(cpu_ops, free_ldt, xen_free_ldt),
		SLOT(cpu_ops, load_sp0, xen_load_sp0),
		SLOT(cpu_ops, set_iopl_mask, xen_set_iopl_mask),
		SLOT(cpu_ops, wbinvd, native_wbinvd),
		SLOT(cpu_ops, io_delay, xen_io_delay),
		SLOT(cpu_ops, cpuid, xen_cpuid),
		SLOT(cpu_ops, read_msr, native_read_msr_safe),
		SLOT(cpu_ops, rdmsr_regs, nullptr),
		SLOT(cpu_ops, write_msr, xen_write_msr_safe),
		SLOT(cpu_ops, wrmsr_regs, nullptr),
		SLOT(cpu_ops, read_tsc, native_read_tsc),
		SLOT(cpu_ops, read_pmc, native_read_pmc),
		SLOT(cpu_ops, read_tscp, nullptr),
		SLOT(cpu_ops, irq_enable_sysexit, xen_sysexit),
		SLOT(cpu_ops, usergs_sysret64, nullptr),
		SLOT(cpu_ops, usergs_sysret32, nullptr),
		SLOT(cpu_ops, iret, xen_iret),
		SLOT(cpu_ops, swapgs, _paravirt_nop),
		SLOT(cpu_ops, start_context_switch, paravirt_start_context_switch),
		SLOT(cpu_ops, end_context_switch, xen_end_context_switch),
		SLOT(apic_ops, startup_ipi_hook, _paravirt_nop),
		SLOT(irq_ops, safe_halt, xen_safe_halt),
		SLOT(irq_ops, halt, xen_halt),
		SLOT(mmu_ops, write_cr3, xen_write_cr3),
		SLOT(mmu_ops, set_pte, xen_set_pte_init),
		SLOT(mmu_ops, ptep_modify_prot_start, xen_ptep_modify_prot_start),
		SLOT(mmu_ops, ptep_modify_prot_commit, xen_ptep_modify_prot_commit),
		SLOT(x86, resources.memory_setup, xen_memory_setup),
		SLOT(x86, oem.arch_setup, xen_arch_setup),
		SLOT(x86, oem.banner, xen_banner),
		SLOT(x86, irqs.intr_init, xen_init_IRQ),
		SLOT(machine, restart, xen_machine_ops.restart),
		SLOT(machine, halt, xen_machine_ops.halt),
		SLOT(machine, power_off, xen_machine_ops.power_off),
		SLOT(machine, crash_shutdown, xen_machine_ops.crash_shutdown),
		SLOT(smp, cpu_up, xen_cpu_up),
		SLOT(smp, smp_prepare_cpus, xen_smp_prepare_cpus),
	};
	for (const auto &s : slots)
		EXPECT_EQ(s.got, s.want) << s.slot;
	EXPECT_TRUE(o.apic_hooks_replaced);
	EXPECT_EQ(o.apic_read_value, 0u) << "there is no local APIC";
	EXPECT_EQ(o.icr_read_value, 0u);

	// Page-table entries: no caching bits or global pages, bit 10 available; user tables never
	// in high memory.
	EXPECT_EQ(o.supported_pte_mask & (_PAGE_PWT | _PAGE_PCD | _PAGE_GLOBAL), 0u);
	EXPECT_NE(o.supported_pte_mask & _PAGE_IOMAP, 0u);
	EXPECT_EQ(o.userpte_gfp & GFP_HIGHMEM, 0u);
	// CPUID leaf 1: XSAVE hidden; MCE, APIC, MCA, ACPI and ACC hidden, MTRR visible.
	EXPECT_EQ(o.cpuid_ecx_mask & (1u << 26), 0u);
	EXPECT_EQ(o.cpuid_edx_mask, 0xdfbfbd7fu);
	EXPECT_EQ(o.capability0 & ((1u << 7) | (1u << 9) | (1u << 14) | (1u << 22) | (1u << 29)), 0u);
	EXPECT_EQ(o.hard_math, 1);
	EXPECT_EQ(o.wp_works_ok, 1);

	// The boot CPU's own GDT, handed to Xen by machine frame; its stack-protector segment is the
	// per-CPU canary record.
	EXPECT_EQ(o.initial_gdt, o.gdt_table);
	EXPECT_EQ(o.gdt_frame, o.gdt_mfn);
	EXPECT_EQ(o.gdt_entries, (unsigned long)GDT_ENTRIES);
	ASSERT_NE(o.canary_desc_addr, 0u) << "entry 28 written through Xen";
	EXPECT_EQ(o.canary_base, (u64)(unsigned long)&per_cpu(stack_canary, 0));
	EXPECT_EQ(offsetof(stack_canary_record, canary), 20u);

	// The kernel's page tables took over from the builder's.
	EXPECT_EQ(o.init_pgd, o.swapper);
	EXPECT_FALSE(o.builder_pgd_pinned) << "the builder's top level is ordinary memory again";
	EXPECT_EQ(o.swapper_pin, (unsigned)MMUEXT_PIN_L3_TABLE);
	EXPECT_EQ(o.new_base, o.swapper_mfn);
	EXPECT_EQ(o.swapper_entries[0], o.pmd_mfn << PAGE_SHIFT | _PAGE_PRESENT) << "copied";
	EXPECT_EQ(o.swapper_entries[3], (u64)o.kernel_pmd_mfn << PAGE_SHIFT | _PAGE_PRESENT) << o.log;
	EXPECT_EQ(o.kernel_pmd[0] & ~XEN_PTE_MFN_MASK, (u64)_PAGE_TABLE) << "the builder's PTE page kept";
	for (int i = 1; i < 5; i++)
		EXPECT_EQ(o.kernel_pmd[i], (u64)o.ident_mfn[i - 1] << PAGE_SHIFT | _PAGE_TABLE) << i;
	EXPECT_EQ(o.kernel_pmd[5], 0u) << "four PTE pages of its own, no more";
	EXPECT_EQ(o.max_pfn_mapped, std::max<unsigned long>(PFN_DOWN(o.pt_base_pa + 3 * PAGE_SIZE + 512 * 1024),
							      5 * PTRS_PER_PTE - 1));
	EXPECT_TRUE(o.kernel_tables_read_only);
	EXPECT_EQ(o.pagetables_end - o.pagetables_start, 3u * PAGE_SIZE);

	EXPECT_EQ(o.type_of_loader, 0x90);
	EXPECT_EQ(o.ramdisk_image, 0x2000000u);
	EXPECT_EQ(o.ramdisk_size, 0x12345u);
	EXPECT_NE(o.cmd_line_ptr, 0u);
	EXPECT_STREQ(o.console, "mapping kernel into physical memory\nabout to get started...\n");
	EXPECT_EQ(o.vcpu0, &xen_dummy_shared_info.vcpu_info[0]);
	EXPECT_EQ(o.upcall_mask, 1) << "interrupts off";
	EXPECT_TRUE(o.runstate_registered);
	EXPECT_EQ(o.possible, 3ul) << "the two vcpus Xen has";
}

TEST(xen_boot, RingAndAccessBitHooksFollowTheFeatures)
{
	static const struct {
		run_config c;
		unsigned int rpl;
		bool xen_prot_pair;
	} cases[] = {
		{{"no features", 0, 1}, 1, false},
		{{"supervisor mode", 1u << XENFEAT_supervisor_mode_kernel, 1}, 0, false},
	};
	for (const auto &k : cases) {
		outcome o = boot_in_child(k.c);
		ASSERT_TRUE(o.handed_over) << k.c.name;
		EXPECT_EQ(o.info.kernel_rpl, k.rpl) << k.c.name;
		EXPECT_EQ(o.mmu_ops.ptep_modify_prot_start == xen_ptep_modify_prot_start, k.xen_prot_pair) << k.c.name;
		EXPECT_EQ(o.possible, 1ul) << k.c.name;
	}
}

TEST(xen_boot, MachineFramesMapPastLowMemoryThroughXenAndTranslateBack)
{
	outcome o = boot_in_child({"machine frames", 0, 1, true});
	ASSERT_TRUE(o.ram_placed) << "the host has the kernel's direct mapping at 0xc0000000 taken";
	ASSERT_TRUE(o.handed_over) << o.log;
	for (size_t i = 0; i < nr_mfn_cases; i++) {
		const mfn_case &k = mfn_cases[i];
		const mfn_mapping &m = o.mapped[i];
		EXPECT_EQ(m.entry, (u64)k.mfn << PAGE_SHIFT | k.want_flags) << k.name << ": the frame as given";
		EXPECT_TRUE(m.through_xen) << k.name;
		EXPECT_TRUE(m.table_pinned) << k.name << ": a plain store there would have been refused";
		if (k.prot & _PAGE_PRESENT) {
			EXPECT_EQ(m.mfn_back, k.mfn) << k.name;
		}
	}
	EXPECT_EQ(o.direct_mfn, o.direct_p2m) << "low memory translates through the p2m";
	EXPECT_NE(o.direct_p2m, INVALID_P2M_ENTRY & ~FOREIGN_FRAME_BIT) << "a frame of the domain's";
}

}  // namespace
