/*
 * Resets the scheduler's global state for eight simulated CPUs, then lets a test shape them:
 * topology() fills the CPU records, task_on() forks and places tasks, and the header's
 * build_domains() turns the sibling maps into domains. One host thread plays every CPU, so the
 * helpers that act as a CPU first switch the host's CPU number, and where needed its current task,
 * and go back to CPU 0 afterwards. All task records are copies of init_task, so its fields must be
 * reset before any are made. The string helpers at the end render domain chains for comparison.
 */
#include "balance_fixture.h"

#include <asm/irqflags.h>
#include <quorv/cpumask.h>

// Task records here live in the fixture: the last reference is never dropped.
extern "C" __attribute__((weak)) void __put_task_struct(task_struct *) {}
extern "C" __attribute__((weak)) void __mmdrop(mm_struct *) {}
// Task creation is not linked here: the task list and its lock are the fixture's.
extern "C" {
DEFINE_RWLOCK(tasklist_lock);
}

void Balance::SetUp()
{
	host_set_current(&init_task);
	host_set_cpu(0);
	// The machine has run a while: a task that never ran has a cold cache.
	host_set_sched_clock(1000 * MS);
	saved_boot_cpu = boot_cpu_data;
	std::memset(static_cast<void *>(&def_root_domain), 0, sizeof(def_root_domain));
	std::memset(static_cast<void *>(idles), 0, sizeof(idles));
	std::memset(static_cast<void *>(migration), 0, sizeof(migration));
	std::memset(static_cast<void *>(tasks), 0, sizeof(tasks));
	nr_cpu_ids = NCPU;
	cpumask all = {{(1u << NCPU) - 1}};
	init_cpu_possible(&all);
	init_cpu_present(&all);
	init_cpu_online(&all);
	// Runs to NR_CPUS so that CPUs past the eighth are explicitly inactive, and so that one
	// deactivated by an earlier test comes back.
	for (int i = 0; i < NR_CPUS; i++)
		set_cpu_active(i, i < NCPU);
	for (int i = 0; i < NCPU; i++)
		std::memset(static_cast<void *>(cpu_rq(i)), 0, sizeof(rq));
	cpumask_clear(&cpu_isolated_map);
	default_relax_domain_level = -1;
	sched_mc_power_savings = sched_smt_power_savings = 0;
	sysctl_sched_features = SCHED_FEAT_DEFAULT;
	sysctl_sched_migration_cost = 500000;
	calc_load_tasks.counter = 0;
	cpu_chain.head = nullptr;

	// The list head is copied out and later put back at the same address; meanwhile the list holds
	// only tasks the fixture adds.
	saved_tasks = init_task.tasks;
	INIT_LIST_HEAD(&init_task.tasks);
	INIT_LIST_HEAD(&init_task.thread_group);
	std::memset(static_cast<void *>(&init_task.se), 0, sizeof(init_task.se));
	init_task.state = TASK_RUNNING;
	init_task.policy = SCHED_NORMAL;
	init_task.prio = init_task.static_prio = init_task.normal_prio = DEFAULT_PRIO;
	init_task.cpus_allowed = all;
	init_task.fsched_node = nullptr;
	init_task.exit_state = 0;
	task_thread_info(&init_task)->flags = 0;
	task_thread_info(&init_task)->preempt_count = 0;
	task_thread_info(&init_task)->cpu = 0;
	update_sysctl();
	sched_init();
	init_idle_bootup_task(&init_task);
	for (int i = 0; i < NCPU; i++) {
		if (i) {
			task_struct *idle = make_task(&idles[i], 900 + i);
			init_idle(idle, i);
		}
		// Asleep until an active balance wakes it.
		task_struct *mt = make_task(&migration[i], 800 + i);
		std::strcpy(mt->comm, "migration");
		// The record was copied from init_task after the idle set-up, so its class, entity, weight
		// and run-queue links must be replaced before the thread can be woken as an ordinary task.
		mt->sched_class = &fair_sched_class;
		std::memset(static_cast<void *>(&mt->se), 0, sizeof(mt->se));
		INIT_LIST_HEAD(&mt->se.group_node);
		set_load_weight(mt);
		mt->cpus_allowed = *cpumask_of(i);
		mt->rt.nr_cpus_allowed = 1;
		task_thread_info(mt)->cpu = i;
		set_task_rq(mt, i);
		mt->state = TASK_INTERRUPTIBLE;
		cpu_rq(i)->migration_thread = mt;
	}
	topology(1, 1, 1);
}

void Balance::TearDown()
{
	// Every domain goes, as when the last partition is removed.
	partition_sched_domains(0, nullptr, nullptr);
	boot_cpu_data = saved_boot_cpu;
	smp_num_siblings = 1;
	cpumask_clear(&cpu_isolated_map);
	default_relax_domain_level = -1;
	sched_mc_power_savings = sched_smt_power_savings = 0;
	cpu_chain.head = nullptr;
	init_task.tasks = saved_tasks;
	host_set_cpu(0);
	host_set_current(&init_task);
}

// With (2, 2, 2), CPU 5 lands in package 5 / 4 % 2 = 1 and core 5 / 2 % 2 = 0. Counts whose
// product is under eight wrap round, so (1, 1, 1) gives all CPUs package 0 and core 0.
void Balance::topology(int packages, int cores, int threads, int caches)
{
	std::memset(llc, 0, sizeof(llc));
	smp_num_siblings = threads;
	boot_cpu_data.x86_max_cores = (u16)cores;
	cpumask_clear(&cpu_sibling_setup_mask);
	for (int i = 0; i < NR_CPUS; i++) {
		cpumask_clear(cpu_sibling_mask(i));
		cpumask_clear(cpu_core_mask(i));
	}
	for (int n = 0; n < NCPU; n++) {
		int package = n / (cores * threads) % packages;
		cpuinfo_x86 &c = cpu_data(n);
		// The whole-record copy must come first, or it would overwrite the ids set below.
		c = boot_cpu_data;
		c.phys_proc_id = package;
		c.cpu_core_id = n / threads % cores;
		c.x86_max_cores = (u16)cores;
		c.booted_cores = 0;
		c.llc_shared_map = &llc[n];
		// Multiplying before dividing splits the cores evenly: with eight cores and two caches,
		// core 3 gets 3 * 2 / 8 = 0 and core 5 gets 1.
		per_cpu(cpu_llc_id, n) = (u16)(package * caches + c.cpu_core_id * caches / cores);
	}
	// A separate loop, so that every CPU's ids are in place before siblings are matched.
	for (int n = 0; n < NCPU; n++)
		set_cpu_sibling_map(n);
}

// The raw copy brings along init_task's stack pointer and list links; each must be pointed at the
// new record, or changes would reach init_task. The caller keeps ownership of the storage.
task_struct *Balance::make_task(test_task *t, int pid)
{
	std::memcpy(static_cast<void *>(&t->task), &init_task, sizeof(task_struct));
	t->task.stack = t->stack;
	auto *ti = reinterpret_cast<thread_info *>(t->stack);
	*ti = *task_thread_info(&init_task);
	ti->task = &t->task;
	ti->flags = 0;
	ti->preempt_count = 0;
	t->task.pid = pid;
	t->task.mm = nullptr;
	INIT_LIST_HEAD(&t->task.tasks);
	INIT_LIST_HEAD(&t->task.thread_group);
	INIT_LIST_HEAD(&t->task.rt.run_list);
	plist_node_init(&t->task.pushable_tasks, MAX_PRIO);
	return &t->task;
}

// Each index needs its own slot: reusing one overwrites a record that may still be queued. The
// weight is set before the wake-up because the run queue adds it to its load; nice -5 gives 3121
// instead of 1024.
task_struct *Balance::task_on(int i, int cpu, int nice)
{
	task_struct *p = make_task(&tasks[i], 100 + i);
	std::strcpy(p->comm, ("t" + std::to_string(i)).c_str());
	p->policy = SCHED_NORMAL;
	p->static_prio = p->normal_prio = DEFAULT_PRIO + nice;
	set_load_weight(p);
	cpumask all = {{(1u << NCPU) - 1}};
	p->cpus_allowed = all;
	p->rt.nr_cpus_allowed = NCPU;
	sched_fork(p, 0);
	list_add_tail(&p->tasks, &init_task.tasks);
	wake_up_new_task(p, 0);
	// The wake-up chooses a CPU itself, so the starting point is read back from the task.
	migrate(p, task_cpu(p), cpu);
	return p;
}

void Balance::migrate(task_struct *p, int from, int to)
{
	unsigned long flags;
	local_irq_save(flags);
	// A refused move is recorded as a test failure but does not stop the test.
	EXPECT_EQ(__migrate_task(p, from, to), 1);
	local_irq_restore(flags);
}

void Balance::tick(std::initializer_list<int> cpus)
{
	for (int cpu : cpus) {
		host_set_cpu(cpu);
		scheduler_tick();
	}
	host_set_cpu(0);
}

// Current must be the CPU's running task before schedule() switches away from it. Afterwards it
// becomes whatever CPU 0 runs, which need not be init_task.
void Balance::schedule_on(int cpu)
{
	host_set_cpu(cpu);
	host_set_current(cpu_rq(cpu)->curr);
	schedule();
	host_set_cpu(0);
	host_set_current(cpu_rq(0)->curr);
}

bool Balance::run_sched_softirq(int cpu)
{
	host_set_cpu(cpu);
	host_set_current(cpu_rq(cpu)->curr);
	// Pending bits belong to the CPU being played and are cleared by running them, so this is read
	// after the switch and before do_softirq(), which also runs any other pending softirq.
	bool raised = local_softirq_pending() & (1u << SCHED_SOFTIRQ);
	if (raised)
		do_softirq();
	host_set_cpu(0);
	host_set_current(cpu_rq(0)->curr);
	return raised;
}

std::string Balance::span(const sched_domain *sd)
{
	char buf[64];
	cpulist_scnprintf(buf, sizeof(buf), &sd->span);
	return buf;
}

// Groups form a ring with no null end, hence the do-while that stops on returning to the first.
// The CPU's own group leads, so CPU 5's text starts differently from CPU 0's.
std::string Balance::groups(const sched_domain *sd)
{
	std::string out;
	const sched_group *g = sd->groups;
	do {
		char buf[64];
		cpulist_scnprintf(buf, sizeof(buf), &g->cpumask);
		out += (out.empty() ? "" : " ") + std::string(buf);
		g = g->next;
	} while (g != sd->groups);
	return out;
}

std::string Balance::powers(const sched_domain *sd)
{
	std::string out;
	const sched_group *g = sd->groups;
	do {
		out += (out.empty() ? "" : " ") + std::to_string(g->cpu_power);
		g = g->next;
	} while (g != sd->groups);
	return out;
}

int Balance::depth(int cpu)
{
	int n = 0;
	for (sched_domain *sd = cpu_rq(cpu)->sd; sd; sd = sd->parent)
		n++;
	return n;
}

// Level 0 is the lowest domain; asking past the top, or on a CPU without domains, gives null.
sched_domain *Balance::level(int cpu, int n)
{
	sched_domain *sd = cpu_rq(cpu)->sd;
	while (sd && n--)
		sd = sd->parent;
	return sd;
}
