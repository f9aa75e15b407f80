// Taking CPUs down: every subsystem lets go of the CPU through the notifier chain, the CPU
// leaves inside stop_machine and its idle task empties it; and the suspend path that parks
// every CPU but the first and brings exactly those back.
#include <asm/smp.h>
#include <asm/thread_info.h>
#include <quorv/bug.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/spinlock.h>
#include <quorv/stop_machine.h>

namespace {
struct take_cpu_down_param {
	unsigned long mod;
	void *hcpu;
	task_struct *caller;
};

// On the dying CPU, every other CPU spinning with interrupts off.
int take_cpu_down(void *_param)
{
	take_cpu_down_param *param = static_cast<take_cpu_down_param *>(_param);
	unsigned int cpu = (unsigned int)(long)param->hcpu;

	int err = __cpu_disable();
	if (err < 0)
		return err;
	cpu_notify(CPU_DYING | param->mod, param->hcpu);
	// Moves the caller only if it runs there.
	move_task_off_dead_cpu((int)cpu, param->caller);
	// The idle task runs next, so that what is left can be moved away.
	sched_idle_next();
	return 0;
}

// Tasks that are still assigned to the dead CPU after everything was moved away.
void check_for_tasks(unsigned int cpu)
{
	write_lock_irq(&tasklist_lock);
	task_struct *p = &init_task;
	do {
		if (task_thread_info(p)->cpu == cpu && p->state == TASK_RUNNING && (p->utime || p->stime))
			printk("<4>Task %s (pid = %d) is on cpu %d\t\t\t\t(state = %ld, flags = %x) \n", p->comm,
			       p->pid, cpu, p->state, p->flags);
		p = container_of(p->tasks.next, task_struct, tasks);
	} while (p != &init_task);
	write_unlock_irq(&tasklist_lock);
}

int _cpu_down(unsigned int cpu, int tasks_frozen)
{
	unsigned long mod = tasks_frozen ? CPU_TASKS_FROZEN : 0;
	void *hcpu = (void *)(long)cpu;
	take_cpu_down_param tcd_param = {mod, hcpu, current};
	int nr_calls = 0;

	if (num_online_cpus() == 1)
		return -EBUSY;
	if (cpu >= (unsigned int)nr_cpu_ids || !cpu_online(cpu))
		return -EINVAL;

	cpu_hotplug_begin();
	set_cpu_active(cpu, false);
	int err = __cpu_notify(CPU_DOWN_PREPARE | mod, hcpu, -1, &nr_calls);
	if (err & NOTIFY_STOP_MASK) {
		set_cpu_active(cpu, true);
		nr_calls--;
		__cpu_notify(CPU_DOWN_FAILED | mod, hcpu, nr_calls, nullptr);
		printk("%s: attempt to take down CPU %u failed\n", "_cpu_down", cpu);
		err = -EINVAL;
		goto out_release;
	}

	err = __stop_machine(take_cpu_down, &tcd_param, cpumask_of(cpu));
	if (err) {
		set_cpu_active(cpu, true);
		if (cpu_notify(CPU_DOWN_FAILED | mod, hcpu) == NOTIFY_BAD)
			BUG();
		goto out_release;
	}
	BUG_ON(cpu_online(cpu));

	// The stop step made the idle task next; wait until it runs there.
	while (!idle_cpu((int)cpu))
		yield();

	__cpu_die(cpu);
	if (cpu_notify(CPU_DEAD | mod, hcpu) == NOTIFY_BAD)
		BUG();
	check_for_tasks(cpu);

out_release:
	cpu_hotplug_done();
	if (!err && cpu_notify(CPU_POST_DEAD | mod, hcpu) == NOTIFY_BAD)
		BUG();
	return err;
}
}  // namespace

extern "C" {
int cpu_down(unsigned int cpu)
{
	int err = stop_machine_create();
	if (err)
		return err;
	cpu_maps_update_begin();
	if (cpu_hotplug_disabled)
		err = -EBUSY;
	else
		err = _cpu_down(cpu, 0);
	cpu_maps_update_done();
	stop_machine_destroy();
	return err;
}
EXPORT_SYMBOL(cpu_down);

int disable_nonboot_cpus(void)
{
	int error = stop_machine_create();
	if (error)
		return error;
	cpu_maps_update_begin();
	unsigned int first_cpu = cpumask_first(cpu_online_mask);
	cpumask_clear(&frozen_cpus);
	printk("Disabling non-boot CPUs ...\n");
	for (unsigned int cpu = 0; cpu < (unsigned int)nr_cpu_ids; cpu++) {
		if (cpu == first_cpu || !cpu_online(cpu))
			continue;
		error = _cpu_down(cpu, 1);
		if (error) {
			printk(KERN_ERR "Error taking CPU%d down: %d\n", cpu, error);
			break;
		}
		cpumask_set_cpu(cpu, &frozen_cpus);
	}
	if (!error) {
		BUG_ON(num_online_cpus() > 1);
		// Nobody may bring a CPU up or down until the frozen ones come back.
		cpu_hotplug_disabled = 1;
	} else {
		printk(KERN_ERR "Non-boot CPUs are not disabled\n");
	}
	cpu_maps_update_done();
	stop_machine_destroy();
	return error;
}

void enable_nonboot_cpus(void)
{
	cpu_maps_update_begin();
	cpu_hotplug_disabled = 0;
	if (cpumask_empty(&frozen_cpus))
		goto out;
	printk("Enabling non-boot CPUs ...\n");
	arch_enable_nonboot_cpus_begin();
	for (unsigned int cpu = 0; cpu < (unsigned int)nr_cpu_ids; cpu++) {
		if (!cpumask_test_cpu(cpu, &frozen_cpus))
			continue;
		int error = _cpu_up(cpu, 1);
		if (!error) {
			printk("CPU%d is up\n", cpu);
			continue;
		}
		printk(KERN_WARNING "Error taking CPU%d up: %d\n", cpu, error);
	}
	arch_enable_nonboot_cpus_end();
	cpumask_clear(&frozen_cpus);
out:
	cpu_maps_update_done();
}
}
