// Vcpus the tool stack adds and removes: "cpu/N/availability" in the store says "online" or
// "offline"; a change plugs the CPU in (present, ready to be brought up) or takes it down.
#include <asm/cpu.h>
#include <asm/xen/smp.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/printk.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/xen/xen.h>
#include <quorv/xen/xenbus.h>

namespace {

void enable_hotplug_cpu(unsigned int cpu)
{
	if (!cpu_present(cpu))
		arch_register_cpu((int)cpu);
	set_cpu_present(cpu, true);
}

void disable_hotplug_cpu(unsigned int cpu)
{
	cpu_down(cpu);
	if (cpu_present(cpu))
		arch_unregister_cpu((int)cpu);
	set_cpu_present(cpu, false);
}

void vcpu_hotplug(unsigned int cpu)
{
	// The number comes from the store's path: one past every CPU is not possible either.
	if (cpu >= (unsigned int)nr_cpu_ids || !cpu_possible(cpu))
		return;
	switch (vcpu_online(cpu)) {
	case 1:
		enable_hotplug_cpu(cpu);
		break;
	case 0:
		disable_hotplug_cpu(cpu);
		break;
	default:
		break;
	}
}

}  // namespace

extern "C" {

xenbus_watch cpu_watch = {{nullptr, nullptr}, "cpu", handle_vcpu_hotplug_event};

int vcpu_online(unsigned int cpu)
{
	char dir[32];
	// Longer than either word: a longer value is unknown, never a buffer overrun.
	char state[16];
	snprintf(dir, sizeof(dir), "cpu/%u", cpu);
	int err = xenbus_scanf(XBT_NIL, dir, "availability", "%15s", state);
	if (err != 1) {
		printk(KERN_ERR "XENBUS: Unable to read cpu state\n");
		// Nothing parsed is no answer, never "offline".
		return err < 0 ? err : -EINVAL;
	}
	if (!strcmp(state, "online"))
		return 1;
	if (!strcmp(state, "offline"))
		return 0;
	printk(KERN_ERR "XENBUS: unknown state(%s) on CPU%d\n", state, cpu);
	return -EINVAL;
}

void handle_vcpu_hotplug_event(xenbus_watch *, const char **vec, unsigned int)
{
	const char *node = strstr(vec[0], "cpu/");
	unsigned int cpu;
	if (node && sscanf(node, "cpu/%u", &cpu) == 1)
		vcpu_hotplug(cpu);
}

void setup_cpu_watcher(void)
{
	(void)register_xenbus_watch(&cpu_watch);
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		if (vcpu_online(cpu) == 0) {
			cpu_down(cpu);
			set_cpu_present(cpu, false);
		}
	}
}
}

namespace {
int setup_cpu_watcher_notify(notifier_block *, unsigned long, void *)
{
	setup_cpu_watcher();
	return NOTIFY_DONE;
}

notifier_block xsn_cpu = {.notifier_call = setup_cpu_watcher_notify, .next = nullptr, .priority = 0};

// The watch waits for the store: the notifier runs it at once when the store is up already.
int setup_vcpu_hotplug_event(void)
{
	if (!xen_pv_domain())
		return -ENODEV;
	register_xenstore_notifier(&xsn_cpu);
	return 0;
}
}  // namespace

arch_initcall(setup_vcpu_hotplug_event);
