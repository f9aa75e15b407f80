// CPU hot-plug: the possible, present, online and active masks, the lock that keeps CPUs
// from coming or going, and bringing a CPU up through the notifier chain and the
// architecture.
#include <asm/smp.h>
#include <quorv/bug.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/mutex.h>
#include <quorv/printk.h>
#include <quorv/task_state.h>

namespace {
// All four masks start with CPU 0 alone. Outside code sees them through the const pointers below
// and changes them through the setters.
cpumask cpu_possible_bits = CPU_MASK_CPU0;
cpumask cpu_present_bits = CPU_MASK_CPU0;
cpumask cpu_online_bits = CPU_MASK_CPU0;
cpumask cpu_active_bits = CPU_MASK_CPU0;

void cpu_mask_assign(cpumask *m, unsigned int cpu, bool on)
{
	if (on)
		cpumask_set_cpu(cpu, m);
	else
		cpumask_clear_cpu(cpu, m);
}

// The hot-plug writer: the task changing the masks, and the readers it waits for.
struct {
	// Set for the whole change, so that the last reader knows whom to wake and the writer
	// recognises itself.
	task_struct *active_writer;
	mutex lock;
	int refcount;
} cpu_hotplug = {nullptr, __MUTEX_INITIALIZER(cpu_hotplug.lock), 0};

}  // namespace

extern "C" {
// Returns with cpu_hotplug.lock held and no readers left, so new readers block until
// cpu_hotplug_done. There is room for one writer only; cpu_up keeps others out with
// cpu_maps_update_begin.
void cpu_hotplug_begin(void)
{
	cpu_hotplug.active_writer = current;
	for (;;) {
		mutex_lock(&cpu_hotplug.lock);
		if (!cpu_hotplug.refcount)
			break;
		// The state changes before the lock is released. A reader needs that lock to send the
		// wake-up, so it cannot slip in between the check and the sleep and get lost.
		__set_current_state(TASK_UNINTERRUPTIBLE);
		mutex_unlock(&cpu_hotplug.lock);
		schedule();
	}
}

void cpu_hotplug_done(void)
{
	cpu_hotplug.active_writer = nullptr;
	mutex_unlock(&cpu_hotplug.lock);
}

int _cpu_up(unsigned int cpu, int tasks_frozen)
{
	unsigned long mod = tasks_frozen ? CPU_TASKS_FROZEN : 0;
	void *hcpu = (void *)(long)cpu;
	int nr_calls = 0;

	if (cpu_online(cpu) || !cpu_present(cpu))
		return -EINVAL;

	cpu_hotplug_begin();
	int ret = __cpu_notify(CPU_UP_PREPARE | mod, hcpu, -1, &nr_calls);
	if (ret & NOTIFY_STOP_MASK) {
		ret = -EINVAL;
		// The callback that refused is not counted. If the third one refuses, nr_calls goes from 3
		// to 2 and only the first two hear CPU_UP_CANCELED.
		nr_calls--;
		printk("%s: attempt to bring up CPU %u failed\n", "_cpu_up", cpu);
		goto out_notify;
	}

	// A failure here comes after all callbacks agreed, so nr_calls stays whole and every one of
	// them is told of the cancel.
	ret = __cpu_up(cpu);
	if (ret)
		goto out_notify;
	BUG_ON(!cpu_online(cpu));
	set_cpu_active(cpu, true);
	cpu_notify(CPU_ONLINE | mod, hcpu);

out_notify:
	if (ret)
		__cpu_notify(CPU_UP_CANCELED | mod, hcpu, nr_calls, nullptr);
	cpu_hotplug_done();
	return ret;
}

int nr_cpu_ids = NR_CPUS;
int cpu_hotplug_disabled;

const cpumask *const cpu_possible_mask = &cpu_possible_bits;
const cpumask *const cpu_present_mask = &cpu_present_bits;
const cpumask *const cpu_online_mask = &cpu_online_bits;
EXPORT_SYMBOL(cpu_online_mask);
const cpumask *const cpu_active_mask = &cpu_active_bits;

void set_cpu_possible(unsigned int cpu, bool possible) { cpu_mask_assign(&cpu_possible_bits, cpu, possible); }
void set_cpu_present(unsigned int cpu, bool present) { cpu_mask_assign(&cpu_present_bits, cpu, present); }
void set_cpu_online(unsigned int cpu, bool online) { cpu_mask_assign(&cpu_online_bits, cpu, online); }
void set_cpu_active(unsigned int cpu, bool active) { cpu_mask_assign(&cpu_active_bits, cpu, active); }
void init_cpu_possible(const cpumask *src) { cpumask_copy(&cpu_possible_bits, src); }
void init_cpu_present(const cpumask *src) { cpumask_copy(&cpu_present_bits, src); }
void init_cpu_online(const cpumask *src) { cpumask_copy(&cpu_online_bits, src); }

void get_online_cpus(void)
{
	// The writer already holds the lock, and a mutex cannot be taken twice by its owner; a
	// notifier callback calling this would hang. put_online_cpus skips under the same test, which
	// keeps the count balanced.
	if (cpu_hotplug.active_writer == current)
		return;
	mutex_lock(&cpu_hotplug.lock);
	cpu_hotplug.refcount++;
	mutex_unlock(&cpu_hotplug.lock);
}
EXPORT_SYMBOL(get_online_cpus);

void put_online_cpus(void)
{
	if (cpu_hotplug.active_writer == current)
		return;
	mutex_lock(&cpu_hotplug.lock);
	// Only the last reader wakes the writer, which then checks the count again under the lock.
	if (!--cpu_hotplug.refcount && cpu_hotplug.active_writer)
		wake_up_process(cpu_hotplug.active_writer);
	mutex_unlock(&cpu_hotplug.lock);
}
EXPORT_SYMBOL(put_online_cpus);

int cpu_up(unsigned int cpu)
{
	// The range test comes first, so cpu_possible never looks past the end of the mask.
	if (cpu >= NR_CPUS || !cpu_possible(cpu)) {
		printk(KERN_ERR "can't online cpu %d because it is not configured as may-hotadd at boot time\n",
		       cpu);
		return -EINVAL;
	}
	cpu_maps_update_begin();
	// Read under the maps lock, so the answer cannot change while the CPU is coming up. That lock
	// is the outer one; cpu_hotplug.lock is taken inside it.
	int err = cpu_hotplug_disabled ? -EBUSY : _cpu_up(cpu, 0);
	cpu_maps_update_done();
	return err;
}
}
