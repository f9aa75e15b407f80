// The paravirt operation tables with their native contents, the generic call-site patcher,
// and the native operations that only touch memory (descriptor and page-table writes).
#include <asm/atomic64.h>
#include <asm/desc.h>
#include <asm/fixmap.h>
#include <asm/io.h>
#include <asm/irqflags.h>
#include <asm/msr.h>
#include <asm/paravirt.h>
#include <asm/thread_info.h>
#include <asm/thread_struct.h>
#include <asm/tlbflush.h>
#include <asm/traps.h>
#include <asm/tsc.h>
#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/export.h>
#include <quorv/hardirq.h>
#include <quorv/highmem.h>
#include <quorv/ioport.h>
#include <quorv/kernel.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/smp.h>
#include <quorv/string.h>

extern "C" {

struct pv_info pv_info = {
	.kernel_rpl = 0,
	.shared_kernel_pmd = 1,
	.paravirt_enabled = 0,
	.name = "bare hardware",
};
EXPORT_SYMBOL(pv_info);

void default_banner(void)
{
	printk(KERN_INFO "Booting paravirtualized kernel on %s\n", pv_info.name);
}

// Descriptor tables: plain 8-byte stores into the table given.

static void write_desc(desc_struct *table, int entry, const void *desc)
{
	memcpy(&table[entry], desc, sizeof(desc_struct));
}

static void __regparm3 native_write_ldt_entry(desc_struct *ldt, int entry, const void *desc)
{
	write_desc(ldt, entry, desc);
}

static void __regparm3 native_write_gdt_entry(desc_struct *gdt, int entry, const void *desc, int type)
{
	write_desc(gdt, entry, desc);
}

static void __regparm3 native_write_idt_entry(gate_desc *idt, int entry, const gate_desc *gate)
{
	write_desc(idt, entry, gate);
}

static void __regparm3 native_load_tls(thread_struct *t, unsigned int cpu)
{
	desc_struct *gdt = get_cpu_gdt_table(cpu);
	for (int i = 0; i < GDT_ENTRY_TLS_ENTRIES; i++)
		gdt[GDT_ENTRY_TLS_MIN + i] = t->tls_array[i];
}

// No entries: a null LDT. Otherwise this CPU's GDT entry 17 describes the table.
static void __regparm3 native_set_ldt(const void *addr, unsigned entries)
{
	if (!entries) {
		native_load_ldt_selector(0);
		return;
	}
	desc_struct ldt = pack_system_descriptor((unsigned long)addr, entries * 8 - 1, DESC_LDT);
	write_gdt_entry(get_cpu_gdt_table(smp_processor_id()), GDT_ENTRY_LDT, &ldt, DESC_LDT);
	native_load_ldt_selector(GDT_ENTRY_LDT_SEL);
}

static void __regparm3 native_load_sp0(tss_struct *tss, thread_struct *t)
{
	tss->x86_tss.sp0 = t->sp0;
	if (unlikely(tss->x86_tss.ss1 != t->sysenter_cs)) {
		tss->x86_tss.ss1 = (unsigned short)t->sysenter_cs;
		wrmsr(MSR_IA32_SYSENTER_CS, t->sysenter_cs, 0);
	}
}

// TLB flushes: reloading CR3 drops the non-global entries; toggling CR4.PGE drops all.

static void __regparm3 native_flush_tlb(void)
{
	native_write_cr3(native_read_cr3());
}

static void __regparm3 native_flush_tlb_global(void)
{
	unsigned long flags = arch_local_irq_save();
	unsigned long cr4 = native_read_cr4();
	native_write_cr4(cr4 & ~X86_CR4_PGE);
	native_write_cr4(cr4);
	arch_local_irq_restore(flags);
}

// Page-table entries. A split store writes the high half first: the present bit is in the
// low half, so the walker never sees a present entry with a stale high half.

static void __regparm3 native_set_pte(pte_t *ptep, pteval_t v)
{
	ACCESS_ONCE(ptep->pte_high) = (unsigned long)(v >> 32);
	barrier();
	ACCESS_ONCE(ptep->pte_low) = (unsigned long)v;
}

static void __regparm3 native_set_pte_at(mm_struct *mm, unsigned long addr, pte_t *ptep, pteval_t v)
{
	native_set_pte(ptep, v);
}


static void __regparm3 native_set_pte_atomic(pte_t *ptep, pteval_t v)
{
	store64_atomic(&ptep->pte, v);
}

static void __regparm3 native_set_pmd(pmd_t *pmdp, pmdval_t v)
{
	store64_atomic(&pmdp->pmd, v);
}

static void __regparm3 native_set_pud(pud_t *pudp, pudval_t v)
{
	store64_atomic(&pudp->pgd.pgd, v);
}

static void __regparm3 native_pte_clear(mm_struct *mm, unsigned long addr, pte_t *ptep)
{
	ACCESS_ONCE(ptep->pte_low) = 0;
	barrier();
	ACCESS_ONCE(ptep->pte_high) = 0;
}

static void __regparm3 native_pmd_clear(pmd_t *pmdp)
{
	u32 *half = (u32 *)pmdp;
	ACCESS_ONCE(half[0]) = 0;
	barrier();
	ACCESS_ONCE(half[1]) = 0;
}

// Takes the entry out of service: the low half (with the present bit) goes first, atomically,
// so hardware cannot set accessed or dirty bits behind our back.
static pteval_t __regparm3 native_ptep_modify_prot_start(mm_struct *mm, unsigned long addr, pte_t *ptep)
{
	u32 low = __atomic_exchange_n(&ptep->pte_low, 0UL, __ATOMIC_SEQ_CST);
	u32 high = ptep->pte_high;
	ptep->pte_high = 0;
	pv_mmu_ops.pte_update(mm, addr, ptep);
	return ((pteval_t)high << 32) | low;
}

static void __regparm3 native_ptep_modify_prot_commit(mm_struct *mm, unsigned long addr, pte_t *ptep, pteval_t v)
{
	pv_mmu_ops.set_pte_at(mm, addr, ptep, v);
}

// A native page directory needs nothing beyond its memory.
static int __regparm3 native_pgd_alloc(mm_struct *mm)
{
	return 0;
}

// kmap_atomic has the ordinary convention of its many callers.
static void *__regparm3 native_kmap_atomic_pte(page *pg, km_type type)
{
	return kmap_atomic(pg, type);
}

// The marker that does nothing, in a slot of any type.
#define PV_NOP(slot) ((decltype(slot))_paravirt_nop)

// The tables, native contents in slot order.

struct pv_init_ops pv_init_ops = {
	.patch = native_patch,
};
EXPORT_SYMBOL(pv_init_ops);

struct pv_time_ops pv_time_ops = {
	.sched_clock = native_sched_clock,
	.get_tsc_khz = nullptr,
};
EXPORT_SYMBOL(pv_time_ops);

struct pv_cpu_ops pv_cpu_ops = {
	.get_debugreg = native_get_debugreg,
	.set_debugreg = native_set_debugreg,
	.clts = native_clts,
	.read_cr0 = native_read_cr0,
	.write_cr0 = native_write_cr0,
	.read_cr4_safe = native_read_cr4_safe,
	.read_cr4 = native_read_cr4,
	.write_cr4 = native_write_cr4,
	.load_tr_desc = native_load_tr_desc,
	.load_gdt = native_load_gdt,
	.load_idt = native_load_idt,
	.store_gdt = native_store_gdt,
	.store_idt = native_store_idt,
	.set_ldt = native_set_ldt,
	.store_tr = native_store_tr,
	.load_tls = native_load_tls,
	.write_ldt_entry = native_write_ldt_entry,
	.write_gdt_entry = native_write_gdt_entry,
	.write_idt_entry = native_write_idt_entry,
	.alloc_ldt = PV_NOP(pv_cpu_ops.alloc_ldt),
	.free_ldt = PV_NOP(pv_cpu_ops.free_ldt),
	.load_sp0 = native_load_sp0,
	.set_iopl_mask = native_set_iopl_mask,
	.wbinvd = native_wbinvd,
	.io_delay = native_io_delay,
	.cpuid = native_cpuid,
	.read_msr = native_read_msr_safe,
	.rdmsr_regs = native_rdmsr_safe_regs,
	.write_msr = native_write_msr_safe,
	.wrmsr_regs = native_wrmsr_safe_regs,
	.read_tsc = native_read_tsc,
	.read_pmc = native_read_pmc,
	.read_tscp = native_read_tscp,
	.irq_enable_sysexit = native_irq_enable_sysexit,
	.usergs_sysret64 = nullptr,
	.usergs_sysret32 = nullptr,
	.iret = native_iret,
	.swapgs = _paravirt_nop,
	.start_context_switch = PV_NOP(pv_cpu_ops.start_context_switch),
	.end_context_switch = PV_NOP(pv_cpu_ops.end_context_switch),
};
EXPORT_SYMBOL(pv_cpu_ops);

struct pv_irq_ops pv_irq_ops = {
	.save_fl = {(void *)native_save_fl},
	.restore_fl = {(void *)native_restore_fl},
	.irq_disable = {(void *)native_irq_disable},
	.irq_enable = {(void *)native_irq_enable},
	.safe_halt = native_safe_halt,
	.halt = native_halt,
};
EXPORT_SYMBOL(pv_irq_ops);

struct pv_apic_ops pv_apic_ops = {
	.startup_ipi_hook = PV_NOP(pv_apic_ops.startup_ipi_hook),
};
EXPORT_SYMBOL(pv_apic_ops);

struct pv_mmu_ops pv_mmu_ops = {
	.read_cr2 = native_read_cr2,
	.write_cr2 = native_write_cr2,
	.read_cr3 = native_read_cr3,
	.write_cr3 = native_write_cr3,
	.activate_mm = PV_NOP(pv_mmu_ops.activate_mm),
	.dup_mmap = PV_NOP(pv_mmu_ops.dup_mmap),
	.exit_mmap = PV_NOP(pv_mmu_ops.exit_mmap),
	.flush_tlb_user = native_flush_tlb,
	.flush_tlb_kernel = native_flush_tlb_global,
	.flush_tlb_single = native_flush_tlb_single,
	.flush_tlb_others = native_flush_tlb_others,
	.pgd_alloc = native_pgd_alloc,
	.pgd_free = PV_NOP(pv_mmu_ops.pgd_free),
	.alloc_pte = PV_NOP(pv_mmu_ops.alloc_pte),
	.alloc_pmd = PV_NOP(pv_mmu_ops.alloc_pmd),
	.alloc_pmd_clone = PV_NOP(pv_mmu_ops.alloc_pmd_clone),
	.alloc_pud = PV_NOP(pv_mmu_ops.alloc_pud),
	.release_pte = PV_NOP(pv_mmu_ops.release_pte),
	.release_pmd = PV_NOP(pv_mmu_ops.release_pmd),
	.release_pud = PV_NOP(pv_mmu_ops.release_pud),
	.set_pte = native_set_pte,
	.set_pte_at = native_set_pte_at,
	.set_pmd = native_set_pmd,
	.pte_update = PV_NOP(pv_mmu_ops.pte_update),
	.pte_update_defer = PV_NOP(pv_mmu_ops.pte_update_defer),
	.ptep_modify_prot_start = native_ptep_modify_prot_start,
	.ptep_modify_prot_commit = native_ptep_modify_prot_commit,
	.pte_val = {(void *)_paravirt_ident_64},
	.make_pte = {(void *)_paravirt_ident_64},
	.pgd_val = {(void *)_paravirt_ident_64},
	.make_pgd = {(void *)_paravirt_ident_64},
	.set_pte_atomic = native_set_pte_atomic,
	.pte_clear = native_pte_clear,
	.pmd_clear = native_pmd_clear,
	.set_pud = native_set_pud,
	.pmd_val = {(void *)_paravirt_ident_64},
	.make_pmd = {(void *)_paravirt_ident_64},
	.kmap_atomic_pte = native_kmap_atomic_pte,
	.lazy_mode = {
		.enter = _paravirt_nop,
		.leave = _paravirt_nop,
	},
	.set_fixmap = native_set_fixmap,
};
EXPORT_SYMBOL(pv_mmu_ops);

// The call-site patchers.

unsigned paravirt_patch_nop(void)
{
	return 0;
}

unsigned paravirt_patch_ignore(unsigned len)
{
	return len;
}

unsigned paravirt_patch_ident_32(void *buf, unsigned len)
{
	return 0;  // argument and result share a register: no code at all
}

unsigned paravirt_patch_ident_64(void *buf, unsigned len)
{
	return 0;
}

// A template that does not fit leaves the site as it is.
unsigned paravirt_patch_insns(void *buf, unsigned len, const char *start, const char *end)
{
	if (!start)
		return len;
	unsigned insn_len = end - start;
	if (insn_len > len)
		return len;
	memcpy(buf, start, insn_len);
	return insn_len;
}

static void write_rel32(void *buf, u8 opcode, const void *target, unsigned long addr)
{
	u8 *b = (u8 *)buf;
	u32 delta = (u32)(unsigned long)target - (u32)(addr + 5);
	b[0] = opcode;
	memcpy(b + 1, &delta, 4);
}

// A direct call is only allowed when it clobbers nothing the site must keep.
unsigned paravirt_patch_call(void *buf, const void *target, u16 tgt_clobbers, unsigned long addr,
			     u16 site_clobbers, unsigned len)
{
	if ((u16)(tgt_clobbers & ~site_clobbers) || len < 5)
		return len;
	write_rel32(buf, 0xe8, target, addr);
	return 5;
}

unsigned paravirt_patch_jmp(void *buf, const void *target, unsigned long addr, unsigned len)
{
	if (len < 5)
		return len;
	write_rel32(buf, 0xe9, target, addr);
	return 5;
}

// The slot a patch type names, read from the live tables.
void *get_call_destination(u8 type)
{
	paravirt_patch_template tmpl = {};
	BUG_ON(type >= PARAVIRT_NR_PATCH_TYPES);
	tmpl.pv_init_ops = pv_init_ops;
	tmpl.pv_time_ops = pv_time_ops;
	tmpl.pv_cpu_ops = pv_cpu_ops;
	tmpl.pv_irq_ops = pv_irq_ops;
	tmpl.pv_apic_ops = pv_apic_ops;
	tmpl.pv_mmu_ops = pv_mmu_ops;
	void *slot;
	memcpy(&slot, (char *)&tmpl + type * sizeof(void *), sizeof(slot));
	return slot;
}

static const char ud2a[] = {'\x0f', '\x0b'};

unsigned paravirt_patch_default(u8 type, u16 clobbers, void *buf, unsigned long addr, unsigned len)
{
	void *opfunc = get_call_destination(type);
	if (!opfunc)
		return paravirt_patch_insns(buf, len, ud2a, ud2a + sizeof(ud2a));
	if (opfunc == (void *)_paravirt_nop)
		return paravirt_patch_nop();
	if (opfunc == (void *)_paravirt_ident_32)
		return paravirt_patch_ident_32(buf, len);
	if (opfunc == (void *)_paravirt_ident_64)
		return paravirt_patch_ident_64(buf, len);
	if (type == PARAVIRT_PATCH(pv_cpu_ops.iret) ||
	    type == PARAVIRT_PATCH(pv_cpu_ops.irq_enable_sysexit) ||
	    type == PARAVIRT_PATCH(pv_cpu_ops.usergs_sysret32) ||
	    type == PARAVIRT_PATCH(pv_cpu_ops.usergs_sysret64))
		return paravirt_patch_jmp(buf, opfunc, addr, len);
	return paravirt_patch_call(buf, opfunc, CLBR_ANY, addr, clobbers, len);
}

// Lazy modes: per CPU, changed with preemption off by the callers.

static DEFINE_PER_CPU(paravirt_lazy_mode, paravirt_lazy_mode);

static void enter_lazy(paravirt_lazy_mode mode)
{
	BUG_ON(__get_cpu_var(paravirt_lazy_mode) != PARAVIRT_LAZY_NONE);
	__get_cpu_var(paravirt_lazy_mode) = mode;
}

static void leave_lazy(paravirt_lazy_mode mode)
{
	BUG_ON(__get_cpu_var(paravirt_lazy_mode) != mode);
	__get_cpu_var(paravirt_lazy_mode) = PARAVIRT_LAZY_NONE;
}

void paravirt_enter_lazy_mmu(void)
{
	enter_lazy(PARAVIRT_LAZY_MMU);
}

void paravirt_leave_lazy_mmu(void)
{
	leave_lazy(PARAVIRT_LAZY_MMU);
}

void paravirt_start_context_switch(task_struct *prev)
{
	if (__get_cpu_var(paravirt_lazy_mode) == PARAVIRT_LAZY_MMU) {
		arch_leave_lazy_mmu_mode();
		set_bit(THR_LAZY_MMU_UPDATES, &task_thread_info(prev)->flags);
	}
	enter_lazy(PARAVIRT_LAZY_CPU);
}

void paravirt_end_context_switch(task_struct *next)
{
	leave_lazy(PARAVIRT_LAZY_CPU);
	if (test_and_clear_bit(THR_LAZY_MMU_UPDATES, &task_thread_info(next)->flags))
		arch_enter_lazy_mmu_mode();
}

paravirt_lazy_mode paravirt_get_lazy_mode(void)
{
	if (in_interrupt())
		return PARAVIRT_LAZY_NONE;
	return __get_cpu_var(paravirt_lazy_mode);
}

void arch_flush_lazy_mmu_mode(void)
{
	if (paravirt_get_lazy_mode() == PARAVIRT_LAZY_MMU) {
		arch_leave_lazy_mmu_mode();
		arch_enter_lazy_mmu_mode();
	}
}

// Claims every I/O port so that no driver can reach the hardware behind the hypervisor.
static resource reserve_ioports = {
	.start = 0,
	.end = IO_SPACE_LIMIT,
	.name = "paravirt-ioport",
	.flags = RES_TYPE_IO | RES_BUSY,
};

int paravirt_disable_iospace(void)
{
	return request_resource(&ioport_resource, &reserve_ioports);
}
}
