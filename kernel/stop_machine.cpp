// Running a function while every other CPU stands still: each online CPU's "kstop" thread
// enters a lock-step state machine, and the function runs only once all of them spin with
// interrupts off.
#include <asm/irqflags.h>
#include <asm/processor.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/mutex.h>
#include <quorv/percpu.h>
#include <quorv/smp.h>
#include <quorv/stop_machine.h>
#include <quorv/workqueue.h>

namespace {
// A caller holds a reference on the workqueue, fills the shared job records and queues one worker
// on each online CPU. The workers go through these states together: each acknowledges a state
// once, and the last acknowledgement publishes the next. The next state is found by adding 1, so
// the order of these enumerators is the protocol itself.
enum stopmachine_state {
	STOPMACHINE_NONE,
	STOPMACHINE_PREPARE,
	STOPMACHINE_DISABLE_IRQ,
	STOPMACHINE_RUN,
	STOPMACHINE_EXIT,
};

struct stop_machine_data {
	int (*fn)(void *);
	void *data;
	// Holds a nonzero result of fn if some CPU got one, and stays 0 otherwise.
	int fnret;
};

stopmachine_state state;
unsigned int num_threads;
int thread_ack;
DEFINE_MUTEX(lock);
// Guards refcount, the workqueue and the per-CPU work items, while lock admits one run at a time.
DEFINE_MUTEX(setup_lock);
int refcount;
workqueue_struct *stop_machine_wq;
stop_machine_data active, idle;
const cpumask *active_cpus;
work_struct *stop_machine_work;

void set_state(stopmachine_state newstate)
{
	// The count is reset before the state is published, because a CPU acknowledges a new state as
	// soon as it sees it.
	__atomic_store_n(&thread_ack, (int)num_threads, __ATOMIC_SEQ_CST);
	__atomic_store_n(&state, newstate, __ATOMIC_SEQ_CST);
}

// The last CPU to acknowledge moves everyone on.
void ack_state()
{
	if (__atomic_sub_fetch(&thread_ack, 1, __ATOMIC_SEQ_CST) == 0)
		set_state((stopmachine_state)(__atomic_load_n(&state, __ATOMIC_SEQ_CST) + 1));
}

void stop_cpu(work_struct *)
{
	stopmachine_state curstate = STOPMACHINE_NONE;
	stop_machine_data *smdata = &idle;
	int cpu = smp_processor_id();

	// With no mask only the first online CPU runs fn; the others run chill but still acknowledge
	// each step.
	if (!active_cpus) {
		if (cpu == (int)cpumask_first(cpu_online_mask))
			smdata = &active;
	} else if (cpumask_test_cpu(cpu, active_cpus)) {
		smdata = &active;
	}

	do {
		__asm__ __volatile__("pause" ::: "memory");
		stopmachine_state now = __atomic_load_n(&state, __ATOMIC_SEQ_CST);
		// Acts once per state: with 4 threads the count goes 4, 3, 2, 1, 0, and the fourth CPU
		// moves the state on.
		if (now != curstate) {
			curstate = now;
			switch (curstate) {
			case STOPMACHINE_DISABLE_IRQ:
				local_irq_disable();
				break;
			case STOPMACHINE_RUN: {
				int err = smdata->fn(smdata->data);
				if (err)
					smdata->fnret = err;
				break;
			}
			default:
				break;
			}
			ack_state();
		}
	} while (curstate != STOPMACHINE_EXIT);

	local_irq_enable();
}

int chill(void *) { return 0; }
}  // namespace

extern "C" {
int stop_machine_create(void)
{
	mutex_lock(&setup_lock);
	if (refcount)
		goto done;
	stop_machine_wq = create_rt_workqueue("kstop");
	if (!stop_machine_wq)
		goto err_out;
	stop_machine_work = alloc_percpu(work_struct);
	if (!stop_machine_work)
		goto err_out;
done:
	refcount++;
	mutex_unlock(&setup_lock);
	return 0;

err_out:
	// refcount is still 0 here, so a later call starts the setup afresh.
	if (stop_machine_wq)
		destroy_workqueue(stop_machine_wq);
	stop_machine_wq = nullptr;
	mutex_unlock(&setup_lock);
	return -ENOMEM;
}
EXPORT_SYMBOL(stop_machine_create);

void stop_machine_destroy(void)
{
	mutex_lock(&setup_lock);
	if (!--refcount) {
		destroy_workqueue(stop_machine_wq);
		stop_machine_wq = nullptr;
		free_percpu(stop_machine_work);
		stop_machine_work = nullptr;
	}
	mutex_unlock(&setup_lock);
}
EXPORT_SYMBOL(stop_machine_destroy);

int __stop_machine(int (*fn)(void *), void *data, const cpumask *cpus)
{
	unsigned int i;

	mutex_lock(&lock);
	num_threads = num_online_cpus();
	active_cpus = cpus;
	active.fn = fn;
	active.data = data;
	active.fnret = 0;
	idle.fn = chill;
	idle.data = nullptr;

	set_state(STOPMACHINE_PREPARE);
	for_each_online_cpu(i) {
		work_struct *sm_work = per_cpu_ptr(stop_machine_work, i);
		INIT_WORK(sm_work, stop_cpu);
		queue_work_on(i, stop_machine_wq, sm_work);
	}
	// Returns once every CPU's share has left the state machine.
	flush_workqueue(stop_machine_wq);
	int ret = active.fnret;
	mutex_unlock(&lock);
	return ret;
}

int stop_machine(int (*fn)(void *), void *data, const cpumask *cpus)
{
	int ret = stop_machine_create();
	if (ret)
		return ret;
	// The online set must not change during the run: num_threads has to equal the number of queued
	// workers, or the count would miss 0.
	get_online_cpus();
	ret = __stop_machine(fn, data, cpus);
	put_online_cpus();
	stop_machine_destroy();
	return ret;
}
EXPORT_SYMBOL(stop_machine);
}
