// Privileged processor state of a Xen guest kept by the hypervisor: the trap table, descriptor
// updates, the kernel stack, the FPU flag, debug registers, I/O privilege, CPUID and MSRs.
// Context-switch updates queue in the batch and go out together.
#include <asm/desc.h>
#include <asm/msr.h>
#include <asm/paravirt.h>
#include <asm/pgtable_32_types.h>
#include <asm/processor-flags.h>
#include <asm/segment.h>
#include <asm/thread_struct.h>
#include <asm/xen/cpu_ops.h>
#include <asm/xen/hypercall.h>
#include <asm/xen/mmu.h>
#include <asm/xen/multicalls.h>
#include <asm/xen/page.h>
#include <quorv/bug.h>
#include <quorv/highmem.h>
#include <quorv/mm.h>
#include <quorv/spinlock.h>

// The system-call MSRs, STAR to SYSCALL_MASK.
#define MSR_STAR 0xc0000081u
#define MSR_SYSCALL_MASK 0xc0000084u

extern "C" {
unsigned int cpuid_leaf1_ecx_mask = ~0u;
unsigned int cpuid_leaf1_edx_mask = ~0u;
DEFINE_PER_CPU(desc_ptr, idt_desc);
DEFINE_PER_CPU(unsigned long, xen_cr0_value);
}

namespace {

DEFINE_SPINLOCK(trap_table_lock);
trap_info trap_table[XEN_TRAP_TABLE_SIZE];

void queue_update_descriptor(u64 maddr, u64 desc)
{
	multicall_space mcs = __xen_mc_entry(0);
	*mcs.mc = {};
	mcs.mc->op = __HYPERVISOR_update_descriptor;
	mcs.mc->args[0] = xen_lo(maddr);
	mcs.mc->args[1] = xen_hi(maddr);
	mcs.mc->args[2] = xen_lo(desc);
	mcs.mc->args[3] = xen_hi(desc);
}

void queue_op(unsigned long op, unsigned long a0, unsigned long a1 = 0)
{
	multicall_space mcs = __xen_mc_entry(0);
	*mcs.mc = {};
	mcs.mc->op = op;
	mcs.mc->args[0] = a0;
	mcs.mc->args[1] = a1;
}

u64 desc_value(const void *desc)
{
	const auto *d = (const desc_struct *)desc;
	return ((u64)d->b << 32) | d->a;
}

// Hands the table's frames to Xen, each page made read-only by frame_of, which gives its mfn.
template <typename FrameOf>
void load_gdt_frames(const desc_ptr *dtr, FrameOf frame_of)
{
	unsigned long va = dtr->address;
	unsigned int size = dtr->size + 1;
	unsigned long frames[16];
	BUG_ON(va & ~PAGE_MASK);
	for (unsigned int f = 0; f < (size + PAGE_SIZE - 1) / PAGE_SIZE; f++, va += PAGE_SIZE)
		frames[f] = frame_of(va);
	if (HYPERVISOR_set_gdt(frames, (int)(size / sizeof(desc_struct))))
		BUG();
}

}  // namespace

extern "C" {

// A trap gate or interrupt gate becomes a Xen trap record; other gates are left out.
bool cvt_gate_to_trap(int vector, const gate_desc *gate, trap_info *info)
{
	unsigned int type = (gate->b >> 8) & 0xf;
	if (type != 0xe && type != 0xf)
		return false;
	info->vector = (u8)vector;
	info->flags = (u8)((gate->b >> 13) & 3);
	if (type == 0xe)
		info->flags |= 4;  // events masked on entry, as an interrupt gate clears IF
	info->cs = (u16)(gate->a >> 16);
	info->address = (gate->b & 0xffff0000) | (gate->a & 0xffff);
	return true;
}

void xen_convert_trap_info(const desc_ptr *desc, trap_info *traps)
{
	unsigned int count = (desc->size + 1) / sizeof(gate_desc);
	const auto *idt = (const gate_desc *)desc->address;
	BUG_ON(count > 256);
	unsigned int out = 0;
	for (unsigned int in = 0; in < count; in++)
		if (cvt_gate_to_trap((int)in, &idt[in], &traps[out]))
			out++;
	traps[out].address = 0;
}

void xen_copy_trap_info(trap_info *traps) { xen_convert_trap_info(&__get_cpu_var(idt_desc), traps); }

void __regparm3 xen_load_idt(const desc_ptr *dtr)
{
	spin_guard g(&trap_table_lock);
	__get_cpu_var(idt_desc) = *dtr;
	xen_convert_trap_info(dtr, trap_table);
	xen_mc_flush();
	if (HYPERVISOR_set_trap_table(trap_table))
		BUG();
}

void __regparm3 xen_write_idt_entry(gate_desc *table, int entry, const gate_desc *gate)
{
	xen_mc_flush();
	table[entry] = *gate;
	const desc_ptr &loaded = __get_cpu_var(idt_desc);
	unsigned long start = loaded.address, end = start + loaded.size + 1;
	unsigned long p = (unsigned long)&table[entry];
	if (p < start || p + sizeof(gate_desc) > end)
		return;
	trap_info info[2] = {};
	if (cvt_gate_to_trap(entry, gate, &info[0]) && HYPERVISOR_set_trap_table(info))
		BUG();
}

// A descriptor-table page and its direct-map alias change protection together: Xen refuses a
// table page any writable mapping.
void set_aliased_prot(void *v, u64 prot)
{
	pte_t *ptep = xen_lookup_kernel_pte((unsigned long)v);
	BUG_ON(!ptep);
	unsigned long pfn = (unsigned long)(xen_pte_val(ptep->pte) >> PAGE_SHIFT);
	u64 pte = xen_make_pte(((u64)pfn << PAGE_SHIFT) | prot);
	if (HYPERVISOR_update_va_mapping((unsigned long)v, pte, 0))
		BUG();
	page *pg = pfn_to_page(pfn);
	if (!PageHighMem(pg)) {
		void *av = __va(pfn << PAGE_SHIFT);
		if (av != v && HYPERVISOR_update_va_mapping((unsigned long)av, pte, 0))
			BUG();
	} else {
		kmap_flush_unused();
	}
}

void __regparm3 xen_alloc_ldt(desc_struct *ldt, unsigned entries)
{
	constexpr unsigned per_page = PAGE_SIZE / sizeof(desc_struct);
	for (unsigned i = 0; i < entries; i += per_page)
		set_aliased_prot(ldt + i, XEN_PAGE_KERNEL_RO);
}

void __regparm3 xen_free_ldt(desc_struct *ldt, unsigned entries)
{
	constexpr unsigned per_page = PAGE_SIZE / sizeof(desc_struct);
	for (unsigned i = 0; i < entries; i += per_page)
		set_aliased_prot(ldt + i, XEN_PAGE_KERNEL_RW);
}

void __regparm3 xen_load_gdt(const desc_ptr *dtr)
{
	load_gdt_frames(dtr, [](unsigned long va) {
		pte_t *ptep = xen_lookup_kernel_pte(va);
		BUG_ON(!ptep);
		unsigned long pfn = (unsigned long)(xen_pte_val(ptep->pte) >> PAGE_SHIFT);
		make_lowmem_page_readonly((void *)va);
		make_lowmem_page_readonly(__va(pfn << PAGE_SHIFT));
		return pfn_to_mfn(pfn);
	});
}

// Before page tables can be looked up: the table lies in the direct map.
void __regparm3 xen_load_gdt_boot(const desc_ptr *dtr)
{
	load_gdt_frames(dtr, [](unsigned long va) {
		unsigned long mfn = pfn_to_mfn(__pa(va) >> PAGE_SHIFT);
		if (HYPERVISOR_update_va_mapping(va, ((u64)mfn << PAGE_SHIFT) | XEN_PAGE_KERNEL_RO, 0))
			BUG();
		return mfn;
	});
}

void __regparm3 xen_write_gdt_entry(desc_struct *table, int entry, const void *desc, int type)
{
	if (type == DESC_LDT || type == DESC_TSS)
		return;  // Xen keeps those itself
	xen_mc_flush();
	if (HYPERVISOR_update_descriptor(arbitrary_virt_to_machine(&table[entry]), desc_value(desc)))
		BUG();
}

void __regparm3 xen_write_gdt_entry_boot(desc_struct *table, int entry, const void *desc, int type)
{
	if (type == DESC_LDT || type == DESC_TSS)
		return;
	xen_mc_flush();
	if (HYPERVISOR_update_descriptor(virt_to_machine(&table[entry]), desc_value(desc)))
		table[entry] = *(const desc_struct *)desc;
}

void __regparm3 xen_write_ldt_entry(desc_struct *table, int entry, const void *desc)
{
	xen_mc_flush();
	if (HYPERVISOR_update_descriptor(arbitrary_virt_to_machine(&table[entry]), desc_value(desc)))
		BUG();
}

void __regparm3 xen_set_ldt(const void *addr, unsigned entries)
{
	xen_mc_batch();
	xen_queue_mmuext(MMUEXT_SET_LDT, (u32)(unsigned long)addr, entries);
	xen_mc_issue(PARAVIRT_LAZY_CPU);
}

void __regparm3 xen_load_tls(thread_struct *t, unsigned int cpu)
{
	xen_mc_batch();
	desc_struct *gdt = get_cpu_gdt_table(cpu);
	for (unsigned int i = 0; i < GDT_ENTRY_TLS_ENTRIES; i++)
		queue_update_descriptor(arbitrary_virt_to_machine(&gdt[GDT_ENTRY_TLS_MIN + i]),
					desc_value(&t->tls_array[i]));
	xen_mc_issue(PARAVIRT_LAZY_CPU);
}

void __regparm3 xen_load_sp0(tss_struct *, thread_struct *t)
{
	xen_mc_batch();
	queue_op(__HYPERVISOR_stack_switch, __KERNEL_DS, t->sp0);
	xen_mc_issue(PARAVIRT_LAZY_CPU);
}

void __regparm3 xen_write_cr0(unsigned long cr0)
{
	__get_cpu_var(xen_cr0_value) = cr0;
	xen_mc_batch();
	queue_op(__HYPERVISOR_fpu_taskswitch, (cr0 & X86_CR0_TS) ? 1 : 0);
	xen_mc_issue(PARAVIRT_LAZY_CPU);
}

void __regparm3 xen_clts(void)
{
	xen_mc_batch();
	queue_op(__HYPERVISOR_fpu_taskswitch, 0);
	xen_mc_issue(PARAVIRT_LAZY_CPU);
}

unsigned long __regparm3 xen_read_cr0(void)
{
	unsigned long &cr0 = __get_cpu_var(xen_cr0_value);
	if (!cr0)
		cr0 = native_read_cr0();
	return cr0;
}

void __regparm3 xen_write_cr4(unsigned long cr4) { native_write_cr4(cr4 & ~(X86_CR4_PSE | X86_CR4_PGE)); }

unsigned long __regparm3 xen_get_debugreg(int reg) { return HYPERVISOR_get_debugreg(reg); }
void __regparm3 xen_set_debugreg(int reg, unsigned long val) { HYPERVISOR_set_debugreg(reg, val); }

void __regparm3 xen_set_iopl_mask(unsigned mask)
{
	physdev_set_iopl iopl = {mask == 0 ? 1u : (mask >> 12) & 3};
	(void)HYPERVISOR_physdev_op(PHYSDEVOP_set_iopl, &iopl);
}

unsigned long __regparm3 xen_store_tr(void) { return 0; }
void __regparm3 xen_io_delay(void) {}

void __regparm3 xen_cpuid(unsigned int *ax, unsigned int *bx, unsigned int *cx, unsigned int *dx)
{
	unsigned int maskebx = ~0u, maskecx = ~0u, maskedx = ~0u;
	if (*ax == 1) {
		maskecx = cpuid_leaf1_ecx_mask;
		maskedx = cpuid_leaf1_edx_mask;
	} else if (*ax == 0xb) {
		maskebx = 0;
	}
#ifdef QUORV_IMAGE
	// Xen's forced-emulation prefix: Xen runs the CPUID and applies its own policy.
	__asm__ __volatile__(".byte 0x0f, 0x0b, 0x78, 0x65, 0x6e\n\tcpuid"
			     : "=a"(*ax), "=b"(*bx), "=c"(*cx), "=d"(*dx)
			     : "0"(*ax), "2"(*cx));
#else
	native_cpuid(ax, bx, cx, dx);
#endif
	*bx &= maskebx;
	*cx &= maskecx;
	*dx &= maskedx;
}

int __regparm3 xen_write_msr_safe(unsigned int msr, unsigned low, unsigned high)
{
	// Xen handles the fast system-call entries itself.
	if ((msr >= MSR_IA32_SYSENTER_CS && msr <= MSR_IA32_SYSENTER_EIP) ||
	    (msr >= MSR_STAR && msr <= MSR_SYSCALL_MASK))
		return 0;
	return native_write_msr_safe(msr, low, high);
}

void __regparm3 xen_end_context_switch(task_struct *next)
{
	xen_mc_flush();
	paravirt_end_context_switch(next);
}
}
