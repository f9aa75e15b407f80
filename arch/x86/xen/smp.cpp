// The SMP operations of a Xen guest: vcpus instead of processors with local APICs. A vcpu is
// started once with a register context built here, IPIs travel over per-CPU event channels,
// and a vcpu taken down keeps its context with Xen for the next time it comes up.
#include <asm/alternative.h>
#include <asm/apic.h>
#include <asm/desc.h>
#include <asm/hardirq.h>
#include <asm/irq_regs.h>
#include <asm/irqflags.h>
#include <asm/mmu_context.h>
#include <asm/paravirt.h>
#include <asm/pgtable.h>
#include <asm/processor-flags.h>
#include <asm/ptrace.h>
#include <asm/segment.h>
#include <asm/smp.h>
#include <asm/vdso.h>
#include <asm/xen/hypercall.h>
#include <asm/xen/mmu.h>
#include <asm/xen/page.h>
#include <asm/xen/smp.h>
#include <asm/xen/xen_ops.h>
#include <quorv/bug.h>
#include <quorv/cpu.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/hardirq.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/mm_types.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/smp.h>
#include <quorv/sprintf.h>
#include <quorv/task_state.h>
#include <quorv/xen/events.h>
#include <quorv/xen/xen.h>

extern "C" {
DEFINE_PER_CPU(int, resched_irq) = -1;
DEFINE_PER_CPU(int, callfunc_irq) = -1;
DEFINE_PER_CPU(int, debug_irq) = -1;
DEFINE_PER_CPU(int, callfuncsingle_irq) = -1;
void *xen_initial_gdt;
}

namespace {

constexpr unsigned long ipi_flags = IRQF_DISABLED | IRQF_PERCPU | IRQF_NOBALANCING;

task_struct *xen_idle_tasks[NR_CPUS];

// The names the IPIs were bound with, freed when the CPU's bindings go.
DEFINE_PER_CPU(char *[4], cpu_irq_names);

irqreturn_t xen_reschedule_interrupt(int, void *)
{
	inc_irq_stat(irq_resched_count);
	return IRQ_HANDLED;
}

// The call-function IPIs: the generic cross-call queue (many or single) in interrupt context.
irqreturn_t xen_call_function_interrupt(int, void *)
{
	irq_enter();
	generic_smp_call_function_interrupt();
	inc_irq_stat(irq_call_count);
	irq_exit();
	return IRQ_HANDLED;
}

irqreturn_t xen_call_function_single_interrupt(int, void *)
{
	irq_enter();
	generic_smp_call_function_single_interrupt();
	inc_irq_stat(irq_call_count);
	irq_exit();
	return IRQ_HANDLED;
}

struct percpu_irq {
	int *(*slot)(unsigned int cpu);
	const char *fmt;
};

int *resched_slot(unsigned int cpu) { return &per_cpu(resched_irq, cpu); }
int *callfunc_slot(unsigned int cpu) { return &per_cpu(callfunc_irq, cpu); }
int *debug_slot(unsigned int cpu) { return &per_cpu(debug_irq, cpu); }
int *callfuncsingle_slot(unsigned int cpu) { return &per_cpu(callfuncsingle_irq, cpu); }

// In binding order; a CPU's teardown undoes them in the same table.
const percpu_irq cpu_irqs[] = {
	{resched_slot, "resched%d"},
	{callfunc_slot, "callfunc%d"},
	{debug_slot, "debug%d"},
	{callfuncsingle_slot, "callfuncsingle%d"},
};
static_assert(ARRAY_SIZE(cpu_irqs) == sizeof(per_cpu__cpu_irq_names) / sizeof(char *));

int bind_cpu_irq(size_t which, unsigned int cpu, const char *name)
{
	switch (which) {
	case 0:
		return bind_ipi_to_irqhandler(XEN_RESCHEDULE_VECTOR, cpu, xen_reschedule_interrupt, ipi_flags, name, nullptr);
	case 1:
		return bind_ipi_to_irqhandler(XEN_CALL_FUNCTION_VECTOR, cpu,
					      xen_call_function_interrupt, ipi_flags,
					      name, nullptr);
	case 2:
		return bind_virq_to_irqhandler(VIRQ_DEBUG, cpu, xen_debug_interrupt, ipi_flags, name, nullptr);
	default:
		return bind_ipi_to_irqhandler(XEN_CALL_FUNCTION_SINGLE_VECTOR, cpu,
					      xen_call_function_single_interrupt,
					      ipi_flags, name, nullptr);
	}
}

void unbind_cpu_irqs(unsigned int cpu)
{
	for (const percpu_irq &p : cpu_irqs) {
		int *irq = p.slot(cpu);
		if (*irq >= 0)
			unbind_from_irqhandler((unsigned int)*irq, nullptr);
		*irq = -1;
	}
	for (char *&name : per_cpu(cpu_irq_names, cpu)) {
		kfree(name);
		name = nullptr;
	}
}

// The context a new vcpu starts from: kernel mode at cpu_bringup_and_idle on its idle stack,
// the boot CPU's trap table, its own per-CPU GDT, the kernel's page directory.
void fill_vcpu_context(vcpu_guest_context *ctxt, unsigned int cpu, task_struct *idle)
{
	desc_struct *gdt = get_cpu_gdt_table(cpu);
	BUG_ON((unsigned long)gdt & ~PAGE_MASK);
	set_aliased_prot(gdt, XEN_PAGE_KERNEL_RO);

	ctxt->flags = VGCF_in_kernel;
	ctxt->user_regs.ds = ctxt->user_regs.es = __USER_DS;
	ctxt->user_regs.ss = __KERNEL_DS;
	ctxt->user_regs.fs = __KERNEL_PERCPU;
	ctxt->user_regs.gs = __KERNEL_STACK_CANARY;
	ctxt->user_regs.cs = __KERNEL_CS;
	ctxt->user_regs.eip = (u32)(unsigned long)cpu_bringup_and_idle;
	ctxt->user_regs.eflags = 0x1000;  // I/O privilege 1
	ctxt->user_regs.esp = (u32)(idle->thread.sp0 - sizeof(pt_regs));
	xen_copy_trap_info(ctxt->trap_ctxt);
	ctxt->ldt_ents = 0;
	ctxt->gdt_frames[0] = (u32)(arbitrary_virt_to_machine(gdt) >> PAGE_SHIFT);
	ctxt->gdt_ents = GDT_ENTRIES;
	ctxt->kernel_ss = __KERNEL_DS;
	ctxt->kernel_sp = (u32)idle->thread.sp0;
	ctxt->event_callback_cs = __KERNEL_CS;
	ctxt->event_callback_eip = (u32)(unsigned long)xen_hypervisor_callback;
	ctxt->failsafe_callback_cs = __KERNEL_CS;
	ctxt->failsafe_callback_eip = (u32)(unsigned long)xen_failsafe_callback;
	ctxt->ctrlreg[3] = xen_pfn_to_cr3((u32)virt_to_mfn(swapper_pg_dir));
}

// Gives Xen the vcpu's context the first time it comes up; afterwards Xen keeps it.
int cpu_initialize_context(unsigned int cpu, task_struct *idle)
{
	if (cpumask_test_and_set_cpu(cpu, &xen_cpu_initialized_map))
		return 0;
	auto *ctxt = (vcpu_guest_context *)kzalloc(sizeof(vcpu_guest_context), GFP_KERNEL);
	if (!ctxt) {
		cpumask_clear_cpu(cpu, &xen_cpu_initialized_map);
		return -ENOMEM;
	}
	fill_vcpu_context(ctxt, cpu, idle);
	per_cpu(xen_cr3, cpu) = __pa(swapper_pg_dir);
	if (HYPERVISOR_vcpu_op(VCPUOP_initialise, (int)cpu, ctxt))
		BUG();
	kfree(ctxt);
	return 0;
}

void stop_self(void *)
{
	int cpu = smp_processor_id();
	write_cr3(__pa(swapper_pg_dir));
	HYPERVISOR_vcpu_op(VCPUOP_down, cpu, nullptr);
	BUG();
}

void xen_send_IPI_mask(const cpumask *mask, xen_ipi_vector vector)
{
	unsigned int cpu;
	for_each_cpu_and(cpu, mask, cpu_online_mask)
		xen_send_IPI_one(cpu, vector);
}

const struct smp_ops xen_smp_ops = {
	.smp_prepare_boot_cpu = xen_smp_prepare_boot_cpu,
	.smp_prepare_cpus = xen_smp_prepare_cpus,
	.smp_cpus_done = xen_smp_cpus_done,
	.stop_other_cpus = xen_stop_other_cpus,
	.smp_send_reschedule = xen_smp_send_reschedule,
	.cpu_up = xen_cpu_up,
	.cpu_disable = xen_cpu_disable,
	.cpu_die = xen_cpu_die,
	.play_dead = xen_play_dead,
	.send_call_func_ipi = xen_smp_send_call_function_ipi,
	.send_call_func_single_ipi = xen_smp_send_call_function_single_ipi,
};

}  // namespace

extern "C" {

int xen_smp_intr_init(unsigned int cpu)
{
	for (size_t i = 0; i < ARRAY_SIZE(cpu_irqs); i++) {
		char *name = kasprintf(GFP_KERNEL, cpu_irqs[i].fmt, cpu);
		int rc = bind_cpu_irq(i, cpu, name);
		if (rc < 0) {
			kfree(name);
			unbind_cpu_irqs(cpu);
			return rc;
		}
		*cpu_irqs[i].slot(cpu) = rc;
		per_cpu(cpu_irq_names, cpu)[i] = name;
	}
	return 0;
}

void xen_smp_init(void)
{
	smp_ops = xen_smp_ops;
	for (unsigned int cpu = 0; cpu < (unsigned int)nr_cpu_ids; cpu++) {
		if (HYPERVISOR_vcpu_op(VCPUOP_is_up, (int)cpu, nullptr) < 0)
			continue;
		num_processors++;
		set_cpu_possible(cpu, true);
	}
}

void xen_smp_prepare_boot_cpu(void)
{
	BUG_ON(smp_processor_id() != 0);
	native_smp_prepare_boot_cpu();
	// The boot GDT has served its time; it is an ordinary page again.
	if (xen_initial_gdt)
		make_lowmem_page_readwrite(xen_initial_gdt);
	xen_setup_vcpu_info_placement();
}

void xen_smp_prepare_cpus(unsigned int max_cpus)
{
	smp_store_cpu_info(0);
	cpu_data(0).x86_max_cores = 1;
	set_cpu_sibling_map(0);
	if (xen_smp_intr_init(0))
		BUG();
	cpumask_clear(&xen_cpu_initialized_map);
	cpumask_set_cpu(0, &xen_cpu_initialized_map);

	// The highest-numbered vcpus go first when fewer CPUs are asked for.
	unsigned int cpu = (unsigned int)nr_cpu_ids - 1;
	while (num_possible_cpus() > 1 && num_possible_cpus() > max_cpus) {
		while (cpu > 0 && !cpu_possible(cpu))
			cpu--;
		set_cpu_possible(cpu, false);
	}

	for_each_possible_cpu(cpu) {
		if (cpu == 0)
			continue;
		task_struct *idle = fork_idle((int)cpu);
		if (IS_ERR(idle))
			panic("failed fork for CPU %d", cpu);
		xen_idle_tasks[cpu] = idle;
		set_cpu_present(cpu, true);
	}
}

void xen_smp_cpus_done(unsigned int) {}

int xen_cpu_up(unsigned int cpu)
{
	task_struct *idle = xen_idle_tasks[cpu];
	per_cpu(current_task, cpu) = idle;
	xen_setup_runstate_info((int)cpu);
	xen_setup_timer((int)cpu);
	per_cpu(cpu_state, cpu) = CPU_UP_PREPARE;
	// The new vcpu starts with events blocked.
	per_cpu(xen_vcpu, cpu)->evtchn_upcall_mask = 1;

	int rc = cpu_initialize_context(cpu, idle);
	if (rc)
		return rc;
	if (num_online_cpus() == 1)
		alternatives_smp_switch(1);
	rc = xen_smp_intr_init(cpu);
	if (rc)
		return rc;
	if (HYPERVISOR_vcpu_op(VCPUOP_up, (int)cpu, nullptr))
		BUG();
	while (__atomic_load_n(&per_cpu(cpu_state, cpu), __ATOMIC_ACQUIRE) != CPU_ONLINE)
		HYPERVISOR_sched_op(SCHEDOP_yield, nullptr);
	return 0;
}

void cpu_bringup(void)
{
	cpu_init();
	// The idle task borrows the kernel's space; play_dead's idle_task_exit drops it again.
	__atomic_add_fetch(&init_mm.mm_count.counter, 1, __ATOMIC_SEQ_CST);
	current->active_mm = &init_mm;
	enter_lazy_tlb(&init_mm, current);
	touch_softlockup_watchdog();
	xen_enable_sysenter();
	xen_enable_syscall();
	int cpu = smp_processor_id();
	smp_store_cpu_info(cpu);
	cpu_data(cpu).x86_max_cores = 1;
	set_cpu_sibling_map(cpu);
	xen_setup_cpu_clockevents();
	set_cpu_online((unsigned int)cpu, true);
	// Published last: the CPU bringing this one up stops waiting on it.
	__atomic_store_n(&__get_cpu_var(cpu_state), CPU_ONLINE, __ATOMIC_RELEASE);
	local_irq_enable();
}

int xen_cpu_disable(void)
{
	if (smp_processor_id() == 0)
		return -EBUSY;
	cpu_disable_common();
	// No user page table may stay referenced by a vcpu that goes away.
	write_cr3(__pa(swapper_pg_dir));
	return 0;
}

void xen_cpu_die(unsigned int cpu)
{
	while (HYPERVISOR_vcpu_op(VCPUOP_is_up, (int)cpu, nullptr) > 0)
		schedule_timeout_uninterruptible(HZ / 10);
	unbind_cpu_irqs(cpu);
	xen_teardown_timer((int)cpu);
	if (num_online_cpus() == 1)
		alternatives_smp_switch(0);
}

void xen_stop_other_cpus(int wait) { smp_call_function(stop_self, nullptr, wait); }

void xen_smp_send_reschedule(int cpu) { xen_send_IPI_one((unsigned int)cpu, XEN_RESCHEDULE_VECTOR); }

void xen_smp_send_call_function_single_ipi(int cpu)
{
	xen_send_IPI_mask(cpumask_of(cpu), XEN_CALL_FUNCTION_SINGLE_VECTOR);
}

void xen_smp_send_call_function_ipi(const cpumask *mask)
{
	xen_send_IPI_mask(mask, XEN_CALL_FUNCTION_VECTOR);
	// A preempted vcpu in the set would keep the caller waiting: give it the processor.
	unsigned int cpu;
	for_each_cpu(cpu, mask) {
		if (xen_vcpu_stolen((int)cpu)) {
			HYPERVISOR_sched_op(SCHEDOP_yield, nullptr);
			break;
		}
	}
}
}
