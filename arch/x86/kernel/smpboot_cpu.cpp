// Starting a secondary CPU and parking a dead one: the boot CPU's side (idle task, trampoline,
// warm-reset vector, INIT/SIPI, waiting for the call-in) and the new CPU's (call-in, APIC,
// TSC check, going online); on unplug, the dying CPU's last steps and the wait for them.
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/cpuid.h>
#include <asm/desc.h>
#include <asm/i8259.h>
#include <asm/io_apic.h>
#include <asm/mmu_context.h>
#include <asm/mtrr.h>
#include <asm/mwait.h>
#include <asm/paravirt.h>
#include <asm/pgtable.h>
#include <asm/ptrace.h>
#include <asm/processor.h>
#include <asm/smp.h>
#include <asm/switch_to.h>
#include <asm/system.h>
#include <asm/thread_info.h>
#include <asm/time.h>
#include <asm/tlbflush.h>
#include <asm/trampoline.h>
#include <asm/vmi.h>
#include <asm/x86_init.h>
#include <quorv/bug.h>
#include <quorv/completion.h>
#include <quorv/cpu.h>
#include <asm/delay.h>
#include <quorv/delay.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <asm/irqflags.h>
#include <quorv/jiffies.h>
#include <quorv/nmi.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/sched_clock.h>
#include <quorv/smp.h>
#include <quorv/workqueue.h>

extern "C" {
DEFINE_PER_CPU(task_struct *, idle_thread_array);

void play_dead_common()
{
	idle_task_exit();
	tlb_state &st = __get_cpu_var(cpu_tlbstate);
	st.state = 0;
	st.active_mm = &init_mm;
	c1e_remove_cpu(smp_processor_id());
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	__get_cpu_var(cpu_state) = CPU_DEAD;
	local_irq_disable();
}
}

namespace {

constexpr unsigned char cmos_shutdown_status = 0x0f;
constexpr unsigned char shutdown_warm_reset = 0x0a;
constexpr u32 trampoline_started = 0xa5a5a5a5;

struct create_idle {
	work_struct work;
	task_struct *idle;
	completion done;
	int cpu;
};

void do_fork_idle(work_struct *work)
{
	create_idle *c_idle = container_of(work, create_idle, work);
	c_idle->idle = fork_idle(c_idle->cpu);
	complete(&c_idle->done);
}

void smpboot_setup_warm_reset_vector(unsigned long start_eip)
{
	rtc_cmos_write(shutdown_warm_reset, cmos_shutdown_status);
	local_flush_tlb();
	*(volatile u16 *)__va(apic->trampoline_phys_high) = (u16)(start_eip >> 4);
	*(volatile u16 *)__va(apic->trampoline_phys_low) = (u16)(start_eip & 0xf);
}

void smpboot_restore_warm_reset_vector()
{
	local_flush_tlb();
	rtc_cmos_write(0, cmos_shutdown_status);
	*(volatile u32 *)__va(apic->trampoline_phys_low) = 0;
}

// The idle task of cpu: the one it had before it went down, or a new one forked from a
// work item (so that it starts clean of whatever the caller's context holds).
task_struct *idle_task_for(int cpu)
{
	task_struct *idle = per_cpu(idle_thread_array, cpu);
	if (idle) {
		idle->thread.sp = (unsigned long)task_pt_regs(idle);
		init_idle(idle, cpu);
		return idle;
	}
	create_idle c_idle;
	c_idle.cpu = cpu;
	c_idle.idle = nullptr;
	init_completion(&c_idle.done);
	INIT_WORK(&c_idle.work, do_fork_idle);
	if (!keventd_up() || current_is_keventd()) {
		c_idle.work.func(&c_idle.work);
	} else {
		schedule_work(&c_idle.work);
		wait_for_completion(&c_idle.done);
	}
	if (IS_ERR(c_idle.idle))
		return c_idle.idle;
	per_cpu(idle_thread_array, cpu) = c_idle.idle;
	return c_idle.idle;
}

// Who decides a late call-in: the new CPU claims its slot, or the boot CPU, giving up, abandons
// it; whichever swaps first wins. A CPU that calls in after the boot CPU gave up must not go on
// into the TSC check, where it would pair with the next CPU's handshake.
enum callin_state { CALLIN_WAITING, CALLIN_DONE, CALLIN_ABANDONED };
int callin_states[NR_CPUS];

__attribute__((noreturn)) void hlt_play_dead();

bool claim_callin(int cpu, int to)
{
	int expected = CALLIN_WAITING;
	return __atomic_compare_exchange_n(&callin_states[cpu], &expected, to, false, __ATOMIC_SEQ_CST,
					   __ATOMIC_SEQ_CST);
}

int do_boot_cpu(int apicid, int cpu)
{
	int boot_error = 0;

	// The lock prefixes are back before a second processor runs kernel code.
	alternatives_smp_switch(1);
	task_struct *idle = idle_task_for(cpu);
	if (IS_ERR(idle)) {
		printk("failed fork for CPU %d\n", cpu);
		return -1;
	}

	per_cpu(current_task, cpu) = idle;
	initial_page_table = __pa(trampoline_pg_dir);
	initial_code = (unsigned long)start_secondary;
	early_gdt_descr.address = (unsigned long)get_cpu_gdt_table(cpu);
	stack_start.sp = idle->thread.sp;
	idle->ve_task_info.sleep_time = 0;

	unsigned long start_ip = setup_trampoline();
	printk(KERN_INFO "Booting processor %d APIC 0x%x ip 0x%lx\n", cpu, apicid, start_ip);

	__atomic_store_n(&init_deasserted.counter, 0, __ATOMIC_SEQ_CST);
	__atomic_store_n(&callin_states[cpu], (int)CALLIN_WAITING, __ATOMIC_SEQ_CST);
	smpboot_setup_warm_reset_vector(start_ip);

	if (APIC_INTEGRATED(apic_version[boot_cpu_physical_apicid])) {
		apic_write(APIC_ESR, 0);
		apic_read(APIC_ESR);
	}

	if (apic->wakeup_secondary_cpu)
		boot_error = apic->wakeup_secondary_cpu(apicid, start_ip);
	else
		boot_error = wakeup_secondary_cpu_via_init(apicid, start_ip);

	if (!boot_error) {
		cpumask_set_cpu(cpu, &cpu_callout_mask);
		for (int timeout = 0; timeout < 50000; timeout++) {
			if (cpumask_test_cpu(cpu, &cpu_callin_mask))
				break;
			udelay(100);
		}
		// Past the timeout the CPU may still be calling in: it counts only if it got there first.
		if (!cpumask_test_cpu(cpu, &cpu_callin_mask) && !claim_callin(cpu, CALLIN_ABANDONED)) {
			while (!cpumask_test_cpu(cpu, &cpu_callin_mask))
				cpu_relax();
		}
		if (cpumask_test_cpu(cpu, &cpu_callin_mask)) {
			printk(KERN_INFO "CPU%d: ", cpu);
			print_cpu_info(&cpu_data(cpu));
		} else {
			boot_error = 1;
			if (*(volatile unsigned char *)trampoline_base == 0xa5)
				printk(KERN_ERR "Stuck ??\n");
			else
				printk(KERN_ERR "Not responding.\n");
			apic->inquire_remote_apic(apicid);
		}
	}

	if (boot_error) {
		numa_remove_cpu(cpu);
		cpumask_clear_cpu(cpu, &cpu_callout_mask);
		cpumask_clear_cpu(cpu, &cpu_initialized_mask);
		set_cpu_present(cpu, false);
		x86_cpu_to_apicid[cpu] = BAD_APICID;
	}

	*(volatile u32 *)trampoline_base = 0;
	smpboot_restore_warm_reset_vector();
	return boot_error;
}

// On the new CPU: wait for the boot CPU's release, set up the local APIC, calibrate and tell
// the boot CPU to go on.
void smp_callin()
{
	int cpuid = smp_processor_id();
	int phys_id = (int)read_apic_id();

	apic->wait_for_init_deassert(&init_deasserted);

	if (cpumask_test_cpu(cpuid, &cpu_callin_mask))
		panic("%s: phys CPU#%d, CPU#%d already present??\n", "smp_callin", phys_id, cpuid);

	unsigned long timeout = jiffies + 2 * HZ;
	while (time_before(jiffies, timeout)) {
		if (cpumask_test_cpu(cpuid, &cpu_callout_mask))
			break;
		cpu_relax();
	}
	// The bit decides: it may have come on the last tick.
	if (!cpumask_test_cpu(cpuid, &cpu_callout_mask))
		panic("%s: CPU%d started up but did not get a callout!\n", "smp_callin", cpuid);

	if (apic->smp_callin_clear_local_apic)
		apic->smp_callin_clear_local_apic();
	setup_local_APIC();
	end_local_APIC_setup();
	map_cpu_to_logical_apicid();

	notify_cpu_starting((unsigned int)cpuid);

	local_irq_enable();
	calibrate_delay();
	local_irq_disable();

	smp_store_cpu_info(cpuid);
	if (!claim_callin(cpuid, CALLIN_DONE)) {
		// The boot CPU gave up on this one and marked it absent: stop here, unseen.
		hlt_play_dead();
	}
	cpumask_set_cpu(cpuid, &cpu_callin_mask);
}

void mwait_play_dead()
{
	if (!cpu_has(&cpu_data(smp_processor_id()), X86_FEATURE_MWAIT) || !cpu_has(&cpu_data(smp_processor_id()), X86_FEATURE_CLFLSH) ||
	    cpu_data(smp_processor_id()).cpuid_level < CPUID_MWAIT_LEAF)
		return;
	unsigned int eax, ebx, ecx, edx;
	cpuid(CPUID_MWAIT_LEAF, &eax, &ebx, &ecx, &edx);
	unsigned int hint = mwait_play_dead_hint(ecx, edx);
	wbinvd();
	void *mwait_ptr = &current_thread_info()->flags;
	for (;;) {
		__asm__ __volatile__("clflush (%0)" ::"r"(mwait_ptr) : "memory");
		__asm__ __volatile__("monitor" ::"a"(mwait_ptr), "c"(0), "d"(0));
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		__asm__ __volatile__("mwait" ::"a"(hint), "c"(0));
	}
}

__attribute__((noreturn)) void hlt_play_dead()
{
	if (cpu_data(smp_processor_id()).x86 >= 4)
		wbinvd();
	for (;;)
		__asm__ __volatile__("hlt");
}

}  // namespace

extern "C" {

void start_secondary(void *)
{
	vmi_bringup();
	write_cr3(__pa(swapper_pg_dir));
	__flush_tlb_all();
	// This CPU's scheduler clock starts from the global time, not from boot: the log's time
	// stamps go on from the boot CPU's.
	sched_clock_tick();
	cpu_init();
	// The idle task borrows the kernel's space, in lazy TLB mode; the reference is dropped
	// when the CPU dies (idle_task_exit).
	__atomic_add_fetch(&init_mm.mm_count.counter, 1, __ATOMIC_SEQ_CST);
	current->active_mm = &init_mm;
	enter_lazy_tlb(&init_mm, current);
	smp_callin();

	check_tsc_sync_target();

	if (nmi_watchdog == NMI_IO_APIC) {
		disable_8259A_irq(0);
		enable_NMI_through_LVT0();
		enable_8259A_irq(0);
	}

	set_cpu_sibling_map(smp_processor_id());
	__atomic_thread_fence(__ATOMIC_RELEASE);

	ipi_call_lock();
	lock_vector_lock();
	__setup_vector_irq(smp_processor_id());
	set_cpu_online((unsigned int)smp_processor_id(), true);
	unlock_vector_lock();
	ipi_call_unlock();

	per_cpu(cpu_state, smp_processor_id()) = CPU_ONLINE;
	local_irq_enable();
	x86_cpuinit.setup_percpu_clockev();
	__atomic_thread_fence(__ATOMIC_RELEASE);
	cpu_idle();
}

int native_cpu_up(unsigned int cpu)
{
	int apicid = apic->cpu_present_to_apicid((int)cpu);

	WARN_ON(irqs_disabled());

	if (apicid == (int)BAD_APICID || apicid == (int)boot_cpu_physical_apicid ||
	    !physid_isset(apicid, &phys_cpu_present_map)) {
		printk(KERN_ERR "%s: bad cpu %d\n", "native_cpu_up", cpu);
		return -EINVAL;
	}
	if (cpumask_test_cpu(cpu, &cpu_callin_mask))
		return -ENOSYS;

	mtrr_save_state();
	per_cpu(cpu_state, cpu) = CPU_UP_PREPARE;

	if (do_boot_cpu(apicid, (int)cpu))
		return -EIO;

	unsigned long flags;
	local_irq_save(flags);
	check_tsc_sync_source((int)cpu);
	local_irq_restore(flags);

	while (!cpu_online(cpu)) {
		cpu_relax();
		touch_nmi_watchdog();
	}
	return 0;
}

int native_cpu_disable(void)
{
	int cpu = smp_processor_id();
	if (cpu == 0)
		return -EBUSY;
	if (nmi_watchdog == NMI_LOCAL_APIC)
		stop_apic_nmi_watchdog(nullptr);
	clear_local_APIC();
	cpu_disable_common();
	return 0;
}

void native_cpu_die(unsigned int cpu)
{
	for (int i = 0; i < 10; i++) {
		if (per_cpu(cpu_state, cpu) == CPU_DEAD) {
			printk(KERN_INFO "CPU %d is now offline\n", cpu);
			if (num_online_cpus() == 1)
				alternatives_smp_switch(0);
			return;
		}
		msleep(100);
	}
	printk(KERN_ERR "CPU %u didn't die...\n", cpu);
}

void native_play_dead(void)
{
	play_dead_common();
	mwait_play_dead();
	hlt_play_dead();
}
}
