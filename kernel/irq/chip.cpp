// Flow handlers, which drive a line's controller around its handler chain, and the
// configuration of a line's chip, flow handler and data.
#include <asm/irqflags.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/interrupt.h>
#include <quorv/irq.h>
#include <quorv/msi.h>
#include <quorv/kallsyms.h>
#include <quorv/kernel.h>
#include <quorv/printk.h>
#include <quorv/smp.h>
#include <quorv/spinlock.h>

namespace {
void count_irq(struct irq_desc *desc) { desc->kstat_irqs[smp_processor_id()]++; }

void note_irq_result(unsigned int irq, struct irq_desc *desc, irqreturn_t ret)
{
	if (!noirqdebug)
		note_interrupt(irq, desc, ret);
}

void default_enable(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	desc->chip->unmask(irq);
	desc->status &= ~IRQ_MASKED;
}

void default_disable(unsigned int) {}

unsigned int default_startup(unsigned int irq)
{
	irq_to_desc(irq)->chip->enable(irq);
	return 0;
}

void default_shutdown(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	desc->chip->mask(irq);
	desc->status |= IRQ_MASKED;
}

void default_end(unsigned int) {}

void desc_lock(struct irq_desc *desc) { _spin_lock(&desc->lock); }
void desc_unlock(struct irq_desc *desc) { spin_unlock(&desc->lock); }

void bus_lock(struct irq_desc *desc)
{
	if (desc->chip->bus_lock)
		desc->chip->bus_lock(desc->irq);
}

void bus_sync_unlock(struct irq_desc *desc)
{
	if (desc->chip->bus_sync_unlock)
		desc->chip->bus_sync_unlock(desc->irq);
}

void init_one(unsigned int irq, bool keep_chip_data)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc) {
		WARN(1, KERN_ERR "Trying to initialize invalid IRQ%d\n", irq);
		return;
	}
	spin_irqsave_guard guard(&desc->lock);
	desc->status = IRQ_DISABLED;
	desc->chip = &no_irq_chip;
	desc->handle_irq = handle_bad_irq;
	desc->depth = 1;
	desc->msi_desc = nullptr;
	desc->handler_data = nullptr;
	if (!keep_chip_data)
		desc->chip_data = nullptr;
	desc->action = nullptr;
	desc->irq_count = 0;
	desc->irqs_unhandled = 0;
	desc->affinity = CPU_MASK_ALL;
	desc->pending_mask = CPU_MASK_NONE;
}

void cleanup_one(unsigned int irq, bool keep_chip_data)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc) {
		WARN(1, KERN_ERR "Trying to cleanup invalid IRQ%d\n", irq);
		return;
	}
	unsigned long flags = _spin_lock_irqsave(&desc->lock);
	if (desc->action) {
		_spin_unlock_irqrestore(&desc->lock, flags);
		WARN(1, KERN_ERR "Destroying IRQ%d without calling free_irq\n", irq);
		return;
	}
	desc->msi_desc = nullptr;
	desc->handler_data = nullptr;
	if (!keep_chip_data)
		desc->chip_data = nullptr;
	desc->handle_irq = handle_bad_irq;
	desc->chip = &no_irq_chip;
	desc->name = nullptr;
	for (int cpu = 0; cpu < nr_cpu_ids && cpu < NR_CPUS; cpu++)
		desc->kstat_irqs[cpu] = 0;
	_spin_unlock_irqrestore(&desc->lock, flags);
}
}  // namespace

extern "C" {
void irq_chip_set_defaults(irq_chip *chip)
{
	if (!chip->enable)
		chip->enable = default_enable;
	if (!chip->disable)
		chip->disable = default_disable;
	if (!chip->startup)
		chip->startup = default_startup;
	if (!chip->shutdown)
		chip->shutdown = chip->disable != default_disable ? chip->disable : default_shutdown;
	if (!chip->name)
		chip->name = chip->typename_;
	if (!chip->end)
		chip->end = default_end;
}

void mask_ack_irq(struct irq_desc *desc, int irq)
{
	if (desc->chip->mask_ack) {
		desc->chip->mask_ack(irq);
	} else {
		desc->chip->mask(irq);
		if (desc->chip->ack)
			desc->chip->ack(irq);
	}
}

int set_irq_chip(unsigned int irq, irq_chip *chip)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc) {
		WARN(1, KERN_ERR "Trying to install chip for IRQ%d\n", irq);
		return -EINVAL;
	}
	if (!chip)
		chip = &no_irq_chip;
	spin_irqsave_guard guard(&desc->lock);
	irq_chip_set_defaults(chip);
	desc->chip = chip;
	return 0;
}

int __irq_set_trigger(struct irq_desc *desc, unsigned int irq, unsigned long flags)
{
	irq_chip *chip = desc->chip;
	if (!chip || !chip->set_type)
		return 0;
	int ret = chip->set_type(irq, flags);
	if (ret) {
		printk(KERN_ERR "setting trigger mode %d for irq %u failed (%pF)\n", (int)flags, irq,
		       (void *)chip->set_type);
		return ret;
	}
	if (flags & (IRQ_TYPE_LEVEL_LOW | IRQ_TYPE_LEVEL_HIGH))
		flags |= IRQ_LEVEL;
	desc->status &= ~(IRQ_LEVEL | IRQ_TYPE_SENSE_MASK);
	desc->status |= flags;
	if (chip != desc->chip)
		irq_chip_set_defaults(desc->chip);
	return 0;
}

int set_irq_type(unsigned int irq, unsigned int type)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc) {
		printk(KERN_ERR "Trying to set irq type for IRQ%d\n", irq);
		return -ENODEV;
	}
	type &= IRQ_TYPE_SENSE_MASK;
	if (type == IRQ_TYPE_NONE)
		return 0;
	spin_irqsave_guard guard(&desc->lock);
	return __irq_set_trigger(desc, irq, type);
}

int set_irq_data(unsigned int irq, void *data)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc) {
		printk(KERN_ERR "Trying to install controller data for IRQ%d\n", irq);
		return -EINVAL;
	}
	spin_irqsave_guard guard(&desc->lock);
	desc->handler_data = data;
	return 0;
}

int set_irq_msi(unsigned int irq, msi_desc *entry)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc) {
		printk(KERN_ERR "Trying to install msi data for IRQ%d\n", irq);
		return -EINVAL;
	}
	spin_irqsave_guard guard(&desc->lock);
	desc->msi_desc = entry;
	if (entry)
		entry->irq = irq;
	return 0;
}

int set_irq_chip_data(unsigned int irq, void *data)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc) {
		printk(KERN_ERR "Trying to install chip data for IRQ%d\n", irq);
		return -EINVAL;
	}
	if (!desc->chip) {
		printk(KERN_ERR "BUG: bad set_irq_chip_data(IRQ#%d)\n", irq);
		return -EINVAL;
	}
	spin_irqsave_guard guard(&desc->lock);
	desc->chip_data = data;
	return 0;
}

void set_irq_nested_thread(unsigned int irq, int nest)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return;
	spin_irqsave_guard guard(&desc->lock);
	if (nest)
		desc->status |= IRQ_NESTED_THREAD;
	else
		desc->status &= ~IRQ_NESTED_THREAD;
}

void set_irq_noprobe(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc) {
		printk(KERN_ERR "Trying to mark IRQ%d non-probeable\n", irq);
		return;
	}
	spin_irqsave_guard guard(&desc->lock);
	desc->status |= IRQ_NOPROBE;
}

void set_irq_probe(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc) {
		printk(KERN_ERR "Trying to mark IRQ%d probeable\n", irq);
		return;
	}
	spin_irqsave_guard guard(&desc->lock);
	desc->status &= ~IRQ_NOPROBE;
}

void dynamic_irq_init(unsigned int irq) { init_one(irq, false); }
void dynamic_irq_init_keep_chip_data(unsigned int irq) { init_one(irq, true); }
void dynamic_irq_cleanup(unsigned int irq) { cleanup_one(irq, false); }
void dynamic_irq_cleanup_keep_chip_data(unsigned int irq) { cleanup_one(irq, true); }

void handle_simple_irq(unsigned int irq, struct irq_desc *desc)
{
	desc_lock(desc);
	if (desc->status & IRQ_INPROGRESS)
		goto out_unlock;
	desc->status &= ~(IRQ_REPLAY | IRQ_WAITING);
	count_irq(desc);
	if (!desc->action || (desc->status & IRQ_DISABLED))
		goto out_unlock;
	desc->status |= IRQ_INPROGRESS;
	desc_unlock(desc);
	{
		irqreturn_t ret = handle_IRQ_event(irq, desc->action);
		note_irq_result(irq, desc, ret);
	}
	desc_lock(desc);
	desc->status &= ~IRQ_INPROGRESS;
out_unlock:
	desc_unlock(desc);
}

void handle_level_irq(unsigned int irq, struct irq_desc *desc)
{
	desc_lock(desc);
	mask_ack_irq(desc, irq);
	if (desc->status & IRQ_INPROGRESS)
		goto out_unlock;
	desc->status &= ~(IRQ_REPLAY | IRQ_WAITING);
	count_irq(desc);
	// Nothing to run: the line stays masked.
	if (!desc->action || (desc->status & IRQ_DISABLED))
		goto out_unlock;
	desc->status |= IRQ_INPROGRESS;
	desc_unlock(desc);
	{
		irqreturn_t ret = handle_IRQ_event(irq, desc->action);
		note_irq_result(irq, desc, ret);
	}
	desc_lock(desc);
	desc->status &= ~IRQ_INPROGRESS;
	if (desc->status & IRQ_ONESHOT)
		desc->status |= IRQ_MASKED;
	else if (!(desc->status & IRQ_DISABLED) && desc->chip->unmask)
		desc->chip->unmask(irq);
out_unlock:
	desc_unlock(desc);
}

void handle_fasteoi_irq(unsigned int irq, struct irq_desc *desc)
{
	desc_lock(desc);
	if (desc->status & IRQ_INPROGRESS)
		goto out;
	desc->status &= ~(IRQ_REPLAY | IRQ_WAITING);
	count_irq(desc);
	if (!desc->action || (desc->status & IRQ_DISABLED)) {
		desc->status |= IRQ_PENDING;
		if (desc->chip->mask)
			desc->chip->mask(irq);
		goto out;
	}
	desc->status |= IRQ_INPROGRESS;
	desc->status &= ~IRQ_PENDING;
	desc_unlock(desc);
	{
		irqreturn_t ret = handle_IRQ_event(irq, desc->action);
		note_irq_result(irq, desc, ret);
	}
	desc_lock(desc);
	desc->status &= ~IRQ_INPROGRESS;
out:
	desc->chip->eoi(irq);
	desc_unlock(desc);
}

void handle_edge_irq(unsigned int irq, struct irq_desc *desc)
{
	desc_lock(desc);
	desc->status &= ~(IRQ_REPLAY | IRQ_WAITING);

	// Running elsewhere, disabled or without handler: remember it and mask the line.
	if (unlikely((desc->status & (IRQ_INPROGRESS | IRQ_DISABLED)) || !desc->action)) {
		desc->status |= (IRQ_PENDING | IRQ_MASKED);
		mask_ack_irq(desc, irq);
		goto out_unlock;
	}
	count_irq(desc);
	if (desc->chip->ack)
		desc->chip->ack(irq);
	desc->status |= IRQ_INPROGRESS;

	do {
		irqaction *action = desc->action;
		if (unlikely(!action)) {
			desc->chip->mask(irq);
			goto out_unlock_inprogress;
		}
		// An edge came while the chain ran: open the line again before the next run.
		if (unlikely((desc->status & (IRQ_PENDING | IRQ_MASKED | IRQ_DISABLED)) ==
			     (IRQ_PENDING | IRQ_MASKED))) {
			desc->chip->unmask(irq);
			desc->status &= ~IRQ_MASKED;
		}
		desc->status &= ~IRQ_PENDING;
		desc_unlock(desc);
		irqreturn_t ret = handle_IRQ_event(irq, action);
		note_irq_result(irq, desc, ret);
		desc_lock(desc);
	} while ((desc->status & (IRQ_PENDING | IRQ_DISABLED)) == IRQ_PENDING);

out_unlock_inprogress:
	desc->status &= ~IRQ_INPROGRESS;
out_unlock:
	desc_unlock(desc);
}

void handle_percpu_irq(unsigned int irq, struct irq_desc *desc)
{
	count_irq(desc);
	if (desc->chip->ack)
		desc->chip->ack(irq);
	irqreturn_t ret = handle_IRQ_event(irq, desc->action);
	note_irq_result(irq, desc, ret);
	if (desc->chip->eoi)
		desc->chip->eoi(irq);
}

void handle_nested_irq(unsigned int irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return;
	_spin_lock_irq(&desc->lock);
	count_irq(desc);
	irqaction *action = desc->action;
	if (action && !(desc->status & IRQ_DISABLED)) {
		desc->status |= IRQ_INPROGRESS;
		spin_unlock_irq(&desc->lock);
		irqreturn_t ret = action->thread_fn(action->irq, action->dev_id);
		note_irq_result(irq, desc, ret);
		_spin_lock_irq(&desc->lock);
		desc->status &= ~IRQ_INPROGRESS;
	}
	spin_unlock_irq(&desc->lock);
}

void __set_irq_handler(unsigned int irq, irq_flow_handler_t handle, int is_chained, const char *name)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc) {
		printk(KERN_ERR "Trying to install type control for IRQ%d\n", irq);
		return;
	}
	if (!handle) {
		handle = handle_bad_irq;
	} else if (desc->chip == &no_irq_chip) {
		printk(KERN_WARNING "Trying to install %sinterrupt handler for IRQ%d\n",
		       is_chained ? "chained " : "", irq);
		// Some chip is needed for the flow handler to drive; the dummy one does nothing.
		desc->chip = &dummy_irq_chip;
	}

	bus_lock(desc);
	{
		spin_irqsave_guard guard(&desc->lock);
		if (handle == handle_bad_irq) {
			if (desc->chip != &no_irq_chip)
				mask_ack_irq(desc, irq);
			desc->status |= IRQ_DISABLED;
			desc->depth = 1;
		}
		desc->handle_irq = handle;
		desc->name = name;
		if (handle != handle_bad_irq && is_chained) {
			desc->status &= ~IRQ_DISABLED;
			desc->status |= IRQ_NOREQUEST | IRQ_NOPROBE;
			desc->depth = 0;
			desc->chip->startup(irq);
		}
	}
	bus_sync_unlock(desc);
}

void set_irq_chip_and_handler(unsigned int irq, irq_chip *chip, irq_flow_handler_t handle)
{
	set_irq_chip(irq, chip);
	__set_irq_handler(irq, handle, 0, nullptr);
}

void set_irq_chip_and_handler_name(unsigned int irq, irq_chip *chip, irq_flow_handler_t handle,
				   const char *name)
{
	set_irq_chip(irq, chip);
	__set_irq_handler(irq, handle, 0, name);
}

void print_irq_desc(unsigned int irq, struct irq_desc *desc)
{
	printk("irq %d, desc: %p, depth: %d, count: %d, unhandled: %d\n", irq, (void *)desc, desc->depth,
	       desc->irq_count, desc->irqs_unhandled);
	printk("->handle_irq():  %p, ", (void *)desc->handle_irq);
	__print_symbol("%s\n", (unsigned long)desc->handle_irq);
	printk("->chip(): %p, ", (void *)desc->chip);
	__print_symbol("%s\n", (unsigned long)desc->chip);
	printk("->action(): %p\n", (void *)desc->action);
	if (desc->action) {
		printk("->action->handler(): %p, ", (void *)desc->action->handler);
		__print_symbol("%s\n", (unsigned long)desc->action->handler);
	}
	static constexpr struct {
		unsigned int bit;
		const char *name;
	} bits[] = {
		{IRQ_INPROGRESS, "IRQ_INPROGRESS"}, {IRQ_DISABLED, "IRQ_DISABLED"},
		{IRQ_PENDING, "IRQ_PENDING"},	    {IRQ_REPLAY, "IRQ_REPLAY"},
		{IRQ_AUTODETECT, "IRQ_AUTODETECT"}, {IRQ_WAITING, "IRQ_WAITING"},
		{IRQ_LEVEL, "IRQ_LEVEL"},	    {IRQ_MASKED, "IRQ_MASKED"},
		{IRQ_NOPROBE, "IRQ_NOPROBE"},	    {IRQ_NOREQUEST, "IRQ_NOREQUEST"},
		{IRQ_NOAUTOEN, "IRQ_NOAUTOEN"},
	};
	for (const auto &b : bits)
		if (desc->status & b.bit)
			printk("%14s set\n", b.name);
}
}
