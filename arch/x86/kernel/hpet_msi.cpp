// The HPET's spare comparators that can deliver by message (FSB) become per-CPU tick devices
// "hpetN": each gets an interrupt of its own, pinned to its CPU, and is claimed when the CPU
// comes online and given back when it goes.
#include "hpet_internal.h"

#include <asm/hpet.h>
#include <asm/io_apic.h>
#include <quorv/bitops.h>
#include <quorv/clockchips.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/hpet.h>
#include <quorv/interrupt.h>
#include <quorv/irq.h>
#include <quorv/math64.h>
#include <quorv/msi.h>
#include <quorv/notifier.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/smp.h>
#include <quorv/sprintf.h>
#include <quorv/workqueue.h>

namespace {

// Builds a table of message-capable comparators at boot, hands them out to CPUs as they come
// online and takes them back when a CPU is dead. hpet_msi_capability_lookup fills hpet_devs and
// gets the entries their interrupts, so it has to run before hpet_msi_late_init, which does
// nothing without the table. Claiming runs through hpet_work on the CPU concerned, and an entry's
// flags word records both whether it is usable and whether it is taken. The interrupt chip's
// callbacks find their comparator through the data attached to the interrupt number.
constexpr unsigned int dev_used_bit = 2;  // flag 0x04
// These are masks, while dev_used_bit is a bit number, as the atomic bit operations want.
constexpr unsigned long dev_valid = 0x08, dev_fsb_cap = 0x1000, dev_peri_cap = 0x2000;
// The last comparator is left for other users.
constexpr unsigned int reserved_timers = 1;

// evt is embedded, so container_of leads from the clock event device back to the entry. num is the
// hardware comparator's index, which can differ from the entry's position in the table.
struct hpet_dev {
	clock_event_device evt;
	unsigned int num;
	int cpu;
	unsigned int irq;
	unsigned long flags;
	char name[10];
};

// Allocated zeroed, so entries that were not filled lack dev_valid and the loops up to
// hpet_num_timers skip them.
hpet_dev *hpet_devs;
unsigned int hpet_num_timers;
DEFINE_PER_CPU(hpet_dev *, cpu_hpet_dev);

hpet_dev *evt_to_hpet_dev(clock_event_device *evt) { return container_of(evt, hpet_dev, evt); }

void hpet_msi_set_mode(clock_event_mode mode, clock_event_device *evt)
{
	hpet_set_mode(mode, evt, (int)evt_to_hpet_dev(evt)->num);
}

int hpet_msi_next_event(unsigned long delta, clock_event_device *evt)
{
	return hpet_next_event(delta, evt, (int)evt_to_hpet_dev(evt)->num);
}

irqreturn_t hpet_interrupt_handler(int, void *data)
{
	hpet_dev *dev = (hpet_dev *)data;
	clock_event_device *evt = &dev->evt;
	if (!evt->event_handler) {
		printk(KERN_INFO "Spurious HPET timer interrupt on HPET timer %d\n", dev->num);
		return IRQ_HANDLED;
	}
	evt->event_handler(evt);
	return IRQ_HANDLED;
}

int hpet_setup_msi_irq(unsigned int irq)
{
	// On failure the interrupt number is destroyed here, so hpet_assign_irq has nothing to give
	// back.
	if (arch_setup_hpet_msi(irq)) {
		destroy_irq(irq);
		return -EINVAL;
	}
	return 0;
}

int hpet_assign_irq(hpet_dev *dev)
{
	unsigned int irq = create_irq_nr(0, -1);
	if (!irq)
		return -EINVAL;
	// hpet_msi_write finds the comparator through this pointer, so it is attached before the
	// message is set up.
	set_irq_data(irq, dev);
	if (hpet_setup_msi_irq(irq))
		return -EINVAL;
	dev->irq = irq;
	return 0;
}

void pin_to_cpu(hpet_dev *dev)
{
	// The line stays disabled while its destination changes.
	disable_irq(dev->irq);
	irq_set_affinity(dev->irq, cpumask_of(dev->cpu));
	enable_irq(dev->irq);
}

int hpet_setup_irq(hpet_dev *dev)
{
	if (request_irq(dev->irq, hpet_interrupt_handler, IRQF_TIMER | IRQF_DISABLED | IRQF_NOBALANCING, dev->name,
			dev))
		return -1;
	pin_to_cpu(dev);
	printk(KERN_DEBUG "hpet: %s irq %d for MSI\n", dev->name, dev->irq);
	return 0;
}

// Registers a claimed comparator as this CPU's tick device.
void init_one_hpet_msi_clockevent(hpet_dev *dev, int cpu)
{
	clock_event_device *evt = &dev->evt;
	WARN_ON(cpu != smp_processor_id());
	if (!(dev->flags & dev_valid))
		return;
	if (hpet_setup_msi_irq(dev->irq))
		return;
	dev->cpu = cpu;
	// CPU_DEAD finds the comparator to give back through this slot.
	per_cpu(cpu_hpet_dev, cpu) = dev;
	evt->name = dev->name;
	hpet_setup_irq(dev);
	evt->irq = (int)dev->irq;
	evt->rating = 110;
	evt->features = CLOCK_EVT_FEAT_ONESHOT;
	if (dev->flags & dev_peri_cap)
		evt->features |= CLOCK_EVT_FEAT_PERIODIC;
	evt->set_mode = hpet_msi_set_mode;
	evt->set_next_event = hpet_msi_next_event;
	evt->shift = 32;
	// Ticks per nanosecond in 32.32 fixed point, from the counter's frequency.
	u64 freq = div_u64(1000000000000000ULL, hpet_period);
	// A period of 100000000 fs gives freq = 10000000, and (10000000 << 32) / 1000000000 =
	// 42949672, about 0.01 ticks per nanosecond.
	evt->mult = (unsigned long)div_u64(freq << evt->shift, NSEC_PER_SEC);
	// The conversion uses mult and shift, so both must be set before it. At 10 MHz the 31-bit
	// limit is about 214 seconds.
	evt->max_delta_ns = clockevent_delta2ns(0x7fffffff, evt);
	evt->min_delta_ns = 5000;
	evt->cpumask = cpumask_of(dev->cpu);
	clockevents_register_device(evt);
}

hpet_dev *hpet_get_unused_timer()
{
	if (!hpet_devs)
		return nullptr;
	for (unsigned int i = 0; i < hpet_num_timers; i++) {
		hpet_dev *dev = &hpet_devs[i];
		if (!(dev->flags & dev_valid))
			continue;
		// Atomic, so two CPUs searching at once cannot claim the same entry.
		if (test_and_set_bit(dev_used_bit, &dev->flags))
			continue;
		return dev;
	}
	return nullptr;
}

long hpet_work(void *)
{
	int cpu = smp_processor_id();
	// With no comparator left the CPU gets no hpetN device, which is not treated as an error.
	if (hpet_dev *dev = hpet_get_unused_timer())
		init_one_hpet_msi_clockevent(dev, cpu);
	return 0;
}

int hpet_cpuhp_notify(notifier_block *, unsigned long action, void *hcpu)
{
	unsigned int cpu = (unsigned int)(unsigned long)hcpu;
	// Dropping the frozen flag makes hotplug during suspend and resume take the same cases.
	switch (action & ~CPU_TASKS_FROZEN) {
	case CPU_ONLINE:
		// Set up on the CPU itself, and waited for.
		work_on_cpu(cpu, hpet_work, nullptr);
		break;
	case CPU_DEAD:
		if (hpet_dev *dev = per_cpu(cpu_hpet_dev, cpu)) {
			// The handler goes before the used bit is cleared, so no other CPU can claim the entry
			// while it is still attached.
			free_irq(dev->irq, dev);
			clear_bit(dev_used_bit, &dev->flags);
			per_cpu(cpu_hpet_dev, cpu) = nullptr;
		}
		break;
	}
	return NOTIFY_OK;
}

notifier_block hpet_cpuhp_nb = {hpet_cpuhp_notify, nullptr, -20};

}  // namespace

extern "C" {

void hpet_msi_capability_lookup(unsigned int start)
{
	if (hpet_msi_disable)
		return;
	unsigned int id = hpet_readl(HPET_ID);
	// The field holds the index of the last comparator: 7 means 8 timers.
	unsigned int num_timers = ((id & HPET_ID_NUMBER) >> HPET_ID_NUMBER_SHIFT) + 1;
	unsigned int used = 0;
	hpet_print_config();
	hpet_devs = (hpet_dev *)kzalloc(sizeof(hpet_dev) * num_timers, GFP_KERNEL);
	if (!hpet_devs)
		return;
	hpet_num_timers = num_timers;
	// With 8 timers and start 2, this visits comparators 2 to 6.
	for (unsigned int i = start; i + reserved_timers < num_timers; i++) {
		// used advances only on success, so an entry whose interrupt could not be set up is
		// overwritten by the next candidate.
		hpet_dev *dev = &hpet_devs[used];
		unsigned int cfg = hpet_readl(HPET_Tn_CFG(i));
		if (!(cfg & HPET_TN_FSB_CAP))
			continue;
		dev->flags = 0;
		if (cfg & HPET_TN_PERIODIC_CAP)
			dev->flags |= dev_peri_cap;
		dev->num = i;
		snprintf(dev->name, sizeof(dev->name), "hpet%d", i);
		if (hpet_assign_irq(dev))
			continue;
		dev->flags |= dev_fsb_cap | dev_valid;
		used++;
		if (used == num_possible_cpus())
			break;
	}
	printk(KERN_INFO "HPET: %d timers in total, %d timers will be used for per-cpu timer\n", num_timers, used);
}

void hpet_reserve_msi_timers(hpet_data *hd)
{
	if (!hpet_devs)
		return;
	for (unsigned int i = 0; i < hpet_num_timers; i++) {
		hpet_dev *dev = &hpet_devs[i];
		if (!(dev->flags & dev_valid))
			continue;
		// Indexed by the hardware number, not by the position in the table.
		hd->hd_irq[dev->num] = dev->irq;
		hd->hd_state |= 1u << dev->num;
	}
}

void hpet_msi_late_init(void)
{
	if (hpet_msi_disable || !hpet_devs)
		return;
	int cpu;
	// CPUs that are already up are passed through the same callback by hand, as the notifier is
	// registered only afterwards.
	for_each_online_cpu(cpu)
		hpet_cpuhp_notify(nullptr, CPU_ONLINE, (void *)(long)cpu);
	register_cpu_notifier(&hpet_cpuhp_nb);
}

void hpet_msi_resume(clock_event_device *evt)
{
	hpet_dev *dev = evt_to_hpet_dev(evt);
	hpet_setup_msi_irq(dev->irq);
	pin_to_cpu(dev);
}

// The message-interrupt chip's access to a comparator's route registers, found through the
// interrupt's data.
void hpet_msi_write(unsigned int irq, msi_msg *msg)
{
	hpet_dev *dev = (hpet_dev *)get_irq_data(irq);
	// The message data goes in the low half of the route register and the address in the high
	// half.
	hpet_writel(msg->data, HPET_Tn_ROUTE(dev->num));
	hpet_writel(msg->address_lo, HPET_Tn_ROUTE(dev->num) + 4);
}

void hpet_msi_read(unsigned int irq, msi_msg *msg)
{
	hpet_dev *dev = (hpet_dev *)get_irq_data(irq);
	msg->data = hpet_readl(HPET_Tn_ROUTE(dev->num));
	msg->address_lo = hpet_readl(HPET_Tn_ROUTE(dev->num) + 4);
	msg->address_hi = 0;
}

void hpet_msi_mask(unsigned int irq)
{
	hpet_dev *dev = (hpet_dev *)get_irq_data(irq);
	hpet_writel(hpet_readl(HPET_Tn_CFG(dev->num)) & ~HPET_TN_FSB, HPET_Tn_CFG(dev->num));
}

void hpet_msi_unmask(unsigned int irq)
{
	hpet_dev *dev = (hpet_dev *)get_irq_data(irq);
	hpet_writel(hpet_readl(HPET_Tn_CFG(dev->num)) | HPET_TN_FSB, HPET_Tn_CFG(dev->num));
}

}  // extern "C"
