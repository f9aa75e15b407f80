// The VMI guest: finds and checks the hypervisor's option ROM, fills the paravirt tables with
// its entry points (or wrappers around them) per its relocation answers, and patches the
// interrupt-flag and return sites into direct calls into the ROM.
#include <asm/alternative.h>
#include <asm/apic.h>
#include <asm/atomic64.h>
#include <asm/cpufeature.h>
#include <asm/desc.h>
#include <asm/fixmap.h>
#include <asm/io_apic.h>
#include <asm/irqflags.h>
#include <asm/msr.h>
#include <asm/paravirt.h>
#include <asm/pgtable.h>
#include <asm/pgtable_32_types.h>
#include <asm/processor-flags.h>
#include <asm/processor.h>
#include <asm/segment.h>
#include <asm/thread_struct.h>
#include <asm/vmi.h>
#include <asm/vmi_time.h>
#include <asm/x86_init.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/highmem.h>
#include <quorv/init.h>
#include <quorv/mm.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/string.h>

extern "C" {
vrom_header *vmi_rom;
int disable_vmi_timer;
struct vmi_timer_ops vmi_timer_ops;
}

namespace {
int disable_pge, disable_pse, disable_sep, disable_tsc, disable_mtrr, disable_noidle;

// The ROM entries the wrappers call; empty when the ROM lacks the call.
struct {
	void *cpuid;
	void (__regparm3 *_set_ldt)(u32 selector);
	void (__regparm3 *set_tr)(u32 selector);
	void (__regparm3 *write_idt_entry)(void *idt, unsigned entry, u32 low, u32 high);
	void (__regparm3 *write_gdt_entry)(void *gdt, unsigned entry, u32 low, u32 high);
	void (__regparm3 *write_ldt_entry)(void *ldt, unsigned entry, u32 low, u32 high);
	void (__regparm3 *set_kernel_stack)(u32 selector, u32 sp0);
	void (__regparm3 *allocate_page)(u32 pfn, u32 flags, u32 clone_pfn, u32 start, u32 count);
	void (__regparm3 *release_page)(u32 pfn, u32 flags);
	void (__regparm3 *set_pte)(pteval_t pteval, void *ptep, unsigned flags);
	void (__regparm3 *update_pte)(void *ptep, unsigned flags);
	void (__regparm3 *set_linear_mapping)(int slot, void *va, u32 pages, u32 ppn);
	void (__regparm3 *_flush_tlb)(int how);
	void (__regparm3 *set_initial_ap_state)(u32 state_pa, u32 apic_id);
	void (__regparm3 *halt)(void);
	void (__regparm3 *set_lazy_mode)(int mode);
	u32 (__regparm3 *apic_read)(u32 reg);
	void (__regparm3 *apic_write)(u32 reg, u32 value);
} vmi_ops;

// Slot values that are never called: their sites are always rewritten by vmi_patch.
void *const vmi_iret_marker = (void *)0xfeedbab0;
void *const vmi_sysexit_marker = (void *)0xfeefbab0;

void __regparm3 vmi_nop(void) {}

// A ROM answer no wrapper can use keeps the native operation, with a warning.
void vmi_bad_answer(int call, int type)
{
	printk(KERN_WARNING "VMI: Unusable relocation type %d for call %d\n", type, call);
}

vmi_relocation_info vmi_get_reloc(int call)
{
	auto get_reloc = (u64 (__regparm3 *)(int))(void *)vmi_rom->get_reloc;
	u64 reloc = get_reloc(call);
	vmi_relocation_info rel;
	memcpy(&rel, &reloc, sizeof(rel));
	return rel;
}

// The entry of a call the ROM answers with a call relocation; no-ops count as absent.
void *vmi_get_function(int call)
{
	vmi_relocation_info rel = vmi_get_reloc(call);
	if (rel.type == VMI_RELOCATION_CALL_REL)
		return (void *)rel.eip;
	if (rel.type != VMI_RELOCATION_NONE && rel.type != VMI_RELOCATION_NOP)
		vmi_bad_answer(call, rel.type);
	return nullptr;
}

// A slot the ROM entry fills directly: its entry, vmi_nop, or the native operation kept.
template <typename F>
void para_fill(F &slot, int call, const char *name)
{
	vmi_relocation_info rel = vmi_get_reloc(call);
	switch (rel.type) {
	case VMI_RELOCATION_CALL_REL:
		slot = (F)(void *)rel.eip;
		break;
	case VMI_RELOCATION_NOP:
		slot = (F)(void *)vmi_nop;
		break;
	case VMI_RELOCATION_NONE:
		break;
	default:
		printk(KERN_WARNING "VMI: Unknown relocation type %d for %s\n", rel.type, name);
	}
}

void para_fill(paravirt_callee_save &slot, int call, const char *name) { para_fill(slot.func, call, name); }

// A slot a wrapper fills when the ROM provides the call; the entry goes to vmi_ops.
template <typename F, typename E>
void para_wrap(F &slot, F wrapper, E &entry, int call)
{
	vmi_relocation_info rel = vmi_get_reloc(call);
	if (rel.type == VMI_RELOCATION_CALL_REL) {
		entry = (E)(void *)rel.eip;
		slot = wrapper;
	} else if (rel.type != VMI_RELOCATION_NONE && rel.type != VMI_RELOCATION_NOP) {
		vmi_bad_answer(call, rel.type);
	}
}

unsigned patch_internal(int call, unsigned len, void *insns, unsigned long ip)
{
	vmi_relocation_info rel = vmi_get_reloc(call);
	u8 *buf = (u8 *)insns;
	switch (rel.type) {
	case VMI_RELOCATION_CALL_REL:
	case VMI_RELOCATION_JUMP_REL: {
		if (len < 5)
			return len;  // no room for the call: the site keeps its call through the slot
		buf[0] = rel.type == VMI_RELOCATION_CALL_REL ? 0xe8 : 0xe9;
		s32 disp = (s32)((unsigned long)rel.eip - (ip + 5));
		memcpy(buf + 1, &disp, 4);
		return 5;
	}
	case VMI_RELOCATION_NOP:
		return 0;
	case VMI_RELOCATION_NONE:
		return len;
	default:
		vmi_bad_answer(call, rel.type);
		return len;
	}
}

// Descriptor writes hand the table, the index and the descriptor's two halves.
void desc_halves(const void *desc, u32 *low, u32 *high)
{
	memcpy(low, desc, 4);
	memcpy(high, (const u8 *)desc + 4, 4);
}

// The ROM's CPUID takes the leaf in EAX and the sub-leaf in ECX and answers in all four.
void vmi_rom_cpuid(void *entry, unsigned int *ax, unsigned int *bx, unsigned int *cx, unsigned int *dx)
{
	unsigned int a = *ax, b, c = *cx, d;
	__asm__ __volatile__("call *%4" : "+a"(a), "=b"(b), "+c"(c), "=d"(d) : "S"(entry) : "memory");
	*ax = a;
	*bx = b;
	*cx = c;
	*dx = d;
}

void __regparm3 vmi_cpuid(unsigned int *ax, unsigned int *bx, unsigned int *cx, unsigned int *dx)
{
	int override = 0;
	if (*ax == 1)
		override = 1;
	vmi_rom_cpuid(vmi_ops.cpuid, ax, bx, cx, dx);
	if (override) {
		if (disable_pse)
			*dx &= ~(1u << 3);
		if (disable_pge)
			*dx &= ~(1u << 13);
		if (disable_sep)
			*dx &= ~(1u << 11);
		if (disable_tsc)
			*dx &= ~(1u << 4);
		if (disable_mtrr)
			*dx &= ~(1u << 12);
	}
}

void __regparm3 vmi_write_idt_entry(gate_desc *dt, int entry, const gate_desc *g)
{
	u32 low, high;
	desc_halves(g, &low, &high);
	vmi_ops.write_idt_entry(dt, (unsigned)entry, low, high);
}

void __regparm3 vmi_write_gdt_entry(desc_struct *dt, int entry, const void *desc, int)
{
	u32 low, high;
	desc_halves(desc, &low, &high);
	vmi_ops.write_gdt_entry(dt, (unsigned)entry, low, high);
}

void __regparm3 vmi_write_ldt_entry(desc_struct *dt, int entry, const void *desc)
{
	u32 low, high;
	desc_halves(desc, &low, &high);
	vmi_ops.write_ldt_entry(dt, (unsigned)entry, low, high);
}

void __regparm3 vmi_set_ldt(const void *addr, unsigned entries)
{
	unsigned cpu = (unsigned)smp_processor_id();
	desc_struct desc = pack_system_descriptor((unsigned long)addr, entries * 8 - 1, DESC_LDT);
	write_gdt_entry(get_cpu_gdt_table(cpu), GDT_ENTRY_LDT, &desc, DESC_LDT);
	vmi_ops._set_ldt(entries ? GDT_ENTRY_LDT * sizeof(desc_struct) : 0);
}

void __regparm3 vmi_set_tr(void) { vmi_ops.set_tr(GDT_ENTRY_TSS * sizeof(desc_struct)); }

void __regparm3 vmi_load_tls(thread_struct *t, unsigned int cpu)
{
	desc_struct *gdt = get_cpu_gdt_table(cpu);
	for (int i = 0; i < GDT_ENTRY_TLS_ENTRIES; i++) {
		if (memcmp(&gdt[GDT_ENTRY_TLS_MIN + i], &t->tls_array[i], sizeof(desc_struct)))
			write_gdt_entry(gdt, GDT_ENTRY_TLS_MIN + i, &t->tls_array[i], 0);
	}
}

void __regparm3 vmi_load_sp0(tss_struct *tss, thread_struct *t)
{
	tss->x86_tss.sp0 = t->sp0;
	if (unlikely(tss->x86_tss.ss1 != t->sysenter_cs)) {
		tss->x86_tss.ss1 = (unsigned short)t->sysenter_cs;
		wrmsr(MSR_IA32_SYSENTER_CS, t->sysenter_cs, 0);
	}
	vmi_ops.set_kernel_stack(__KERNEL_DS, (u32)t->sp0);
}

void __regparm3 vmi_flush_tlb_user(void) { vmi_ops._flush_tlb(VMI_FLUSH_TLB); }
void __regparm3 vmi_flush_tlb_kernel(void) { vmi_ops._flush_tlb(VMI_FLUSH_TLB | VMI_FLUSH_GLOBAL); }

void __regparm3 vmi_enter_lazy_mmu(void)
{
	paravirt_enter_lazy_mmu();
	vmi_ops.set_lazy_mode(VMI_LAZY_MMU);
}

void __regparm3 vmi_leave_lazy_mmu(void)
{
	vmi_ops.set_lazy_mode(VMI_LAZY_NONE);
	paravirt_leave_lazy_mmu();
}

void __regparm3 vmi_start_context_switch(task_struct *prev)
{
	paravirt_start_context_switch(prev);
	vmi_ops.set_lazy_mode(VMI_LAZY_CPU);
}

void __regparm3 vmi_end_context_switch(task_struct *next)
{
	vmi_ops.set_lazy_mode(VMI_LAZY_NONE);
	paravirt_end_context_switch(next);
}

// The hint for an entry of mm at addr: the running or the kernel's address space names
// the page it maps.
unsigned vmi_flags_addr(mm_struct *mm, unsigned long addr, unsigned level, unsigned extra)
{
	if (mm == current->active_mm || mm == &init_mm)
		return level | VMI_PAGE_CURRENT_AS | extra | (unsigned)(addr & VMI_PAGE_VA_MASK);
	return level;
}

void __regparm3 vmi_set_pte(pte_t *ptep, pteval_t pte) { vmi_ops.set_pte(pte, ptep, VMI_PAGE_PT); }

void __regparm3 vmi_set_pte_at(mm_struct *mm, unsigned long addr, pte_t *ptep, pteval_t pte)
{
	vmi_ops.set_pte(pte, ptep, vmi_flags_addr(mm, addr, VMI_PAGE_PT, 0));
}

void __regparm3 vmi_set_pmd(pmd_t *pmdp, pmdval_t pmd) { vmi_ops.set_pte(pmd, pmdp, VMI_PAGE_PD); }

void __regparm3 vmi_set_pte_atomic(pte_t *ptep, pteval_t pte)
{
	store64_atomic(&ptep->pte, pte);
	vmi_ops.update_pte(ptep, VMI_PAGE_PT);
}

void __regparm3 vmi_set_pud(pud_t *pudp, pudval_t pud) { vmi_ops.set_pte(pud, pudp, VMI_PAGE_PDP); }

void __regparm3 vmi_pte_clear(mm_struct *mm, unsigned long addr, pte_t *ptep)
{
	vmi_ops.set_pte(0, ptep, vmi_flags_addr(mm, addr, VMI_PAGE_PT, 0));
}

void __regparm3 vmi_pmd_clear(pmd_t *pmdp) { vmi_ops.set_pte(0, pmdp, VMI_PAGE_PD); }

void __regparm3 vmi_update_pte(mm_struct *mm, unsigned long addr, pte_t *ptep)
{
	vmi_ops.update_pte(ptep, vmi_flags_addr(mm, addr, VMI_PAGE_PT, 0));
}

void __regparm3 vmi_update_pte_defer(mm_struct *mm, unsigned long addr, pte_t *ptep)
{
	vmi_ops.update_pte(ptep, vmi_flags_addr(mm, addr, VMI_PAGE_PT, VMI_PAGE_DEFER));
}

void __regparm3 vmi_allocate_pte(mm_struct *, unsigned long pfn) { vmi_ops.allocate_page((u32)pfn, VMI_PAGE_L1, 0, 0, 0); }
void __regparm3 vmi_allocate_pmd(mm_struct *, unsigned long pfn) { vmi_ops.allocate_page((u32)pfn, VMI_PAGE_L2, 0, 0, 0); }

void __regparm3 vmi_allocate_pmd_clone(unsigned long pfn, unsigned long clonepfn, unsigned long start,
				       unsigned long count)
{
	vmi_ops.allocate_page((u32)pfn, VMI_PAGE_L2 | VMI_PAGE_CLONE, (u32)clonepfn, (u32)start, (u32)count);
}

void __regparm3 vmi_release_pte(unsigned long pfn) { vmi_ops.release_page((u32)pfn, VMI_PAGE_L1); }
void __regparm3 vmi_release_pmd(unsigned long pfn) { vmi_ops.release_page((u32)pfn, VMI_PAGE_L2); }

void __regparm3 vmi_pgd_free(mm_struct *, pgd_t *pgd)
{
	vmi_ops.release_page((u32)(__pa(pgd) >> PAGE_SHIFT), VMI_PAGE_L2);
}

void *__regparm3 vmi_kmap_atomic_pte(page *pg, km_type type)
{
	void *va = kmap_atomic(pg, type);
	BUG_ON(type != KM_PTE0 && type != KM_PTE1);
	vmi_ops.set_linear_mapping((type - KM_PTE0) + 1, va, 1, (u32)page_to_pfn(pg));
	return va;
}

void __regparm3 vmi_startup_ipi_hook(int phys_apicid, unsigned long start_eip, unsigned long start_esp)
{
	vmi_ap_state ap = {};
	ap.cs = __KERNEL_CS;
	ap.ss = __KERNEL_DS;
	ap.ds = __USER_DS;
	ap.es = __USER_DS;
	ap.fs = 0xd8;  // the per-CPU segment
	ap.gs = 0xe0;  // the stack-protector segment
	ap.ldtr = 0;
	ap.gdtr_limit = GDT_SIZE - 1;
	ap.gdtr_base = (u32)(unsigned long)get_cpu_gdt_table((unsigned)phys_apicid);
	ap.idtr_limit = IDT_ENTRIES * 8 - 1;
	ap.idtr_base = (u32)(unsigned long)idt_table;
	ap.eip = (u32)start_eip;
	ap.esp = (u32)start_esp;
	ap.eflags = 0;
	ap.cr0 = X86_CR0_PG | X86_CR0_WP | X86_CR0_NE | X86_CR0_MP | X86_CR0_PE;
	ap.cr3 = (u32)__pa(swapper_pg_dir);
	ap.cr4 = (u32)mmu_cr4_features;
	if (cpu_has_nx) {
		u32 lo, hi;
		rdmsr(MSR_EFER, lo, hi);
		ap.efer = (u64)hi << 32 | lo;
	}
	vmi_ops.set_initial_ap_state((u32)__pa(&ap), (u32)phys_apicid);
}

u32 vmi_apic_read(u32 reg) { return vmi_ops.apic_read(reg); }
void vmi_apic_write(u32 reg, u32 v) { vmi_ops.apic_write(reg, v); }

// The ROM's own length (512-byte units), cut at the end of the option-ROM window: no header
// or string is read beyond it.
unsigned long vmi_rom_size(const vrom_header *rom)
{
	unsigned long at = (unsigned long)__pa(rom);
	unsigned long size = (unsigned long)rom->rom_length * 512;
	if (at >= VMI_ROM_START && at < VMI_ROM_END && at + size > VMI_ROM_END)
		return VMI_ROM_END - at;
	return size;
}

// A string of the ROM; absent, or not ended inside the ROM, it reads "UNKNOWN".
const char *rom_string(const u8 *rom, unsigned long size, unsigned short offs)
{
	if (!offs || offs >= size || !memchr(rom + offs, 0, size - offs))
		return "UNKNOWN";
	return (const char *)rom + offs;
}

int check_vmi_rom(vrom_header *rom)
{
	if (rom->rom_signature != 0xaa55 || rom->vrom_signature != VMI_SIGNATURE)
		return 0;
	if (rom->api_version_maj != VMI_API_REV_MAJOR) {
		printk(KERN_WARNING "VMI: Found mismatched rom version %d.%d\n", rom->api_version_maj,
		       rom->api_version_min);
		return 0;
	}
	if (!rom->pci_header_offs) {
		printk(KERN_WARNING "VMI: ROM does not contain PCI header.\n");
		return 0;
	}
	const u8 *base = (const u8 *)rom;
	unsigned long size = vmi_rom_size(rom);
	if (rom->pci_header_offs + sizeof(pci_header) > size) {
		printk(KERN_WARNING "VMI: ROM does not contain PCI header.\n");
		return 0;
	}
	pci_header pci;
	memcpy(&pci, base + rom->pci_header_offs, sizeof(pci));
	if ((u16)pci.vendorID != PCI_VENDOR_ID_VMWARE || (u16)pci.deviceID != PCI_DEVICE_ID_VMWARE_VMI)
		printk(KERN_WARNING "VMI: ROM from unknown manufacturer\n");
	const char *manufacturer = "UNKNOWN", *product = "UNKNOWN";
	if (rom->pnp_header_offs && rom->pnp_header_offs + sizeof(pnp_header) <= size) {
		pnp_header pnp;
		memcpy(&pnp, base + rom->pnp_header_offs, sizeof(pnp));
		manufacturer = rom_string(base, size, pnp.manufacturer_offset);
		product = rom_string(base, size, pnp.product_offset);
	}
	printk(KERN_INFO "VMI: Found %s %s, API version %d.%d, ROM version %d.%d\n", manufacturer, product,
	       rom->api_version_maj, rom->api_version_min, pci.rom_version_maj, pci.rom_version_min);
	return 1;
}

// The option-ROM window, one 2 KB step at a time.
int probe_vmi_rom(void)
{
	for (unsigned long base = VMI_ROM_START; base < VMI_ROM_END; base += VMI_ROM_STEP) {
		auto *rom = (vrom_header *)__va(base);
		if (check_vmi_rom(rom)) {
			vmi_rom = rom;
			return 1;
		}
	}
	return 0;
}

void vmi_fill_tables(void)
{
	para_wrap(pv_cpu_ops.cpuid, vmi_cpuid, vmi_ops.cpuid, VMI_CALL_CPUID);
	para_fill(pv_cpu_ops.clts, VMI_CALL_CLTS, "CLTS");
	para_fill(pv_cpu_ops.get_debugreg, VMI_CALL_GetDR, "GetDR");
	para_fill(pv_cpu_ops.set_debugreg, VMI_CALL_SetDR, "SetDR");
	para_fill(pv_cpu_ops.read_cr0, VMI_CALL_GetCR0, "GetCR0");
	para_fill(pv_mmu_ops.read_cr2, VMI_CALL_GetCR2, "GetCR2");
	para_fill(pv_mmu_ops.read_cr3, VMI_CALL_GetCR3, "GetCR3");
	para_fill(pv_cpu_ops.read_cr4, VMI_CALL_GetCR4, "GetCR4");
	para_fill(pv_cpu_ops.write_cr0, VMI_CALL_SetCR0, "SetCR0");
	para_fill(pv_mmu_ops.write_cr2, VMI_CALL_SetCR2, "SetCR2");
	para_fill(pv_mmu_ops.write_cr3, VMI_CALL_SetCR3, "SetCR3");
	para_fill(pv_cpu_ops.write_cr4, VMI_CALL_SetCR4, "SetCR4");
	para_fill(pv_irq_ops.save_fl, VMI_CALL_GetInterruptMask, "GetInterruptMask");
	para_fill(pv_irq_ops.restore_fl, VMI_CALL_SetInterruptMask, "SetInterruptMask");
	para_fill(pv_irq_ops.irq_disable, VMI_CALL_DisableInterrupts, "DisableInterrupts");
	para_fill(pv_irq_ops.irq_enable, VMI_CALL_EnableInterrupts, "EnableInterrupts");
	para_fill(pv_cpu_ops.wbinvd, VMI_CALL_WBINVD, "WBINVD");
	para_fill(pv_cpu_ops.read_tsc, VMI_CALL_RDTSC, "RDTSC");
	para_wrap(pv_cpu_ops.load_tr_desc, vmi_set_tr, vmi_ops.set_tr, VMI_CALL_SetTR);
	para_wrap(pv_cpu_ops.set_ldt, vmi_set_ldt, vmi_ops._set_ldt, VMI_CALL_SetLDT);
	para_fill(pv_cpu_ops.load_gdt, VMI_CALL_SetGDT, "SetGDT");
	para_fill(pv_cpu_ops.load_idt, VMI_CALL_SetIDT, "SetIDT");
	para_fill(pv_cpu_ops.store_gdt, VMI_CALL_GetGDT, "GetGDT");
	para_fill(pv_cpu_ops.store_idt, VMI_CALL_GetIDT, "GetIDT");
	para_fill(pv_cpu_ops.store_tr, VMI_CALL_GetTR, "GetTR");
	pv_cpu_ops.load_tls = vmi_load_tls;
	para_wrap(pv_cpu_ops.write_ldt_entry, vmi_write_ldt_entry, vmi_ops.write_ldt_entry, VMI_CALL_WriteLDTEntry);
	para_wrap(pv_cpu_ops.write_gdt_entry, vmi_write_gdt_entry, vmi_ops.write_gdt_entry, VMI_CALL_WriteGDTEntry);
	para_wrap(pv_cpu_ops.write_idt_entry, vmi_write_idt_entry, vmi_ops.write_idt_entry, VMI_CALL_WriteIDTEntry);
	para_wrap(pv_cpu_ops.load_sp0, vmi_load_sp0, vmi_ops.set_kernel_stack, VMI_CALL_UpdateKernelStack);
	para_fill(pv_cpu_ops.set_iopl_mask, VMI_CALL_SetIOPLMask, "SetIOPLMask");
	para_fill(pv_cpu_ops.io_delay, VMI_CALL_IODelay, "IODelay");

	para_wrap(pv_cpu_ops.start_context_switch, vmi_start_context_switch, vmi_ops.set_lazy_mode, VMI_CALL_SetLazyMode);
	para_wrap(pv_cpu_ops.end_context_switch, vmi_end_context_switch, vmi_ops.set_lazy_mode, VMI_CALL_SetLazyMode);
	para_wrap(pv_mmu_ops.lazy_mode.enter, vmi_enter_lazy_mmu, vmi_ops.set_lazy_mode, VMI_CALL_SetLazyMode);
	para_wrap(pv_mmu_ops.lazy_mode.leave, vmi_leave_lazy_mmu, vmi_ops.set_lazy_mode, VMI_CALL_SetLazyMode);

	para_wrap(pv_mmu_ops.flush_tlb_user, vmi_flush_tlb_user, vmi_ops._flush_tlb, VMI_CALL_FlushTLB);
	para_wrap(pv_mmu_ops.flush_tlb_kernel, vmi_flush_tlb_kernel, vmi_ops._flush_tlb, VMI_CALL_FlushTLB);
	para_fill(pv_mmu_ops.flush_tlb_single, VMI_CALL_InvalPage, "InvalPage");

	vmi_ops.set_pte = (decltype(vmi_ops.set_pte))vmi_get_function(VMI_CALL_SetPxELong);
	vmi_ops.update_pte = (decltype(vmi_ops.update_pte))vmi_get_function(VMI_CALL_UpdatePxELong);
	vmi_ops.allocate_page = (decltype(vmi_ops.allocate_page))vmi_get_function(VMI_CALL_AllocatePage);
	vmi_ops.release_page = (decltype(vmi_ops.release_page))vmi_get_function(VMI_CALL_ReleasePage);
	vmi_ops.set_linear_mapping = (decltype(vmi_ops.set_linear_mapping))vmi_get_function(VMI_CALL_SetLinearMapping);
	if (vmi_ops.set_pte) {
		pv_mmu_ops.set_pte = vmi_set_pte;
		pv_mmu_ops.set_pte_at = vmi_set_pte_at;
		pv_mmu_ops.set_pmd = vmi_set_pmd;
		pv_mmu_ops.set_pte_atomic = vmi_set_pte_atomic;
		pv_mmu_ops.set_pud = vmi_set_pud;
		pv_mmu_ops.pte_clear = vmi_pte_clear;
		pv_mmu_ops.pmd_clear = vmi_pmd_clear;
	}
	if (vmi_ops.update_pte) {
		pv_mmu_ops.pte_update = vmi_update_pte;
		pv_mmu_ops.pte_update_defer = vmi_update_pte_defer;
	}
	if (vmi_ops.allocate_page) {
		pv_mmu_ops.alloc_pte = vmi_allocate_pte;
		pv_mmu_ops.alloc_pmd = vmi_allocate_pmd;
		pv_mmu_ops.alloc_pmd_clone = vmi_allocate_pmd_clone;
	}
	if (vmi_ops.release_page) {
		pv_mmu_ops.release_pte = vmi_release_pte;
		pv_mmu_ops.release_pmd = vmi_release_pmd;
		pv_mmu_ops.pgd_free = vmi_pgd_free;
	}
	if (vmi_ops.set_linear_mapping)
		pv_mmu_ops.kmap_atomic_pte = vmi_kmap_atomic_pte;

	// Without patching the sites stay calls through these slots: the native return paths
	// are kept rather than markers that are not code.
	if (!noreplace_paravirt) {
		pv_cpu_ops.irq_enable_sysexit = (void (__regparm3 *)(void))vmi_sysexit_marker;
		pv_cpu_ops.iret = (void (__regparm3 *)(void))vmi_iret_marker;
	}

	para_wrap(pv_apic_ops.startup_ipi_hook, vmi_startup_ipi_hook, vmi_ops.set_initial_ap_state,
		  VMI_CALL_SetInitialAPState);
	para_fill(vmi_ops.apic_write, VMI_CALL_APICWrite, "APICWrite");
	para_fill(vmi_ops.apic_read, VMI_CALL_APICRead, "APICRead");
	if (vmi_ops.apic_write)
		apic->write = vmi_apic_write;
	if (vmi_ops.apic_read)
		apic->read = vmi_apic_read;
	para_fill(pv_irq_ops.safe_halt, VMI_CALL_Halt, "Halt");
}

void vmi_fill_timer(void)
{
	if (disable_vmi_timer || vmi_get_reloc(VMI_CALL_GetCycleFrequency).type != VMI_RELOCATION_CALL_REL) {
		disable_noidle = 1;
		disable_vmi_timer = 1;
		return;
	}
	para_fill(vmi_timer_ops.get_cycle_frequency, VMI_CALL_GetCycleFrequency, "GetCycleFrequency");
	para_fill(vmi_timer_ops.get_cycle_counter, VMI_CALL_GetCycleCounter, "GetCycleCounter");
	para_fill(vmi_timer_ops.get_wallclock, VMI_CALL_GetWallclockTime, "GetWallclockTime");
	para_fill(vmi_timer_ops.wallclock_updated, VMI_CALL_WallclockUpdated, "WallclockUpdated");
	para_fill(vmi_timer_ops.set_alarm, VMI_CALL_SetAlarm, "SetAlarm");
	para_fill(vmi_timer_ops.cancel_alarm, VMI_CALL_CancelAlarm, "CancelAlarm");
	// Every rate is derived from the frequency: below 1 kHz the native timer stays.
	if (!vmi_timer_ops.get_cycle_counter || !vmi_timer_ops.set_alarm || !vmi_timer_ops.cancel_alarm ||
	    !vmi_timer_ops.get_wallclock || vmi_timer_ops.get_cycle_frequency() < 1000) {
		printk(KERN_WARNING "VMI: timer calls unusable, native timer kept\n");
		disable_noidle = 1;
		disable_vmi_timer = 1;
		vmi_timer_ops = {};
		return;
	}
	vmi_time_install();
}
}

extern "C" {

int parse_vmi(char *arg)
{
	if (!arg)
		return -EINVAL;
	struct {
		const char *name;
		int feature;
		int *flag;
	} features[] = {
		{"disable_pge", X86_FEATURE_PGE, &disable_pge}, {"disable_pse", X86_FEATURE_PSE, &disable_pse},
		{"disable_sep", X86_FEATURE_SEP, &disable_sep}, {"disable_tsc", X86_FEATURE_TSC, &disable_tsc},
		{"disable_mtrr", X86_FEATURE_MTRR, &disable_mtrr},
	};
	for (auto &f : features) {
		if (!strcmp(arg, f.name)) {
			clear_cpu_cap(&boot_cpu_data, (unsigned)f.feature);
			*f.flag = 1;
			return 0;
		}
	}
	if (!strcmp(arg, "disable_timer")) {
		disable_vmi_timer = 1;
		disable_noidle = 1;
	} else if (!strcmp(arg, "disable_noidle")) {
		disable_noidle = 1;
	}
	return 0;
}
early_param("vmi", parse_vmi);

unsigned __regparm3 vmi_patch(u8 type, u16, void *insns, unsigned long ip, unsigned len)
{
	switch (type) {
	case PARAVIRT_PATCH(pv_irq_ops.irq_disable):
		return patch_internal(VMI_CALL_DisableInterrupts, len, insns, ip);
	case PARAVIRT_PATCH(pv_irq_ops.irq_enable):
		return patch_internal(VMI_CALL_EnableInterrupts, len, insns, ip);
	case PARAVIRT_PATCH(pv_irq_ops.restore_fl):
		return patch_internal(VMI_CALL_SetInterruptMask, len, insns, ip);
	case PARAVIRT_PATCH(pv_irq_ops.save_fl):
		return patch_internal(VMI_CALL_GetInterruptMask, len, insns, ip);
	case PARAVIRT_PATCH(pv_cpu_ops.iret):
		return patch_internal(VMI_CALL_IRET, len, insns, ip);
	case PARAVIRT_PATCH(pv_cpu_ops.irq_enable_sysexit):
		return patch_internal(VMI_CALL_SYSEXIT, len, insns, ip);
	default:
		return len;
	}
}

void vmi_init(void)
{
	if (vmi_rom ? !check_vmi_rom(vmi_rom) : !probe_vmi_rom()) {
		vmi_rom = nullptr;
		return;
	}
	reserve_top_address(-vmi_rom->virtual_top);
	no_timer_check = 1;
}

void vmi_bringup(void)
{
	if (vmi_ops.set_linear_mapping)
		vmi_ops.set_linear_mapping(0, (void *)__PAGE_OFFSET, (u32)(MAXMEM >> PAGE_SHIFT), 0);
}

void vmi_activate(void)
{
	if (!vmi_rom)
		return;
	unsigned long flags;
	local_irq_save(flags);
	auto rom_init = (int (__regparm3 *)(void))(void *)vmi_rom->vmi_init;
	if (rom_init()) {
		printk(KERN_ERR "VMI ROM failed to initialize!");
		local_irq_restore(flags);
		return;
	}
	// The ROM may return into another ring than it was called from: the code selector says.
	unsigned short cs;
	__asm__ __volatile__("movw %%cs, %0" : "=r"(cs));
	pv_info.kernel_rpl = cs & SEGMENT_RPL_MASK;
	pv_info.paravirt_enabled = 1;
	pv_info.name = "vmi [deprecated]";
	pv_init_ops.patch = vmi_patch;

	vmi_fill_tables();
	vmi_fill_timer();
	apply_paravirt(__parainstructions, __parainstructions_end);
	vmi_bringup();
	local_irq_restore(flags);
}
}
