// The IO-APICs' vector allocator: a vector per irq from the device range, spread over the
// priority levels, moved with its affinity and the old one cleaned up once the move is seen;
// the pins' redirection entries programmed with it.
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/delay.h>
#include <asm/desc.h>
#include <asm/fixmap.h>
#include <asm/hw_irq.h>
#include <asm/i8253.h>
#include <asm/i8259.h>
#include <asm/io_apic.h>
#include <asm/irq_vectors.h>
#include <asm/io.h>
#include <asm/irqflags.h>
#include <asm/mpspec.h>
#include <asm/page_types.h>
#include <asm/processor.h>
#include <asm/time.h>
#include <asm/x86_init.h>
#include <quorv/bitops.h>
#include <quorv/bootmem.h>
#include <quorv/bug.h>
#include <quorv/delay.h>
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/hardirq.h>
#include <quorv/init.h>
#include <quorv/ioport.h>
#include <quorv/irq.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/nmi.h>
#include <quorv/panic.h>
#include <quorv/slab.h>
#include <quorv/smp.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

#include "io_apic_internal.h"

namespace {
// Gives irqs a vector and a CPU domain, keeps the per-CPU vector_irq tables in step and writes the
// result to the redirection entries. Allocation goes through __assign_irq_vector under
// vector_lock. A move has two phases: the allocator records old_domain and sets move_in_progress,
// then send_cleanup_vector turns that into a CPU count and an IPI, whose handler frees the old
// slots. Until the count reaches zero, the irq cannot be moved again. ioapic_lock is taken outside
// vector_lock when an affinity change needs both.
bool vector_used(int vector) { return test_bit(vector, used_vectors); }
}  // namespace

extern "C" {

// The caller holds vector_lock, which also guards current_vector and current_offset, where the
// next search begins. Returns 0, -EBUSY while an earlier move is unfinished, or -ENOSPC if no
// online CPU of mask leads to a usable vector. cfg and the tables change only once a vector is
// found, so a failure leaves them as they were.
int __assign_irq_vector(int irq, irq_cfg *cfg, const cpumask *mask)
{
	if (cfg->move_in_progress || cfg->move_cleanup_count)
		return -EBUSY;

	cpumask tmp;
	int old_vector = cfg->vector;
	// The present vector is kept if its domain holds at least one online CPU of mask; the caller
	// then only has to change the destination.
	if (old_vector) {
		cpumask_and(&tmp, mask, cpu_online_mask);
		cpumask_and(&tmp, &tmp, &cfg->domain);
		if (!cpumask_empty(&tmp))
			return 0;
	}

	for (int cpu = cpumask_next_and(-1, mask, cpu_online_mask); cpu < nr_cpu_ids;
	     cpu = cpumask_next_and(cpu, mask, cpu_online_mask)) {
		apic->vector_allocation_domain(cpu, &tmp);
		int vector = current_vector;
		int offset = current_offset;
	next:
		// Priority is the vector's upper four bits, so steps of 8 put at most two vectors per
		// sweep in one level. With base B and offset 1 the candidates are B+1, B+9, B+17 and so
		// on, and past the end the search resumes at B+2.
		vector += 8;
		if (vector >= first_system_vector) {
			offset = (offset + 1) % 8;
			vector = FIRST_DEVICE_VECTOR + offset;
		}
		// Back where the sweep began, with every other candidate refused: go on to the domain of
		// the next CPU.
		if (vector == current_vector)
			continue;
		if (vector_used(vector))
			goto next;
		// One vector number serves the whole domain, so its slot must be free (-1) on all the
		// domain's online CPUs.
		for (int new_cpu = cpumask_next_and(-1, &tmp, cpu_online_mask); new_cpu < nr_cpu_ids;
		     new_cpu = cpumask_next_and(new_cpu, &tmp, cpu_online_mask))
			if (per_cpu(vector_irq, new_cpu)[vector] != -1)
				goto next;
		current_vector = vector;
		current_offset = offset;
		// The old slots stay filled, because interrupts can still arrive on the old vector until
		// the hardware is reprogrammed. old_domain remembers where they are.
		if (old_vector) {
			cfg->move_in_progress = 1;
			cpumask_copy(&cfg->old_domain, &cfg->domain);
		}
		// The tables are filled before the caller can route anything to the new vector, so its
		// first interrupt already finds the irq.
		for (int new_cpu = cpumask_next_and(-1, &tmp, cpu_online_mask); new_cpu < nr_cpu_ids;
		     new_cpu = cpumask_next_and(new_cpu, &tmp, cpu_online_mask))
			per_cpu(vector_irq, new_cpu)[vector] = irq;
		cfg->vector = vector;
		cpumask_copy(&cfg->domain, &tmp);
		return 0;
	}
	return -ENOSPC;
}

int assign_irq_vector(int irq, irq_cfg *cfg, const cpumask *mask)
{
	unsigned long flags;
	spin_lock_irqsave(&vector_lock, flags);
	int err = __assign_irq_vector(irq, cfg, mask);
	spin_unlock_irqrestore(&vector_lock, flags);
	return err;
}

// Releases the irq's vector, and the old one too if a move is in progress. Needs vector_lock held
// and a cfg that has a vector; a second call for the same cfg would hit the BUG_ON.
void __clear_irq_vector(int irq, irq_cfg *cfg)
{
	BUG_ON(!cfg->vector);
	int vector = cfg->vector;
	for (int cpu = cpumask_next_and(-1, &cfg->domain, cpu_online_mask); cpu < nr_cpu_ids;
	     cpu = cpumask_next_and(cpu, &cfg->domain, cpu_online_mask))
		per_cpu(vector_irq, cpu)[vector] = -1;
	cfg->vector = 0;
	cpumask_clear(&cfg->domain);
	if (!cfg->move_in_progress)
		return;
	for (int cpu = cpumask_next_and(-1, &cfg->old_domain, cpu_online_mask); cpu < nr_cpu_ids;
	     cpu = cpumask_next_and(cpu, &cfg->old_domain, cpu_online_mask)) {
		// Only the old domain was saved, not the old vector number, so each table is searched for
		// the irq. It has at most one slot left per CPU, hence the break.
		for (vector = FIRST_EXTERNAL_VECTOR; vector < NR_VECTORS; vector++) {
			if (per_cpu(vector_irq, cpu)[vector] != irq)
				continue;
			per_cpu(vector_irq, cpu)[vector] = -1;
			break;
		}
	}
	cfg->move_in_progress = 0;
}

// Brings one CPU's table into line with the irqs' domains, which may have changed while the CPU
// was not online and so was passed over by the allocator.
void __setup_vector_irq(int cpu)
{
	for (int irq = 0; irq < nr_irqs; irq++) {
		irq_cfg *cfg = irq_cfg_of(irq);
		if (!cfg || !cfg->vector || !cpumask_test_cpu(cpu, &cfg->domain))
			continue;
		per_cpu(vector_irq, cpu)[cfg->vector] = irq;
	}
	// Second pass: drop entries left for irqs whose domain does not include this CPU.
	for (int vector = 0; vector < NR_VECTORS; vector++) {
		int irq = per_cpu(vector_irq, cpu)[vector];
		if (irq < 0)
			continue;
		irq_cfg *cfg = irq_cfg_of(irq);
		if (!cfg || !cpumask_test_cpu(cpu, &cfg->domain))
			per_cpu(vector_irq, cpu)[vector] = -1;
	}
}

// Leaves the interrupt flag alone, unlike the irqsave users of this lock, so the caller must
// already have interrupts off.
void lock_vector_lock(void) { spin_lock(&vector_lock); }

void unlock_vector_lock(void) { spin_unlock(&vector_lock); }

// Returns the APIC destination for mask, or BAD_APICID if no CPU in it is online or no vector can
// be had. On success cfg->vector may be new, so the caller must read it afterwards and program
// both.
unsigned int set_desc_affinity(irq_desc *desc, const cpumask *mask)
{
	irq_cfg *cfg = (irq_cfg *)desc->chip_data;
	cpumask online;
	if (!cpumask_and(&online, mask, cpu_online_mask))
		return BAD_APICID;
	if (assign_irq_vector(desc->irq, cfg, mask))
		return BAD_APICID;
	// Recorded only after the assignment succeeds, so a refused request keeps the former affinity.
	cpumask_copy(&desc->affinity, mask);
	return apic->cpu_mask_to_apicid_and(&desc->affinity, &cfg->domain);
}

int set_ioapic_affinity_irq_desc(irq_desc *desc, const cpumask *mask)
{
	irq_cfg *cfg = (irq_cfg *)desc->chip_data;
	int ret = -1;
	unsigned long flags;
	spin_lock_irqsave(&ioapic_lock, flags);
	unsigned int dest = set_desc_affinity(desc, mask);
	if (dest != BAD_APICID) {
		// Every pin wired to the irq is reprogrammed, or some would go on using the old vector.
		for (irq_pin_list *entry = cfg->irq_2_pin; entry; entry = entry->next) {
			// The destination occupies the top byte of the high word: 0x03 becomes 0x03000000. In
			// the low word only the vector byte is replaced, preserving mask, trigger and
			// polarity.
			io_apic_write(entry->apic, IO_APIC_REDIR_HIGH(entry->pin), dest << 24);
			unsigned int reg = io_apic_read(entry->apic, IO_APIC_REDIR_LOW(entry->pin));
			reg = (reg & ~0xffu) | cfg->vector;
			io_apic_modify(entry->apic, IO_APIC_REDIR_LOW(entry->pin), reg);
		}
		ret = 0;
	}
	spin_unlock_irqrestore(&ioapic_lock, flags);
	return ret;
}

int set_ioapic_affinity_irq(unsigned int irq, const cpumask *mask)
{
	return set_ioapic_affinity_irq_desc(irq_to_desc(irq), mask);
}

void send_cleanup_vector(irq_cfg *cfg)
{
	cpumask cleanup;
	cpumask_and(&cleanup, &cfg->old_domain, cpu_online_mask);
	// The count has to be set before the IPI goes out, since the handler passes over irqs whose
	// count is zero. It also keeps the irq busy for the allocator after move_in_progress is
	// cleared.
	cfg->move_cleanup_count = cpumask_weight(&cleanup);
	apic->send_IPI_mask(&cleanup, IRQ_MOVE_CLEANUP_VECTOR);
	cfg->move_in_progress = 0;
}

void smp_irq_move_cleanup_interrupt(void)
{
	ack_APIC_irq();
	irq_enter();
	unsigned int me = smp_processor_id();
	for (int vector = FIRST_EXTERNAL_VECTOR; vector < NR_VECTORS; vector++) {
		int irq = __get_cpu_var(vector_irq)[vector];
		if (irq == -1)
			continue;
		irq_desc *desc = irq_to_desc(irq);
		if (!desc)
			continue;
		irq_cfg *cfg = (irq_cfg *)desc->chip_data;
		spin_lock(&desc->lock);
		if (!cfg || !cfg->move_cleanup_count)
			goto unlock;
		// This slot is the irq's current home, not a leftover of the move.
		if (vector == cfg->vector && cpumask_test_cpu(me, &cfg->domain))
			goto unlock;
		// Still pending on the old vector: free it once that interrupt is taken.
		if (apic_read(APIC_IRR + (vector / 32) * 0x10) & (1u << (vector % 32))) {
			// The count is untouched, so the handler finds the slot again when the self-IPI
			// arrives. For vector 81 the pending test reads bit 17 of the register at APIC_IRR +
			// 0x20.
			apic->send_IPI_self(IRQ_MOVE_CLEANUP_VECTOR);
			goto unlock;
		}
		__get_cpu_var(vector_irq)[vector] = -1;
		cfg->move_cleanup_count--;
	unlock:
		spin_unlock(&desc->lock);
	}
	irq_exit();
}

// Finds an irq without a vector at or above irq_want, never below nr_irqs_gsi, and returns it, or
// 0 for failure.
unsigned int create_irq_nr(unsigned int irq_want, int node)
{
	unsigned int irq, new_irq = 0;
	unsigned long flags;
	if (irq_want < (unsigned int)nr_irqs_gsi)
		irq_want = nr_irqs_gsi;
	// Held across both the test for a free irq and the assignment, so two callers cannot pick the
	// same one.
	spin_lock_irqsave(&vector_lock, flags);
	for (irq = irq_want; irq < (unsigned int)nr_irqs; irq++) {
		irq_desc *desc = irq_to_desc_alloc_node(irq, node);
		if (!desc) {
			printk(KERN_INFO "can not get irq_desc for %d\n", irq);
			continue;
		}
		irq_cfg *cfg = (irq_cfg *)desc->chip_data;
		if (cfg->vector != 0)
			continue;
		if (__assign_irq_vector(irq, cfg, apic->target_cpus()) == 0)
			new_irq = irq;
		// Only the first free irq is tried: if it gets no vector, the search ends with 0.
		break;
	}
	spin_unlock_irqrestore(&vector_lock, flags);
	if (new_irq > 0)
		dynamic_irq_init_keep_chip_data(new_irq);
	return new_irq;
}

int create_irq(void)
{
	unsigned int irq = create_irq_nr(nr_irqs_gsi, 0);
	return irq == 0 ? -1 : (int)irq;
}

void destroy_irq(unsigned int irq)
{
	dynamic_irq_cleanup_keep_chip_data(irq);
	irq_cfg *cfg = irq_cfg_of(irq);
	unsigned long flags;
	spin_lock_irqsave(&vector_lock, flags);
	__clear_irq_vector(irq, cfg);
	spin_unlock_irqrestore(&vector_lock, flags);
}

int arch_early_irq_init(void)
{
	for (int i = 0; i < NR_IRQS; i++) {
		irq_desc *desc = irq_to_desc(i);
		irq_cfg *cfg = &irq_cfgx[i];
		memset(cfg, 0, sizeof(*cfg));
		desc->chip_data = cfg;
		// Legacy irqs start with fixed vectors, irq n at IRQ0_VECTOR + n, valid on all CPUs. The
		// others start at vector 0, which means unassigned.
		if ((unsigned int)i < nr_legacy_irqs) {
			cpumask_setall(&cfg->domain);
			cfg->vector = IRQ0_VECTOR + i;
		}
	}
	return 0;
}

// Looks up the irq for a PCI slot and pin in the MP table. An exact match wins; otherwise the
// first entry for the same slot is used, and -1 leaves irq_attr unwritten.
int IO_APIC_get_PCI_irq_vector(int bus, int slot, int pin, io_apic_irq_attr *irq_attr)
{
	int best_guess = -1;
	io_apic_irq_attr guess = {};
	apic_printk(APIC_DEBUG, "querying PCI -> IRQ mapping bus:%d, slot:%d, pin:%d.\n", bus, slot, pin);
	if (bus < 0 || bus >= MAX_MP_BUSSES || bus_not_pci(bus)) {
		apic_printk(APIC_VERBOSE, "PCI BIOS passed nonexistent PCI bus %d!\n", bus);
		return -1;
	}
	for (int i = 0; i < mp_irq_entries; i++) {
		int lbus = mp_irqs[i].srcbus;
		int ioapic_idx;
		for (ioapic_idx = 0; ioapic_idx < nr_ioapics; ioapic_idx++)
			if (mp_ioapics[ioapic_idx].apicid == mp_irqs[i].dstapic || mp_irqs[i].dstapic == MP_APIC_ALL)
				break;
		if (ioapic_idx == nr_ioapics)
			continue;
		if (bus_not_pci(lbus) || mp_irqs[i].irqtype != mp_INT || lbus != bus ||
		    slot != ((mp_irqs[i].srcbusirq >> 2) & 0x1f))
			continue;
		int irq = pin_2_irq(i, ioapic_idx, mp_irqs[i].dstirq);
		// On the first IO-APIC, a legacy irq whose bit in io_apic_irqs is clear is not handled by
		// the IO-APIC.
		if (ioapic_idx == 0 && irq >= 0 && irq < NR_IRQS_LEGACY && !(io_apic_irqs & (1UL << irq)))
			continue;
		io_apic_irq_attr attr = {ioapic_idx, mp_irqs[i].dstirq, irq_trigger(i), irq_polarity(i)};
		// srcbusirq holds the pin in bits 0 and 1 and the slot in the five above: 0x4d is slot 19,
		// pin 1.
		if (pin == (mp_irqs[i].srcbusirq & 3)) {
			*irq_attr = attr;
			return irq;
		}
		if (best_guess < 0) {
			best_guess = irq;
			guess = attr;
		}
	}
	if (best_guess >= 0)
		*irq_attr = guess;
	return best_guess;
}
EXPORT_SYMBOL(IO_APIC_get_PCI_irq_vector);

// Marks a pin programmed; false if it already was.
static bool claim_pin(int ioapic, int pin)
{
	// Out-of-range pins are reported like claimed ones, so callers leave them alone.
	if (ioapic < 0 || ioapic >= MAX_IO_APICS || pin < 0 || pin >= IO_APIC_MAX_PINS)
		return false;
	// Test and set are one atomic step, so of two racing callers only one programs the pin.
	return !test_and_set_bit(pin, mp_ioapic_routing[ioapic].pin_programmed);
}

int io_apic_set_pci_routing(void *dev, int irq, io_apic_irq_attr *irq_attr)
{
	int ioapic = irq_attr->ioapic, pin = irq_attr->ioapic_pin;
	if (!claim_pin(ioapic, pin))
		return 0;
	if (irq >= 0 && irq < NR_IRQS_LEGACY && !(io_apic_irqs & (1UL << irq))) {
		printk(KERN_ERR "IOAPIC[%d]: Invalid reference to IRQ 0\n", ioapic);
		return -EINVAL;
	}
	irq_desc *desc = irq_to_desc_alloc_node(irq, 0);
	if (!desc) {
		printk(KERN_INFO "can not get irq_desc %d\n", irq);
		return 0;
	}
	// Only irqs from NR_IRQS_LEGACY up have their pin linked here.
	if (irq >= NR_IRQS_LEGACY && add_pin_to_irq_node_nopanic((irq_cfg *)desc->chip_data, 0, ioapic, pin)) {
		printk(KERN_INFO "can not add pin %d for irq %d\n", pin, irq);
		return 0;
	}
	setup_IO_APIC_irq(ioapic, pin, irq, desc, irq_attr->trigger, irq_attr->polarity);
	return 0;
}

void setup_IO_APIC_irq_extra(u32 gsi)
{
	int apic_id = mp_find_ioapic(gsi);
	if (apic_id < 0)
		return;
	int pin = mp_find_ioapic_pin(apic_id, gsi);
	if (pin < 0)
		return;
	int idx = find_irq_entry(apic_id, pin, mp_INT);
	if (idx == -1)
		return;
	int irq = pin_2_irq(idx, apic_id, pin);
	irq_desc *desc = irq_to_desc_alloc_node(irq, 0);
	if (!desc) {
		printk(KERN_INFO "can not get irq_desc for %d\n", irq);
		return;
	}
	// The pin is linked to the irq even if its entry was programmed earlier, so that affinity
	// changes reach it.
	add_pin_to_irq_node((irq_cfg *)desc->chip_data, 0, apic_id, pin);
	if (!claim_pin(apic_id, pin))
		return;
	setup_IO_APIC_irq(apic_id, pin, irq, desc, irq_trigger(idx), irq_polarity(idx));
}

// Routes the pins again for the CPUs now online, going through the same path as an affinity
// change.
void setup_ioapic_dest(void)
{
	if (skip_ioapic_setup)
		return;
	for (int ioapic = 0; ioapic < nr_ioapics; ioapic++) {
		for (int pin = 0; pin < nr_ioapic_registers[ioapic]; pin++) {
			int idx = find_irq_entry(ioapic, pin, mp_INT);
			if (idx == -1)
				continue;
			int irq = pin_2_irq(idx, ioapic, pin);
			if (ioapic != 0 && irq > 16)
				continue;
			irq_desc *desc = irq_to_desc(irq);
			if (!desc)
				continue;
			const cpumask *mask;
			// An affinity that was set explicitly, or an irq excluded from balancing, keeps its
			// own mask.
			if (desc->status & (IRQ_NO_BALANCING | IRQ_AFFINITY_SET))
				mask = &desc->affinity;
			else
				mask = apic->target_cpus();
			set_ioapic_affinity_irq_desc(desc, mask);
		}
	}
}

// Returns one zeroed array per IO-APIC, or null with everything freed. Sizes are at least one
// element, and GFP_ATOMIC allows callers that cannot sleep.
IO_APIC_route_entry **alloc_ioapic_entries(void)
{
	IO_APIC_route_entry **entries =
		(IO_APIC_route_entry **)kzalloc(sizeof(*entries) * (nr_ioapics > 0 ? nr_ioapics : 1), GFP_ATOMIC);
	if (!entries)
		return nullptr;
	for (int apic_id = 0; apic_id < nr_ioapics; apic_id++) {
		entries[apic_id] = (IO_APIC_route_entry *)kzalloc(
			sizeof(IO_APIC_route_entry) * (nr_ioapic_registers[apic_id] > 0 ? nr_ioapic_registers[apic_id] : 1),
			GFP_ATOMIC);
		if (!entries[apic_id]) {
			// apic_id is the one that failed, so freeing starts just below it.
			while (--apic_id >= 0)
				kfree(entries[apic_id]);
			kfree(entries);
			return nullptr;
		}
	}
	return entries;
}

void free_ioapic_entries(IO_APIC_route_entry **entries)
{
	if (!entries)
		return;
	for (int apic_id = 0; apic_id < nr_ioapics; apic_id++)
		kfree(entries[apic_id]);
	kfree(entries);
}

int save_IO_APIC_setup(IO_APIC_route_entry **entries)
{
	if (!entries)
		return -ENOMEM;
	for (int apic_id = 0; apic_id < nr_ioapics; apic_id++) {
		if (!entries[apic_id])
			return -ENOMEM;
		for (int pin = 0; pin < nr_ioapic_registers[apic_id]; pin++)
			entries[apic_id][pin] = ioapic_read_entry(apic_id, pin);
	}
	return 0;
}

void mask_IO_APIC_setup(IO_APIC_route_entry **entries)
{
	if (!entries)
		return;
	for (int apic_id = 0; apic_id < nr_ioapics; apic_id++) {
		if (!entries[apic_id])
			break;
		for (int pin = 0; pin < nr_ioapic_registers[apic_id]; pin++) {
			// Works from the saved copy, so save_IO_APIC_setup must have run first. The copy
			// itself stays unmasked for restore_IO_APIC_setup to write back.
			IO_APIC_route_entry entry = entries[apic_id][pin];
			if (!entry.mask) {
				entry.mask = 1;
				ioapic_write_entry(apic_id, pin, entry);
			}
		}
	}
}

int restore_IO_APIC_setup(IO_APIC_route_entry **entries)
{
	if (!entries)
		return -ENOMEM;
	for (int apic_id = 0; apic_id < nr_ioapics; apic_id++) {
		if (!entries[apic_id])
			return -ENOMEM;
		for (int pin = 0; pin < nr_ioapic_registers[apic_id]; pin++)
			ioapic_write_entry(apic_id, pin, entries[apic_id][pin]);
	}
	return 0;
}

int io_apic_bug_finalize(void)
{
	// -1 stands for undecided; by late_initcall time it settles to 0, while another value is kept.
	if (sis_apic_bug == -1)
		sis_apic_bug = 0;
	return 0;
}

}  // extern "C"

late_initcall(io_apic_bug_finalize);
