// Lines that fire without being handled: counting them, switching a line off that is almost
// never handled, and the misrouted-interrupt recovery of "irqfixup" and "irqpoll".
#include <asm/irqflags.h>
#include <quorv/init.h>
#include <quorv/interrupt.h>
#include <quorv/irq.h>
#include <quorv/jiffies.h>
#include <quorv/kallsyms.h>
#include <quorv/moduleparam.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/spinlock.h>
#include <quorv/timer.h>

#undef MODULE_PARAM_PREFIX
// Keeps score of how each line's interrupts were handled and steps in when they were not.
// note_interrupt takes the handlers' result, counts unhandled interrupts in the line's descriptor,
// may try the shared handlers of the other lines, and after 100000 interrupts can switch the line
// off. A line switched off this way is then served by a timer, through the same try_one_irq that
// the search for a misrouted interrupt uses. irqfixup, set at boot or as a parameter, decides
// whether that search takes place.
#define MODULE_PARAM_PREFIX "spurious."

extern "C" {
int noirqdebug;
int irqfixup;
}

namespace {
// Reports of bad handler results left for this boot.
int bad_report_budget = 100;

// Lines switched off as unhandled are polled every HZ / 10 jiffies from then on.
constexpr unsigned long POLL_SPURIOUS_IRQ_INTERVAL = HZ / 10;
timer_list poll_spurious_irq_timer;

void arm_spurious_poll(void)
{
	// The callback is set once; a filled function field shows that an earlier switch-off did it.
	// Lines switched off later share the one timer.
	if (!poll_spurious_irq_timer.function)
		setup_timer(&poll_spurious_irq_timer, poll_spurious_irqs, 0);
	mod_timer(&poll_spurious_irq_timer, jiffies + POLL_SPURIOUS_IRQ_INTERVAL);
}

// Runs every shared handler of a line that is not running; 1 when one of them handled it.
int try_one_irq(unsigned int irq, struct irq_desc *desc)
{
	_spin_lock(&desc->lock);
	if (desc->status & IRQ_INPROGRESS) {
		// Running elsewhere: that CPU runs the chain again for us.
		if (desc->action && (desc->action->flags & IRQF_SHARED))
			desc->status |= IRQ_PENDING;
		spin_unlock(&desc->lock);
		return 0;
	}
	// The lock is dropped while the handlers run, so this flag keeps a second caller from walking
	// the same chain. It must be set before the unlock.
	desc->status |= IRQ_INPROGRESS;
	irqaction *action = desc->action;
	spin_unlock(&desc->lock);

	int ok = 0;
	for (; action; action = action->next) {
		if (!(action->flags & IRQF_SHARED))
			continue;
		if (action->handler(irq, action->dev_id) == IRQ_HANDLED)
			ok = 1;
	}

	_spin_lock(&desc->lock);
	int work = 0;
	// Whoever found the line in progress left only IRQ_PENDING, so the chain is run here on its
	// behalf. This pass takes the whole chain, not just the shared handlers, and does not change
	// ok.
	while ((desc->status & IRQ_PENDING) && desc->action) {
		work = 1;
		spin_unlock(&desc->lock);
		handle_IRQ_event(irq, desc->action);
		_spin_lock(&desc->lock);
		desc->status &= ~IRQ_PENDING;
	}
	desc->status &= ~IRQ_INPROGRESS;
	if (work && desc->chip->end)
		desc->chip->end(irq);
	spin_unlock(&desc->lock);
	return ok;
}

int misrouted_irq(unsigned int irq)
{
	int ok = 0;
	for (unsigned int i = 1; i < (unsigned int)nr_irqs; i++) {
		if (i == irq)
			continue;
		if (try_one_irq(i, irq_to_desc(i)))
			ok = 1;
	}
	return ok;
}

void report_bad_irq(unsigned int irq, struct irq_desc *desc, irqreturn_t ret)
{
	if (ret != IRQ_NONE && ret != IRQ_HANDLED)
		printk(KERN_ERR "irq event %d: bogus return value %x\n", irq, (unsigned int)ret);
	else
		printk(KERN_ERR "irq %d: nobody cared (try booting with the \"irqpoll\" option)\n", irq);
	dump_stack();
	printk(KERN_ERR "handlers:\n");
	for (irqaction *a = desc->action; a; a = a->next) {
		printk(KERN_ERR "[<%p>]", (void *)a->handler);
		__print_symbol(" (%s)", (unsigned long)a->handler);
		printk("\n");
	}
}

bool try_misrouted(unsigned int irq, struct irq_desc *desc, irqreturn_t ret)
{
	if (!irqfixup)
		return false;
	if (ret == IRQ_NONE)
		return true;
	if (irqfixup < 2)
		return false;
	if (!irq)
		return true;
	return desc->action && (desc->action->flags & IRQF_IRQPOLL);
}

int noirqdebug_setup(char *)
{
	noirqdebug = 1;
	printk(KERN_INFO "IRQ lockup detection disabled\n");
	return 1;
}

int irqfixup_setup(char *)
{
	irqfixup = 1;
	printk(KERN_WARNING "Misrouted IRQ fixup support enabled.\n");
	printk(KERN_WARNING "This may impact system performance.\n");
	return 1;
}

int irqpoll_setup(char *)
{
	irqfixup = 2;
	printk(KERN_WARNING "Misrouted IRQ fixup and polling support enabled\n");
	printk(KERN_WARNING "This may significantly impact system performance\n");
	return 1;
}
}  // namespace

__setup("noirqdebug", noirqdebug_setup);
__setup("irqfixup", irqfixup_setup);
__setup("irqpoll", irqpoll_setup);
module_param(noirqdebug, bool, 0644);
module_param(irqfixup, int, 0644);

extern "C" {
void note_interrupt(unsigned int irq, struct irq_desc *desc, irqreturn_t action_ret)
{
	if (unlikely(action_ret != IRQ_HANDLED)) {
		// Unhandled interrupts more than 100 ms apart start a new count.
		if (time_after(jiffies, desc->last_unhandled + HZ / 10))
			desc->irqs_unhandled = 1;
		else
			desc->irqs_unhandled++;
		desc->last_unhandled = jiffies;
		if (unlikely(action_ret != IRQ_NONE) && bad_report_budget > 0) {
			bad_report_budget--;
			report_bad_irq(irq, desc, action_ret);
		}
	}

	if (unlikely(try_misrouted(irq, desc, action_ret))) {
		int ok = misrouted_irq(irq);
		// A handler of another line took the interrupt, so it no longer counts against this one.
		// The test on the count keeps it from going below zero.
		if (action_ret == IRQ_NONE && ok && desc->irqs_unhandled)
			desc->irqs_unhandled--;
	}

	desc->irq_count++;
	if (likely(desc->irq_count < 100000))
		return;

	desc->irq_count = 0;
	// 99901 unhandled out of 100000 switch the line off, while 99900 only restart both counts.
	// Stray interrupts with long gaps between them keep setting the count back to 1 and do not get
	// this far.
	if (unlikely(desc->irqs_unhandled > 99900)) {
		report_bad_irq(irq, desc, action_ret);
		printk(KERN_EMERG "Disabling IRQ #%d\n", irq);
		desc->status |= IRQ_DISABLED | IRQ_SPURIOUS_DISABLED;
		desc->depth++;
		desc->chip->disable(irq);
		arm_spurious_poll();
	}
	desc->irqs_unhandled = 0;
}

void poll_spurious_irqs(unsigned long)
{
	for (unsigned int i = 1; i < (unsigned int)nr_irqs; i++) {
		struct irq_desc *desc = irq_to_desc(i);
		if (!(desc->status & IRQ_SPURIOUS_DISABLED))
			continue;
		local_irq_disable();
		try_one_irq(i, desc);
		local_irq_enable();
	}
	// Re-armed without a test: once a line has been switched off, the polling goes on.
	arm_spurious_poll();
}
}
