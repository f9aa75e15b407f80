// Cross-CPU calls from every CPU at once and stop_machine, run by the init thread once every
// CPU is up ("selftest=smp"): a thread bound to each CPU makes single, many and all-CPU calls,
// waiting and not, to every other CPU at the same time; every call must run exactly once, on
// its target. Then stop_machine runs a function with every other CPU held, on the first
// online CPU or on the one the mask names. Last, the CPU start-up and take-down entries refuse
// the boot CPU and a CPU that is already up, and a tasklet still queued on a CPU that goes
// down runs on the CPU that took the death.
#include <asm/irqflags.h>
#include <asm/smp.h>
#include <asm/system.h>
#include <quorv/completion.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/delay.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/interrupt.h>
#include <quorv/kthread.h>
#include <quorv/printk.h>
#include <quorv/selftest.h>
#include <quorv/smp.h>
#include <quorv/stop_machine.h>
#include <quorv/task_state.h>

namespace {

constexpr int rounds = 200;

int checks, failures;

void report(const char *name, bool ok)
{
	checks++;
	if (ok) {
		printk(KERN_INFO "smp: %s: ok\n", name);
	} else {
		failures++;
		printk(KERN_ERR "smp: %s: FAILED\n", name);
	}
}

// Calls that arrived at each CPU, and calls that ran on another CPU than their target.
struct target_rec {
	int single, many, all;
	int misplaced;
} targets[NR_CPUS];

int ready, finished;

void add(int *c) { __atomic_add_fetch(c, 1, __ATOMIC_SEQ_CST); }
int get(int *c) { return __atomic_load_n(c, __ATOMIC_SEQ_CST); }

void single_call(void *info)
{
	target_rec *t = static_cast<target_rec *>(info);
	if (t != &targets[smp_processor_id()])
		add(&t->misplaced);
	add(&t->single);
}

void many_call(void *) { add(&targets[smp_processor_id()].many); }
void all_call(void *) { add(&targets[smp_processor_id()].all); }

int caller(void *)
{
	int self = smp_processor_id();
	int cpus = (int)num_online_cpus();
	add(&ready);
	while (get(&ready) < cpus)
		cpu_relax();
	for (int r = 0; r < rounds; r++) {
		int wait = r & 1;
		int cpu;
		for_each_online_cpu(cpu)
			if (cpu != self)
				smp_call_function_single(cpu, single_call, &targets[cpu], wait);
		smp_call_function_many(cpu_online_mask, many_call, nullptr, wait);
		on_each_cpu(all_call, nullptr, wait);
		if (!(r % 16))
			schedule();
	}
	add(&finished);
	while (!kthread_should_stop())
		schedule_timeout_interruptible(1);
	return 0;
}

bool counts_reached(int cpus)
{
	int cpu;
	for_each_online_cpu(cpu) {
		target_rec *t = &targets[cpu];
		if (get(&t->single) < (cpus - 1) * rounds || get(&t->many) < (cpus - 1) * rounds ||
		    get(&t->all) < cpus * rounds)
			return false;
	}
	return true;
}

// The calls not waited for arrive a little later, after however long the host keeps their
// CPUs' threads waiting: no deadline here (a lost call leaves the boot hanging with these
// lines, and the harness's time limit ends it).
void wait_for_counts(int cpus)
{
	for (unsigned long waited = 0; !counts_reached(cpus); waited++) {
		if (waited && !(waited % 1000)) {
			int cpu;
			for_each_online_cpu(cpu)
				printk(KERN_INFO "smp: still waiting: CPU%d took %d single, %d many, %d all-CPU calls\n", cpu,
				       get(&targets[cpu].single), get(&targets[cpu].many), get(&targets[cpu].all));
		}
		msleep(10);
	}
}

void check_calls()
{
	int cpus = (int)num_online_cpus();
	task_struct *threads[NR_CPUS] = {};
	int cpu;
	for_each_online_cpu(cpu) {
		threads[cpu] = kthread_create(caller, nullptr, "smpcall/%d", cpu);
		if (IS_ERR(threads[cpu])) {
			report("caller threads start", false);
			return;
		}
		kthread_bind(threads[cpu], cpu);
	}
	for_each_online_cpu(cpu)
		wake_up_process(threads[cpu]);
	while (get(&finished) < cpus)
		msleep(10);
	wait_for_counts(cpus);
	for_each_online_cpu(cpu)
		kthread_stop(threads[cpu]);

	bool single = true, many = true, all = true;
	for_each_online_cpu(cpu) {
		target_rec *t = &targets[cpu];
		printk(KERN_INFO "smp: CPU%d took %d single, %d many, %d all-CPU calls\n", cpu, t->single, t->many,
		       t->all);
		single = single && t->single == (cpus - 1) * rounds && !t->misplaced;
		many = many && t->many == (cpus - 1) * rounds;
		all = all && t->all == cpus * rounds;
	}
	report("single calls from every CPU at once", single);
	report("many-CPU calls from every CPU at once", many);
	report("all-CPU calls from every CPU at once", all);
}

struct stop_rec {
	int cpu;
	bool irqs_off;
	int others_online;
};

int stopped_fn(void *data)
{
	stop_rec *r = static_cast<stop_rec *>(data);
	r->cpu = smp_processor_id();
	r->irqs_off = irqs_disabled();
	r->others_online = (int)num_online_cpus() - 1;
	return 0;
}

int failing_fn(void *) { return -EAGAIN; }

void check_stop_machine()
{
	stop_rec r = {-1, false, 0};
	int ret = stop_machine(stopped_fn, &r, nullptr);
	report("stop_machine without a mask runs on the first CPU",
	       ret == 0 && r.cpu == (int)cpumask_first(cpu_online_mask) && r.irqs_off);

	int last = 0, cpu;
	for_each_online_cpu(cpu)
		last = cpu;
	r = {-1, false, 0};
	ret = stop_machine(stopped_fn, &r, cpumask_of(last));
	report("stop_machine with a mask runs on its CPU", ret == 0 && r.cpu == last && r.irqs_off);
	report("stop_machine returns the function's error", stop_machine(failing_fn, nullptr, nullptr) == -EAGAIN);
}

int disable_here(void *) { return __cpu_disable(); }

// The start-up and take-down entries refuse what would reset a running CPU: the boot CPU and a
// CPU already up are never woken again, and the boot CPU never leaves.
void check_refusals()
{
	int up = -1, cpu;
	for_each_online_cpu(cpu)
		if (cpu)
			up = cpu;
	int boot = __cpu_up(0);
	int again = __cpu_up(up);
	report("the boot CPU and an online CPU are not started again",
	       boot == -EINVAL && again == -ENOSYS && per_cpu(cpu_state, up) == CPU_ONLINE && cpu_online(up));
	int ret = stop_machine(disable_here, nullptr, cpumask_of(0));
	report("the boot CPU cannot be taken down", ret == -EBUSY && cpu_online(0));
}

// Disabled, the tasklet stays queued on the CPU that scheduled it, however often its softirq
// runs, until that CPU is gone.
struct parked_rec {
	int ran_on;
	int runs;
	completion ran;
} parked_ran;

void parked_fn(unsigned long)
{
	parked_ran.ran_on = smp_processor_id();
	add(&parked_ran.runs);
	complete(&parked_ran.ran);
}
DECLARE_TASKLET_DISABLED(parked, parked_fn, 0);

struct parked_run {
	int last;
	int down, up;
	completion queued, done;
};

int queue_parked(void *arg)
{
	tasklet_schedule(&parked);
	complete(&static_cast<parked_run *>(arg)->queued);
	return 0;
}

// Bound to CPU 0: the death of the other CPU is handled here.
int take_down_and_back(void *arg)
{
	parked_run *run = static_cast<parked_run *>(arg);
	run->down = cpu_down(run->last);
	tasklet_enable(&parked);
	wait_for_completion(&parked_ran.ran);
	run->up = cpu_up(run->last);
	complete(&run->done);
	return 0;
}

void check_tasklets_of_a_dead_cpu()
{
	parked_run run = {};
	int cpu;
	for_each_online_cpu(cpu)
		run.last = cpu;
	init_completion(&run.queued);
	init_completion(&run.done);
	parked_ran.ran_on = -1;
	parked_ran.runs = 0;
	init_completion(&parked_ran.ran);
	task_struct *q = kthread_create(queue_parked, &run, "smpparked");
	task_struct *d = kthread_create(take_down_and_back, &run, "smpdown");
	if (IS_ERR(q) || IS_ERR(d)) {
		report("a dead CPU's tasklets run where its death was handled", false);
		return;
	}
	kthread_bind(q, run.last);
	kthread_bind(d, 0);
	wake_up_process(q);
	wait_for_completion(&run.queued);
	wake_up_process(d);
	wait_for_completion(&run.done);
	report("a dead CPU's tasklets run where its death was handled",
	       run.down == 0 && run.up == 0 && parked_ran.ran_on == 0 && get(&parked_ran.runs) == 1 &&
		       !parked.state);
}

void smp_selftest(void)
{
	checks = failures = 0;
	printk(KERN_INFO "smp: %u CPUs online\n", num_online_cpus());
	check_calls();
	check_stop_machine();
	check_refusals();
	check_tasklets_of_a_dead_cpu();
	if (failures)
		printk(KERN_ERR "smp: %d of %d checks failed\n", failures, checks);
	else
		printk(KERN_INFO "smp: all %d checks passed\n", checks);
}

}  // namespace

LATE_BOOT_SELFTEST("smp", smp_selftest);
