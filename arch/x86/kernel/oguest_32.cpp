// The oguest guest's operations: the interrupt flag kept in the data page shared with the
// host, privileged operations turned into hypercalls (queued in the page's ring inside lazy
// sections), the page-table writes the shadowing host must hear of, the clock and clock events.
#include <asm/atomic64.h>
#include <asm/cpufeature.h>
#include <asm/cpuid.h>
#include <asm/desc.h>
#include <asm/apic.h>
#include <asm/e820.h>
#include <asm/fixmap.h>
#include <asm/hw_irq.h>
#include <asm/irqflags.h>
#include <asm/oguest.h>
#include <asm/page_types.h>
#include <asm/paravirt.h>
#include <asm/pgtable.h>
#include <asm/processor-flags.h>
#include <asm/reboot.h>
#include <asm/segment.h>
#include <asm/setup.h>
#include <asm/thread_info.h>
#include <asm/thread_struct.h>
#include <asm/x86_init.h>
#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/clockchips.h>
#include <quorv/clocksource.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/irq.h>
#include <quorv/irqdesc.h>
#include <quorv/mm.h>
#include <quorv/notifier.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/string.h>
#include <quorv/time.h>

namespace {
// Interrupts off, the timer masked until the clock is set up, every ring slot free.
constexpr struct oguest_data oguest_data_initial()
{
	struct oguest_data d = {};
	d.blocked_interrupts = 1;
	for (u8 &status : d.hcall_status)
		status = OGUEST_HCALL_SLOT_FREE;
	d.kernel_address = 0xc0000000;
	d.syscall_vec = 0x80;
	return d;
}
}

extern "C" {
struct oguest_data oguest_data __attribute__((aligned(4096))) = oguest_data_initial();
}

// The inline forms patched into interrupt-flag sites: clearing and reading irq_enabled. They
// are only copied, never run in place: data, so that position-independent host programs can
// hold their absolute addresses too.
__asm__(".pushsection .data\n"
	".globl ogstart_cli\nogstart_cli:\n\tmovl $0, oguest_data\n.globl ogend_cli\nogend_cli:\n"
	".globl ogstart_pushf\nogstart_pushf:\n\tmovl oguest_data, %eax\n.globl ogend_pushf\nogend_pushf:\n"
	".popsection\n");
extern "C" const char ogstart_cli[], ogend_cli[], ogstart_pushf[], ogend_pushf[];


// The return to the interrupted context: its flags become the page's interrupt flag just
// before the IRET, and the host delivers nothing between the two (the return would then run
// with the wrong flag). User segments may already be loaded: the page is reached through SS.
// A faulting IRET (bad user segments) goes where the native one's does.
#ifdef QUORV_HOST
// Host programs may be position-independent: their absolute references need writable sections.
#define OGUEST_IRET_TEXT ".text.oguest_iret, \"awx\""
#define OGUEST_IRET_EXTABLE "__ex_table, \"aw\""
#else
#define OGUEST_IRET_TEXT ".text"
#define OGUEST_IRET_EXTABLE "__ex_table, \"a\""
#endif
__asm__(".pushsection " OGUEST_IRET_TEXT "\n.globl oguest_iret\noguest_iret:\n"
	"\tpushl %eax\n\tmovl 12(%esp), %eax\n"
	".globl oguest_noirq_start\noguest_noirq_start:\n"
	"\tmovl %eax, %ss:oguest_data\n\tpopl %eax\n1:\tiret\n"
	".globl oguest_noirq_end\noguest_noirq_end:\n"
	".pushsection " OGUEST_IRET_EXTABLE "\n\t.balign 4\n\t.long 1b, iret_exc\n.popsection\n"
	".popsection\n");
extern "C" void __regparm3 oguest_iret(void);
extern "C" const char oguest_noirq_start[], oguest_noirq_end[];

namespace {
unsigned next_call;
bool cr3_changed;
unsigned long current_cr0;

unsigned long hcall(unsigned long call, unsigned long a1 = 0, unsigned long a2 = 0, unsigned long a3 = 0,
		    unsigned long a4 = 0)
{
	return oguest_hcall(call, a1, a2, a3, a4);
}

// Inside a lazy section the call goes to the ring for the host to run later; a full ring,
// or no lazy section, issues it at once.
void async_hcall(unsigned long call, unsigned long a1, unsigned long a2, unsigned long a3, unsigned long a4)
{
	unsigned long flags;
	local_irq_save(flags);
	if (__atomic_load_n(&oguest_data.hcall_status[next_call], __ATOMIC_ACQUIRE) != OGUEST_HCALL_SLOT_FREE) {
		hcall(call, a1, a2, a3, a4);
	} else {
		hcall_args *slot = &oguest_data.hcalls[next_call];
		*slot = {call, a1, a2, a3, a4};
		__atomic_store_n(&oguest_data.hcall_status[next_call], 0, __ATOMIC_RELEASE);
		next_call = (next_call + 1) % OGUEST_HCALL_RING_SIZE;
	}
	local_irq_restore(flags);
}

void lazy_hcall(unsigned long call, unsigned long a1 = 0, unsigned long a2 = 0, unsigned long a3 = 0,
		unsigned long a4 = 0)
{
	if (paravirt_get_lazy_mode() == PARAVIRT_LAZY_NONE)
		hcall(call, a1, a2, a3, a4);
	else
		async_hcall(call, a1, a2, a3, a4);
}

}  // namespace

// The interrupt flag. Its slots keep every register but EAX and EDX: each takes a thunk that
// keeps ECX around the C function of the same name with "_c".
extern "C" {
unsigned long __regparm3 og_save_fl_c(void);
void __regparm3 og_irq_disable_c(void);
void __regparm3 og_restore_fl_c(unsigned long flags);
void __regparm3 og_irq_enable_c(void);
unsigned long __regparm3 og_save_fl(void);
void __regparm3 og_irq_disable(void);
void __regparm3 og_restore_fl(unsigned long flags);
void __regparm3 og_irq_enable(void);

unsigned long __regparm3 og_save_fl_c(void) { return oguest_data.irq_enabled; }
void __regparm3 og_irq_disable_c(void) { oguest_data.irq_enabled = 0; }

void __regparm3 og_restore_fl_c(unsigned long flags)
{
	oguest_data.irq_enabled = flags;
	if (flags & (unsigned long)__atomic_load_n(&oguest_data.irq_pending, __ATOMIC_ACQUIRE))
		oguest_hcall(OGUEST_HCALL_SEND_INTERRUPTS, 0, 0, 0, 0);
}

void __regparm3 og_irq_enable_c(void)
{
	oguest_data.irq_enabled = X86_EFLAGS_IF;
	if (__atomic_load_n(&oguest_data.irq_pending, __ATOMIC_ACQUIRE) & X86_EFLAGS_IF)
		oguest_hcall(OGUEST_HCALL_SEND_INTERRUPTS, 0, 0, 0, 0);
}
}

#define OGUEST_CALLEE_SAVE(name)                                                                 \
	__asm__(".pushsection .text\n.globl " #name "\n" #name ":\n\tpushl %ecx\n\tcall " #name \
		"_c\n\tpopl %ecx\n\tret\n.popsection\n")
OGUEST_CALLEE_SAVE(og_save_fl);
OGUEST_CALLEE_SAVE(og_irq_disable);
OGUEST_CALLEE_SAVE(og_restore_fl);
OGUEST_CALLEE_SAVE(og_irq_enable);

namespace {

void __regparm3 oguest_safe_halt(void) { hcall(OGUEST_HCALL_HALT); }

// CPUID as the host lets the guest see it: no features the host cannot give a ring-1 guest.
void __regparm3 oguest_cpuid(unsigned int *ax, unsigned int *bx, unsigned int *cx, unsigned int *dx)
{
	unsigned int function = *ax;
	native_cpuid(ax, bx, cx, dx);
	switch (function) {
	case 0:
		if (*ax > 5)
			*ax = 5;
		break;
	case 1:
		*cx &= 0x00002201;
		*dx &= 0x07808151;
		*dx |= 0x00002000;
		*ax &= 0xfffff0ff;
		*ax |= 0x00000500;
		break;
	case 0x80000000:
		if (*ax > 0x80000008)
			*ax = 0x80000008;
		break;
	case 0x80000001:
		*dx &= ~(1u << 20);
		break;
	}
}

unsigned long __regparm3 oguest_read_cr0(void) { return current_cr0; }

void __regparm3 oguest_write_cr0(unsigned long val)
{
	lazy_hcall(OGUEST_HCALL_TS, val & X86_CR0_TS);
	current_cr0 = val;
}

void __regparm3 oguest_clts(void)
{
	lazy_hcall(OGUEST_HCALL_TS, 0);
	current_cr0 &= ~X86_CR0_TS;
}

unsigned long __regparm3 oguest_read_cr2(void) { return oguest_data.cr2; }
unsigned long __regparm3 oguest_read_cr3(void) { return oguest_data.pgdir; }

void __regparm3 oguest_write_cr3(unsigned long cr3)
{
	oguest_data.pgdir = cr3;
	lazy_hcall(OGUEST_HCALL_NEW_PGTABLE, cr3);
	cr3_changed = true;
}

unsigned long __regparm3 oguest_read_cr4(void) { return 0; }
void __regparm3 oguest_write_cr4(unsigned long) {}
void __regparm3 oguest_set_debugreg(int, unsigned long) {}
void __regparm3 oguest_wbinvd(void) {}

u32 desc_word(const void *desc, int half)
{
	u32 w;
	memcpy(&w, (const u8 *)desc + 4 * half, 4);
	return w;
}

void __regparm3 oguest_write_idt_entry(gate_desc *dt, int entry, const gate_desc *g)
{
	memcpy(&dt[entry], g, sizeof(*g));
	hcall(OGUEST_HCALL_LOAD_IDT_ENTRY, (unsigned long)entry, desc_word(g, 0), desc_word(g, 1));
}

void __regparm3 oguest_write_gdt_entry(desc_struct *dt, int entry, const void *desc, int)
{
	memcpy(&dt[entry], desc, sizeof(desc_struct));
	hcall(OGUEST_HCALL_LOAD_GDT_ENTRY, (unsigned long)entry, desc_word(desc, 0), desc_word(desc, 1));
}

void __regparm3 oguest_load_idt(const desc_ptr *desc)
{
	const gate_desc *idt = (const gate_desc *)desc->address;
	for (unsigned i = 0; i < (desc->size + 1u) / 8; i++)
		hcall(OGUEST_HCALL_LOAD_IDT_ENTRY, i, desc_word(&idt[i], 0), desc_word(&idt[i], 1));
}

void __regparm3 oguest_load_gdt(const desc_ptr *desc)
{
	const desc_struct *gdt = (const desc_struct *)desc->address;
	for (unsigned i = 0; i < (desc->size + 1u) / 8; i++)
		hcall(OGUEST_HCALL_LOAD_GDT_ENTRY, i, desc_word(&gdt[i], 0), desc_word(&gdt[i], 1));
}

void __regparm3 oguest_set_ldt(const void *, unsigned) {}
void __regparm3 oguest_load_tr_desc(void) {}

void __regparm3 oguest_load_tls(thread_struct *t, unsigned int cpu)
{
	lazy_hcall(OGUEST_HCALL_LOAD_TLS, __pa(&t->tls_array), cpu);
}

// The kernel's data segment at privilege 1, where the host runs the guest.
void __regparm3 oguest_load_sp0(tss_struct *, thread_struct *t)
{
	lazy_hcall(OGUEST_HCALL_SET_STACK, __KERNEL_DS | 0x1, t->sp0, THREAD_SIZE / PAGE_SIZE);
}

void __regparm3 oguest_enter_lazy_mmu(void) { paravirt_enter_lazy_mmu(); }
void __regparm3 oguest_start_context_switch(task_struct *prev) { paravirt_start_context_switch(prev); }

void __regparm3 oguest_leave_lazy_mmu(void)
{
	hcall(OGUEST_HCALL_FLUSH_ASYNC);
	paravirt_leave_lazy_mmu();
}

void __regparm3 oguest_end_context_switch(task_struct *next)
{
	hcall(OGUEST_HCALL_FLUSH_ASYNC);
	paravirt_end_context_switch(next);
}

void __regparm3 oguest_flush_tlb_user(void) { lazy_hcall(OGUEST_HCALL_FLUSH_TLB, 0); }
void __regparm3 oguest_flush_tlb_kernel(void) { lazy_hcall(OGUEST_HCALL_FLUSH_TLB, 1); }

void __regparm3 oguest_flush_tlb_single(unsigned long addr)
{
	lazy_hcall(OGUEST_HCALL_SET_PTE, oguest_data.pgdir, addr, 0);
}

void oguest_pte_update_of(mm_struct *mm, unsigned long addr, pte_t *ptep)
{
	lazy_hcall(OGUEST_HCALL_SET_PTE, __pa(mm->pgd), addr, (u32)ptep->pte, (u32)(ptep->pte >> 32));
}

void __regparm3 oguest_pte_update(mm_struct *mm, unsigned long addr, pte_t *ptep) { oguest_pte_update_of(mm, addr, ptep); }

void __regparm3 oguest_set_pte_at(mm_struct *mm, unsigned long addr, pte_t *ptep, pteval_t pte)
{
	volatile u32 *half = (volatile u32 *)&ptep->pte;
	half[1] = (u32)(pte >> 32);
	__asm__ __volatile__("" ::: "memory");
	half[0] = (u32)pte;
	oguest_pte_update_of(mm, addr, ptep);
}

void __regparm3 oguest_pte_clear(mm_struct *mm, unsigned long addr, pte_t *ptep)
{
	store64_atomic(&ptep->pte, 0);
	oguest_pte_update_of(mm, addr, ptep);
}

// Until the first page-table switch the host does not shadow: no flush is needed.
void __regparm3 oguest_set_pte(pte_t *ptep, pteval_t pte)
{
	store64_atomic(&ptep->pte, pte);
	if (cr3_changed)
		lazy_hcall(OGUEST_HCALL_FLUSH_TLB, 1);
}

void __regparm3 oguest_set_pte_atomic(pte_t *ptep, pteval_t pte) { oguest_set_pte(ptep, pte); }

void __regparm3 oguest_set_pmd(pmd_t *pmdp, pmdval_t pmd)
{
	store64_atomic(&pmdp->pmd, pmd);
	unsigned long pa = __pa(pmdp);
	lazy_hcall(OGUEST_HCALL_SET_PMD, pa & PAGE_MASK, (pa & ~PAGE_MASK) / 8);
}

void __regparm3 oguest_pmd_clear(pmd_t *pmdp) { oguest_set_pmd(pmdp, __pmd(0).pmd); }

void __regparm3 oguest_set_pud(pud_t *pudp, pudval_t pud)
{
	store64_atomic(&pudp->pgd.pgd, pud);
	unsigned long pa = __pa(pudp);
	lazy_hcall(OGUEST_HCALL_SET_PGD, pa & ~31UL, (pa & 31) / 8);
}

// The two inline forms where the site has room; everything else as calls.
unsigned __regparm3 oguest_patch(u8 type, u16 clobbers, void *insns, unsigned long addr, unsigned len)
{
	const char *start = nullptr, *end = nullptr;
	if (type == PARAVIRT_PATCH(pv_irq_ops.irq_disable)) {
		start = ogstart_cli;
		end = ogend_cli;
	} else if (type == PARAVIRT_PATCH(pv_irq_ops.save_fl)) {
		start = ogstart_pushf;
		end = ogend_pushf;
	}
	if (start && len >= (unsigned)(end - start)) {
		memcpy(insns, start, (size_t)(end - start));
		return (unsigned)(end - start);
	}
	return paravirt_patch_default(type, clobbers, insns, addr, len);
}

// The host keeps the time in the page; the seconds read again tell a torn read.
cycle_t oguest_clock_read(clocksource *)
{
	u32 sec, nsec;
	do {
		sec = __atomic_load_n(&oguest_data.time.tv_sec, __ATOMIC_ACQUIRE);
		nsec = __atomic_load_n(&oguest_data.time.tv_nsec, __ATOMIC_ACQUIRE);
	} while (sec != __atomic_load_n(&oguest_data.time.tv_sec, __ATOMIC_ACQUIRE));
	return (cycle_t)sec * NSEC_PER_SEC + nsec;
}

clocksource oguest_clock = {
	.name = "oguest",
	.rating = 200,
	.read = oguest_clock_read,
	.mask = CLOCKSOURCE_MASK(64),
	.mult = 1 << 22,
	.shift = 22,
	.flags = CLOCK_SOURCE_IS_CONTINUOUS,
};

unsigned long oguest_get_wallclock(void) { return oguest_data.time.tv_sec; }
unsigned long oguest_tsc_khz(void) { return oguest_data.tsc_khz; }

int oguest_clockevent_set_next_event(unsigned long delta, clock_event_device *)
{
	static unsigned long last_warned;
	if (delta < OGUEST_MIN_DELTA_NS) {
		if (printk_timed_ratelimit(&last_warned, 5000))
			printk(KERN_DEBUG "%s: small delta %lu ns\n", __func__, delta);
		return -ETIME;
	}
	hcall(OGUEST_HCALL_SET_CLOCKEVENT, delta);
	return 0;
}

void oguest_clockevent_set_mode(clock_event_mode mode, clock_event_device *)
{
	switch (mode) {
	case CLOCK_EVT_MODE_UNUSED:
	case CLOCK_EVT_MODE_SHUTDOWN:
		hcall(OGUEST_HCALL_SET_CLOCKEVENT, 0);
		break;
	case CLOCK_EVT_MODE_PERIODIC:
		BUG();
	case CLOCK_EVT_MODE_ONESHOT:
	case CLOCK_EVT_MODE_RESUME:
		break;
	}
}

clock_event_device oguest_clockevent = {
	.name = "oguest",
	.features = CLOCK_EVT_FEAT_ONESHOT,
	.max_delta_ns = 0xffffffff,
	.min_delta_ns = OGUEST_MIN_DELTA_NS,
	.mult = 1,
	.shift = 0,
	.rating = 0x7fffffff,
	.set_next_event = oguest_clockevent_set_next_event,
	.set_mode = oguest_clockevent_set_mode,
};

// The host's timer is interrupt 0, with no controller to acknowledge: straight to the
// clock events.
void oguest_time_irq(unsigned int, irq_desc *)
{
	unsigned long flags;
	local_irq_save(flags);
	oguest_clockevent.event_handler(&oguest_clockevent);
	local_irq_restore(flags);
}

// The first region of the loader's memory map is all the RAM the host gives.
const char *oguest_memory_setup(void)
{
	e820_add_region(boot_params.e820_map[0].addr, boot_params.e820_map[0].size, boot_params.e820_map[0].type);
	return "OGUEST";
}

void oguest_power_off(void) { hcall(OGUEST_HCALL_SHUTDOWN, __pa("Power down"), OGUEST_SHUTDOWN_POWEROFF); }
void oguest_restart(char *reason) { hcall(OGUEST_HCALL_SHUTDOWN, __pa(reason), OGUEST_SHUTDOWN_RESTART); }
}  // namespace

namespace {
// The host's interrupt controller: a bit per interrupt in the page, set while masked.
void disable_oguest_irq(unsigned int irq) { set_bit((long)irq, &oguest_data.blocked_interrupts); }
void enable_oguest_irq(unsigned int irq) { clear_bit((long)irq, &oguest_data.blocked_interrupts); }

irq_chip oguest_irq_controller = {
	.name = "oguest",
	.mask = disable_oguest_irq,
	.mask_ack = disable_oguest_irq,
	.unmask = enable_oguest_irq,
};
}  // namespace

namespace {
// The host keeps the APIC to itself: reads see nothing, writes go nowhere.
u32 oguest_apic_read(u32) { return 0; }
void oguest_apic_write(u32, u32) {}
u64 oguest_apic_icr_read(void) { return 0; }
void oguest_apic_icr_write(u32 low, u32)
{
	WARN(1, "oguest: APIC interrupt command %#x ignored\n", low);
}
void oguest_apic_wait_icr_idle(void) {}
u32 oguest_apic_safe_wait_icr_idle(void) { return 0; }

void oguest_apic_setup(void)
{
	apic->read = oguest_apic_read;
	apic->write = oguest_apic_write;
	apic->icr_read = oguest_apic_icr_read;
	apic->icr_write = oguest_apic_icr_write;
	apic->wait_icr_idle = oguest_apic_wait_icr_idle;
	apic->safe_wait_icr_idle = oguest_apic_safe_wait_icr_idle;
}

// Every external vector is a host interrupt; the system call stays the kernel's own gate.
void oguest_init_IRQ(void)
{
	for (unsigned v = FIRST_EXTERNAL_VECTOR; v < NR_VECTORS; v++) {
		__get_cpu_var(vector_irq)[v] = (int)(v - FIRST_EXTERNAL_VECTOR);
		if (v != SYSCALL_VECTOR)
			set_intr_gate(v, interrupt[v - FIRST_EXTERNAL_VECTOR]);
	}
}

// The host hears why the guest died, then powers it off.
int oguest_panic(notifier_block *, unsigned long, void *msg)
{
	hcall(OGUEST_HCALL_SHUTDOWN, __pa(msg), OGUEST_SHUTDOWN_POWEROFF);
	return NOTIFY_DONE;
}

notifier_block oguest_panic_block = {.notifier_call = oguest_panic};

// The low memory the host maps before the guest's own page tables.
constexpr unsigned long OGUEST_PREMAPPED_PFNS = 0x8000;
}  // namespace

extern "C" {

void oguest_setup_irq(unsigned int irq)
{
	irq_to_desc_alloc_node(irq, 0);
	set_irq_chip_and_handler_name(irq, &oguest_irq_controller, handle_level_irq, "level");
}

int early_put_chars(u32, const char *buf, int count)
{
	static char scratch[17];
	unsigned len = count > 16 ? 16 : (count < 0 ? 0 : (unsigned)count);
	memcpy(scratch, buf, len);
	scratch[len] = '\0';
	oguest_hcall(OGUEST_HCALL_NOTIFY, __pa(scratch), 0, 0, 0);
	return (int)len;
}

// The clock and its one-shot events; the timer interrupt unmasked.
void oguest_time_init(void)
{
	set_irq_handler(0, oguest_time_irq);
	clocksource_register(&oguest_clock);
	oguest_clockevent.cpumask = cpumask_of(0);
	clockevents_register_device(&oguest_clockevent);
	clear_bit(0, &oguest_data.blocked_interrupts);
}

void oguest_install_ops(void)
{
	pv_info.name = "oguest";
	pv_info.paravirt_enabled = 1;
	pv_info.kernel_rpl = 1;
	pv_info.shared_kernel_pmd = 1;

	pv_irq_ops.save_fl.func = (void *)og_save_fl;
	pv_irq_ops.restore_fl.func = (void *)og_restore_fl;
	pv_irq_ops.irq_disable.func = (void *)og_irq_disable;
	pv_irq_ops.irq_enable.func = (void *)og_irq_enable;
	pv_irq_ops.safe_halt = oguest_safe_halt;

	pv_init_ops.patch = oguest_patch;

	pv_cpu_ops.load_gdt = oguest_load_gdt;
	pv_cpu_ops.cpuid = oguest_cpuid;
	pv_cpu_ops.load_idt = oguest_load_idt;
	pv_cpu_ops.iret = oguest_iret;
	pv_cpu_ops.load_sp0 = oguest_load_sp0;
	pv_cpu_ops.load_tr_desc = oguest_load_tr_desc;
	pv_cpu_ops.set_ldt = oguest_set_ldt;
	pv_cpu_ops.load_tls = oguest_load_tls;
	pv_cpu_ops.set_debugreg = oguest_set_debugreg;
	pv_cpu_ops.clts = oguest_clts;
	pv_cpu_ops.read_cr0 = oguest_read_cr0;
	pv_cpu_ops.write_cr0 = oguest_write_cr0;
	pv_cpu_ops.read_cr4 = oguest_read_cr4;
	pv_cpu_ops.write_cr4 = oguest_write_cr4;
	pv_cpu_ops.write_gdt_entry = oguest_write_gdt_entry;
	pv_cpu_ops.write_idt_entry = oguest_write_idt_entry;
	pv_cpu_ops.wbinvd = oguest_wbinvd;
	pv_cpu_ops.start_context_switch = oguest_start_context_switch;
	pv_cpu_ops.end_context_switch = oguest_end_context_switch;

	pv_mmu_ops.write_cr3 = oguest_write_cr3;
	pv_mmu_ops.flush_tlb_user = oguest_flush_tlb_user;
	pv_mmu_ops.flush_tlb_single = oguest_flush_tlb_single;
	pv_mmu_ops.flush_tlb_kernel = oguest_flush_tlb_kernel;
	pv_mmu_ops.set_pte = oguest_set_pte;
	pv_mmu_ops.set_pte_at = oguest_set_pte_at;
	pv_mmu_ops.set_pmd = oguest_set_pmd;
	pv_mmu_ops.set_pte_atomic = oguest_set_pte_atomic;
	pv_mmu_ops.pte_clear = oguest_pte_clear;
	pv_mmu_ops.pmd_clear = oguest_pmd_clear;
	pv_mmu_ops.set_pud = oguest_set_pud;
	pv_mmu_ops.read_cr2 = oguest_read_cr2;
	pv_mmu_ops.read_cr3 = oguest_read_cr3;
	pv_mmu_ops.lazy_mode.enter = oguest_enter_lazy_mmu;
	pv_mmu_ops.lazy_mode.leave = oguest_leave_lazy_mmu;
	pv_mmu_ops.pte_update = oguest_pte_update;
	pv_mmu_ops.pte_update_defer = oguest_pte_update;

	oguest_apic_setup();
	x86_init.resources.memory_setup = oguest_memory_setup;
	x86_init.irqs.intr_init = oguest_init_IRQ;
	x86_init.timers.timer_init = oguest_time_init;
	x86_platform.calibrate_tsc = oguest_tsc_khz;
	x86_platform.get_wallclock = oguest_get_wallclock;
	machine_ops.restart = oguest_restart;
	machine_ops.power_off = oguest_power_off;
}

// The host's side of the start-up: the tables, the range without interrupts, the host's part
// of the address space, the panic report, no port access.
void oguest_start_up(void)
{
	oguest_install_ops();
	oguest_data.noirq_start = (unsigned long)oguest_noirq_start;
	oguest_data.noirq_end = (unsigned long)oguest_noirq_end;
	reserve_top_address(oguest_data.reserve_mem);
	max_pfn_mapped = OGUEST_PREMAPPED_PFNS;
	atomic_notifier_chain_register(&panic_notifier_list, &oguest_panic_block);
	paravirt_disable_iospace();
}
}
