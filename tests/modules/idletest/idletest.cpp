// Test idle driver (the tree carries no processor idle driver): on every online CPU a halt
// state "C1" and a deeper halt state "C2" with a larger exit latency, both measured; and the
// MWAIT hint of C1 as firmware would describe it (a functional fixed hardware state), probed on
// each CPU. The emulator's leaf 5 offers the interrupt break but its MWAIT faults on any
// extension, so the accepted state is reported, not entered.
#include <asm/irqflags.h>
#include <asm/paravirt.h>
#include <quorv/acpi/processor.h>
#include <quorv/cpuidle.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/module.h>
#include <quorv/printk.h>
#include <quorv/sprintf.h>
#include <quorv/timekeeping.h>

namespace {

cpuidle_driver idletest_driver = {"idletest", THIS_MODULE};
cpuidle_device devices[NR_CPUS];
acpi_processor_cx mwait_states[NR_CPUS];

// The MWAIT hint of C1 (type 0, sub-state 0), as firmware describes it.
constexpr u32 MWAIT_C1_HINT = 0x00;
constexpr unsigned int FFH_INDEX = 3;

int halt_enter(cpuidle_device *, cpuidle_state *)
{
	ktime_t t0 = ktime_get();
	safe_halt();  // interrupts on and halt, in one step
	// A halt lasts until the next interrupt: well within 32 bits of nanoseconds.
	u64 ns = (u64)(ktime_get() - t0);
	return (int)((ns > 0xffffffffull ? 0xffffffffu : (u32)ns) / 1000);
}

void fill_state(cpuidle_state *s, const char *name, const char *desc, unsigned int latency,
		unsigned int residency)
{
	snprintf(s->name, CPUIDLE_NAME_LEN, "%s", name);
	snprintf(s->desc, CPUIDLE_DESC_LEN, "%s", desc);
	s->exit_latency = latency;
	s->target_residency = residency;
	s->power_usage = 0;
	s->flags = CPUIDLE_FLAG_TIME_VALID;
	s->enter = halt_enter;
}

void probe_mwait_state(unsigned int cpu)
{
	acpi_processor_cx *cx = &mwait_states[cpu];
	cx->type = 1;
	cx->address = MWAIT_C1_HINT;
	cx->index = FFH_INDEX;
	acpi_power_register reg = {};
	reg.bit_offset = ACPI_CSTATE_HALT;
	reg.access_size = 1;
	if (acpi_processor_ffh_cstate_probe(cpu, cx, &reg) == 0)
		printk(KERN_INFO "idletest: CPU%u state %u: %s\n", cpu, FFH_INDEX, cx->desc);
	else
		printk(KERN_INFO "idletest: CPU%u has no MWAIT state\n", cpu);
}

int __init idletest_init(void)
{
	int ret = cpuidle_register_driver(&idletest_driver);
	if (ret)
		return ret;
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
		if (!cpu_online(cpu))
			continue;
		cpuidle_device *dev = &devices[cpu];
		dev->cpu = cpu;
		dev->state_count = 3;  // state 0 is the framework's polling state
		fill_state(&dev->states[1], "C1", "test halt", 1, 2);
		fill_state(&dev->states[2], "C2", "test deep halt", 50, 100);
		probe_mwait_state(cpu);
		if ((ret = cpuidle_register_device(dev))) {
			while (cpu-- > 0)
				if (devices[cpu].registered)
					cpuidle_unregister_device(&devices[cpu]);
			cpuidle_unregister_driver(&idletest_driver);
			return ret;
		}
	}
	return 0;
}

void __exit idletest_exit(void)
{
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		if (devices[cpu].registered)
			cpuidle_unregister_device(&devices[cpu]);
	cpuidle_unregister_driver(&idletest_driver);
}

}  // namespace

module_init(idletest_init);
module_exit(idletest_exit);
MODULE_LICENSE("GPL");
