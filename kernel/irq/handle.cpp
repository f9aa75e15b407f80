// Interrupt descriptors: the static table of every line, the two built-in chips, running a
// line's handler chain and the flow handler of a line nobody set up.
#include <asm/io_apic.h>
#include <asm/irq.h>
#include <asm/irqflags.h>
#include <quorv/bitops.h>
#include <quorv/export.h>
#include <quorv/interrupt.h>
#include <quorv/irq.h>
#include <quorv/kernel.h>
#include <quorv/printk.h>
#include <quorv/random.h>
#include <quorv/smp.h>
#include <quorv/spinlock.h>
#include <quorv/task_state.h>
#include <trace/irq.h>

// The handler tracepoints fired below.
DEFINE_TRACE(irq_handler_entry)
DEFINE_TRACE(irq_handler_exit)

namespace {
// Holds the static descriptor table and runs the handlers of a line. Elements begin disabled on
// no_irq_chip, and early_irq_init gives them their numbers, masks and count rows before the
// architecture's own setup. handle_IRQ_event then walks an action chain and wakes handler threads,
// while handle_bad_irq reports, counts and acks an interrupt on a line that has no flow handler of
// its own.
void ack_bad(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	print_irq_desc(irq, desc);
	ack_bad_irq(irq);
}

void noop(unsigned int) {}
unsigned int noop_ret(unsigned int) { return 0; }
}  // namespace

extern "C" {
// Every element starts as a disabled line with the "none" chip and the bad-interrupt
// handler; early_irq_init fills in the numbers and the count rows.
#define D1 {.handle_irq = handle_bad_irq, .chip = &no_irq_chip, .status = IRQ_DISABLED, .depth = 1}
#define D4 D1, D1, D1, D1
#define D16 D4, D4, D4, D4
#define D64 D16, D16, D16, D16
#define D256 D64, D64, D64, D64
struct irq_desc irq_desc_table[NR_IRQS] = {D256, D256, D256, D256, D256};
// D256 expands to 4 * 4 * 4 * 4 elements and the table lists it five times, which makes 1280. With
// a larger NR_IRQS the remaining elements would be zeroed and have a null chip, so the build stops
// instead.
static_assert(NR_IRQS == 5 * 256);
#undef D1
#undef D4
#undef D16
#undef D64
#undef D256
int nr_irqs = NR_IRQS;
unsigned int kstat_irqs_all[NR_IRQS][NR_CPUS];
cpumask irq_default_affinity = CPU_MASK_ALL;

irq_chip no_irq_chip = {
	.name = "none",
	.startup = noop_ret,
	.shutdown = noop,
	.enable = noop,
	.disable = noop,
	.ack = ack_bad,
	.end = noop,
};

irq_chip dummy_irq_chip = {
	.name = "dummy",
	.startup = noop_ret,
	.shutdown = noop,
	.enable = noop,
	.disable = noop,
	.ack = noop,
	.mask = noop,
	.unmask = noop,
	.end = noop,
};

void early_init_irq_lock_class(void) {}

int early_irq_init(void)
{
	irq_default_affinity = CPU_MASK_ALL;
	printk(KERN_INFO "NR_IRQS:%d\n", NR_IRQS);
	for (unsigned int i = 0; i < NR_IRQS; i++) {
		irq_desc_table[i].irq = i;
		irq_desc_table[i].affinity = CPU_MASK_ALL;
		irq_desc_table[i].pending_mask = CPU_MASK_NONE;
		// desc->kstat_irqs[cpu] and kstat_irqs_all[irq][cpu] are thus the same counter.
		irq_desc_table[i].kstat_irqs = kstat_irqs_all[i];
	}
	return arch_early_irq_init();
}

struct irq_desc *irq_to_desc_alloc_node(unsigned int irq, int) { return irq_to_desc(irq); }

unsigned int kstat_irqs_cpu(unsigned int irq, int cpu)
{
	if (irq >= NR_IRQS || cpu < 0 || cpu >= NR_CPUS)
		return 0;
	return kstat_irqs_all[irq][cpu];
}
EXPORT_SYMBOL(kstat_irqs_cpu);

irqreturn_t no_action(int, void *) { return IRQ_NONE; }

void handle_bad_irq(unsigned int irq, struct irq_desc *desc)
{
	print_irq_desc(irq, desc);
	desc->kstat_irqs[smp_processor_id()]++;
	ack_bad_irq(irq);
}

irqreturn_t handle_IRQ_event(unsigned int irq, irqaction *action)
{
	unsigned int status = 0;
	int retval = 0;

	// Only the first action's flag decides whether the whole chain runs with interrupts on.
	if (!(action->flags & IRQF_DISABLED))
		local_irq_enable();

	do {
		trace_irq_handler_entry((int)irq, action);
		irqreturn_t ret = action->handler(irq, action->dev_id);
		trace_irq_handler_exit((int)irq, action, ret);
		switch (ret) {
		case IRQ_WAKE_THREAD:
			// The caller is told the interrupt was handled, whether or not a thread can be woken.
			ret = IRQ_HANDLED;
			if (!action->thread_fn) {
				if (!test_and_set_bit(IRQTF_WARNED, &action->thread_flags))
					printk(KERN_WARNING "IRQ %d device %s returned IRQ_WAKE_THREAD "
							    "but no thread function available.",
					       irq, action->name);
				break;
			}
			if (!test_bit(IRQTF_DIED, &action->thread_flags)) {
				// Set before the wake-up: the thread tests this bit when it wakes and sleeps again
				// if it is clear.
				set_bit(IRQTF_RUNTHREAD, &action->thread_flags);
				wake_up_process(action->thread);
			}
			[[fallthrough]];
		case IRQ_HANDLED:
			// Only actions that handled the interrupt add their flags, so an idle sharer does not
			// feed the random pool.
			status |= action->flags;
			break;
		default:
			break;
		}
		// One IRQ_HANDLED in the chain outlasts the IRQ_NONE of the others.
		retval |= ret;
		action = action->next;
	} while (action);

	if (status & IRQF_SAMPLE_RANDOM)
		add_interrupt_randomness(irq);
	local_irq_disable();
	return (irqreturn_t)retval;
}
}
