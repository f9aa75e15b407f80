// start_kernel: brings every core service up in its fixed order, then starts the init
// thread and turns the boot CPU into its idle task.
#include <asm/bootparam.h>
#include <asm/bugs.h>
#include <asm/efi.h>
#include <asm/irq.h>
#include <asm/irqflags.h>
#include <asm/page_types.h>
#include <asm/processor.h>
#include <asm/setup.h>
#include <asm/stackprotector.h>
#include <asm/thread_info.h>
#include <asm/time.h>
#include <asm/traps.h>
#include <quorv/acpi.h>
#include <quorv/async.h>
#include <quorv/beancounter.h>
#include <quorv/bootmem.h>
#include <quorv/buffer_head.h>
#include <quorv/cgroup.h>
#include <quorv/console.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/cred.h>
#include <quorv/delay.h>
#include <quorv/delayacct.h>
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/extable.h>
#include <quorv/fairsched.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/ftrace.h>
#include <quorv/hardirq.h>
#include <quorv/hrtimer.h>
#include <quorv/idr.h>
#include <quorv/init.h>
#include <quorv/initrd.h>
#include <quorv/interrupt.h>
#include <quorv/irq.h>
#include <quorv/key.h>
#include <quorv/kmod.h>
#include <quorv/kthread.h>
#include <quorv/reboot.h>
#include <quorv/pid_namespace.h>
#include <quorv/mm.h>
#include <quorv/moduleparam.h>
#include <quorv/panic.h>
#include <quorv/percpu.h>
#include <quorv/pid.h>
#include <quorv/printk.h>
#include <quorv/prio_tree.h>
#include <quorv/proc_fs.h>
#include <quorv/profile.h>
#include <quorv/radix-tree.h>
#include <quorv/random.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/sched_clock.h>
#include <quorv/selftest.h>
#include <quorv/sfi.h>
#include <quorv/shmem_fs.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/smp.h>
#include <quorv/smp_lock.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/syscalls.h>
#include <quorv/taskstats.h>
#include <quorv/tick.h>
#include <quorv/timekeeping.h>
#include <quorv/timer.h>
#include <quorv/ve.h>
#include <quorv/vmalloc.h>
#include <quorv/workqueue.h>
#include <quorv/writeback.h>

// Boot runs in two tasks. start_kernel works alone on the boot CPU, at first with interrupts off,
// and rest_init then forks kernel_init and kthreadd and drops into the idle loop. kernel_init
// carries on in a context that can sleep: it brings up the other CPUs, runs the initcalls and ends
// in init_post, which frees the init sections and executes the first user program. The big kernel
// lock taken in start_kernel holds kernel_init back until rest_init has recorded kthreadd_task.
#define CLONE_FS 0x00000200
#define CLONE_FILES 0x00000400
#define CLONE_SIGHAND 0x00000800
#define GFP_ALL_MASK 0x7fffffu

namespace {

// Must be inlined into a function that never returns, as start_kernel does not: a protected
// function that returned after the canary changed would find a mismatch and panic.
__always_inline void boot_init_stack_canary()
{
	u64 canary;
	u64 tsc = __builtin_ia32_rdtsc();
	get_random_bytes(&canary, sizeof(canary));
	// The low half of the time stamp is added to both halves of the canary, so both vary even if
	// the random pool has little to give this early.
	canary += tsc + (tsc << 32);
	current->stack_canary = (unsigned long)canary;
	__get_cpu_var(stack_canary).canary = (unsigned long)canary;
}

void boot_cpu_init()
{
	int cpu = smp_processor_id();
	set_cpu_online(cpu, true);
	set_cpu_active(cpu, true);
	set_cpu_present(cpu, true);
	set_cpu_possible(cpu, true);
}

// One past the highest possible CPU number, not a count: with CPUs 0, 1 and 4 possible, last ends
// at 4 and nr_cpu_ids is 5. A loop bounded by it therefore reaches CPU 4.
void setup_nr_cpu_ids()
{
	int last = -1, cpu;
	for_each_possible_cpu(cpu)
		last = cpu;
	nr_cpu_ids = last + 1;
}

char *bootmem_strdup(const char *s)
{
	size_t len = strlen(s) + 1;
	char *copy = (char *)__alloc_bootmem(len, 32, 0x1000000);
	memcpy(copy, s, len);
	return copy;
}

// Both copies live for ever: parameter strings point into static_command_line.
void setup_command_line(char *command_line)
{
	saved_command_line = bootmem_strdup(boot_command_line);
	static_command_line = bootmem_strdup(command_line);
}

void check_initrd_position()
{
	if (!initrd_start || initrd_below_start_ok)
		return;
	unsigned long pfn = (__pa(initrd_start) >> PAGE_SHIFT) & 0xfffff;
	if (pfn < min_low_pfn) {
		printk(KERN_CRIT "initrd overwritten (0x%08lx < 0x%08lx) - disabling it.\n", pfn,
		       min_low_pfn);
		initrd_start = 0;
	}
}

}  // namespace

extern "C" void smp_setup_processor_id(void) {}
extern "C" void thread_info_cache_init(void) {}

namespace {

void do_pre_smp_initcalls()
{
	for (initcall_t *call = __initcall_start; call < __early_initcall_end; call++)
		do_one_initcall(*call);
}

void do_initcalls()
{
	// Starts where do_pre_smp_initcalls stopped, so the two loops together run each entry of the
	// table once.
	for (initcall_t *call = __early_initcall_end; call < __initcall_end; call++)
		do_one_initcall(*call);
	flush_scheduled_work();
}

void smp_init()
{
	unsigned int cpu;
	for_each_present_cpu(cpu) {
		if (cpu >= (unsigned int)nr_cpu_ids)
			break;
		// The limit counts the boot CPU: with setup_max_cpus at 4, three more are started. A CPU
		// that fails to come up is not counted, so a later one may take its place.
		if (num_online_cpus() >= setup_max_cpus)
			break;
		if (!cpu_online(cpu))
			cpu_up(cpu);
	}
	printk(KERN_INFO "Brought up %ld CPUs\n", (long)num_online_cpus());
	smp_cpus_done(setup_max_cpus);
}

// The CPUs are up; the work queues exist; now the initcalls.
void do_basic_setup()
{
	fairsched_init_late();
	sched_init_smp();
	init_ve_system();
	init_workqueues();
	usermodehelper_init();
	init_tmpfs();
	driver_init();
	init_irq_proc();
	do_initcalls();
}

// Runs from the kernel's own text after the init sections are freed: nothing here may live in
// them or call into them.
noinline void run_init_process(const char *init_filename)
{
	argv_init[0] = init_filename;
	kernel_execve(init_filename, argv_init, envp_init);
}

// Kept out of line because kernel_init, its caller, lies in the init text that free_initmem gives
// back; inlined, this code would be freed while running.
noinline __noreturn void init_post()
{
	// Asynchronous start-up work may still be running init code, so it has to finish before that
	// memory goes.
	async_synchronize_full();
	free_initmem();
	unlock_kernel();
	mark_rodata_ro();
	system_state = SYSTEM_RUNNING;

	// The first descriptor opened is 0, and the two dups make it 1 and 2 as well: standard input,
	// output and error for the programs run below.
	if (sys_open("/dev/console", O_RDWR, 0) < 0)
		printk(KERN_WARNING "Warning: unable to open an initial console.\n");
	(void)sys_dup(0);
	(void)sys_dup(0);
	// Signals without a handler do not kill pid 1.
	current->signal->flags |= SIGGRP_INIT_PROTECTED;

	// kernel_execve comes back only on failure, so each call that returns leads to the next
	// candidate, and falling off the end of the list means the panic.
	if (ramdisk_execute_command) {
		run_init_process(ramdisk_execute_command);
		printk(KERN_WARNING "Failed to execute %s\n", ramdisk_execute_command);
	}
	if (execute_command) {
		run_init_process(execute_command);
		printk(KERN_WARNING "Failed to execute %s.  Attempting defaults...\n", execute_command);
	}
	run_init_process("/sbin/init");
	run_init_process("/etc/init");
	run_init_process("/bin/init");
	run_init_process("/bin/sh");

	panic("No init found.  Try passing init= option to kernel.");
}

__init int kernel_init(void *)
{
	lock_kernel();
	set_cpus_allowed_ptr(current, cpu_possible_mask);
	// This task becomes init: it adopts orphans and gets Ctrl-Alt-Del's signal.
	init_pid_ns.child_reaper = current;
	cad_pid = get_pid(task_pid(current));

	smp_prepare_cpus(setup_max_cpus);
	do_pre_smp_initcalls();
	start_boot_trace();
	smp_init();
	do_basic_setup();
	run_late_boot_selftests();

	if (!ramdisk_execute_command)
		ramdisk_execute_command = const_cast<char *>("/init");
	// Mode 0 asks only whether the file exists. Without an early user space to run, the root file
	// system is mounted by prepare_namespace, and the cleared pointer makes init_post skip this
	// candidate.
	if (sys_access(ramdisk_execute_command, 0) != 0) {
		ramdisk_execute_command = nullptr;
		prepare_namespace();
	}
	init_post();
}

noinline __noreturn void rest_init()
{
	rcu_scheduler_starting();
	// Forked first so that it gets process id 1; kthreadd gets the next.
	kernel_thread(kernel_init, nullptr, CLONE_FS | CLONE_SIGHAND);
	pid_t pid = kernel_thread(kthreadd, nullptr, CLONE_FS | CLONE_FILES);
	kthreadd_task = find_task_by_vpid(pid);
	unlock_kernel();
	init_idle_bootup_task(current);
	schedule();
	cpu_idle();
}

}  // namespace

extern "C" void start_kernel(void)
{
	char *command_line;

	smp_setup_processor_id();
	prepare_ve0_process(&init_task);
	boot_init_stack_canary();
	cgroup_init_early();
	local_irq_disable();
	early_init_irq_lock_class();
	lock_kernel();
	tick_init();
	boot_cpu_init();
	page_address_init();
	printk(KERN_NOTICE "%s", quorv_banner);
	setup_arch(&command_line);
	setup_command_line(command_line);
	setup_nr_cpu_ids();
	setup_per_cpu_areas();
	init_ve0();
	ub_init_early();
	smp_prepare_boot_cpu();
	build_all_zonelists();
	page_alloc_init();
	printk(KERN_NOTICE "Kernel command line: %s\n", boot_command_line);
	parse_early_param();
	// Cuts the string up in place, so it gets static_command_line and leaves saved_command_line
	// whole.
	parse_args("Booting kernel", static_command_line, __start___param,
		   __stop___param - __start___param, unknown_bootoption);
	pidhash_init();
	vfs_caches_init_early();
	sort_main_extable();
	trap_init();
	mem_init();
	kmem_cache_init();
	vmalloc_init();
	run_boot_selftests();
	sched_init();
	// Nothing before this point may turn interrupts on, since their handlers are not set up until
	// init_IRQ.
	if (!irqs_disabled()) {
		printk(KERN_WARNING "start_kernel(): bug: interrupts were enabled *very* early, fixing it\n");
		local_irq_disable();
	}
	rcu_init();
	early_irq_init();
	init_IRQ();
	prio_tree_init();
	init_timers();
	hrtimers_init();
	softirq_init();
	timekeeping_init();
	time_init();
	profile_init();
	if (!irqs_disabled())
		printk(KERN_CRIT "start_kernel(): bug: interrupts were enabled early\n");
	local_irq_enable();
	gfp_allowed_mask = GFP_ALL_MASK;
	kmem_cache_init_late();
	console_init();
	// An error noted before the console worked is raised only now, when its message can be seen.
	if (panic_later)
		panic(panic_later, panic_param);
	check_initrd_position();
	idr_init_cache();
	if (late_time_init)
		late_time_init();
	sched_clock_init();
	calibrate_delay();
	pidmap_init();
	anon_vma_init();
	if (efi_enabled)
		efi_enter_virtual_mode();
	thread_info_cache_init();
	cred_init();
	fork_init(totalram_pages);
	proc_caches_init();
	ub_init_late();
	buffer_init();
	key_init();
	vfs_caches_init(totalram_pages);
	radix_tree_init();
	signals_init();
	page_writeback_init();
	proc_root_init();
	cgroup_init();
	taskstats_init_early();
	delayacct_init();
	check_bugs();
	acpi_early_init();
	sfi_init_late();
	ub_init_pbc();
	rest_init();
}
