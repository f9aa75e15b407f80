// The IO-APICs: registration and mapping, redirection entries, MP-table interpretation, the
// vector allocator, the interrupt chips, boot programming with the timer check, and the return
// to legacy mode for a restart.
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
#include <quorv/acpi.h>
#include <quorv/bitops.h>
#include <quorv/bootmem.h>
#include <quorv/bug.h>
#include <quorv/delay.h>
#include <quorv/device.h>
#include <quorv/errno.h>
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

extern "C" {
// Routes device interrupts through the IO-APICs, from the MP-table entries in mp_irqs to the
// redirection entries in the chips. enable_IO_APIC comes first: it counts the pins, which the
// later loops rely on, remembers the ExtINT pin and clears the entries. setup_IO_APIC then settles
// the IDs, programs the connected pins and tries the timer wirings in turn. Each irq's irq_cfg
// carries its vector, CPU domain and pin list, and the chip callbacks walk that list to mask,
// unmask and acknowledge. ioapic_lock guards register access, and disable_IO_APIC undoes the
// routing.
mpc_ioapic mp_ioapics[MAX_IO_APICS];
int nr_ioapics;
int nr_ioapic_registers[MAX_IO_APICS];
mp_ioapic_gsi mp_gsi_routing[MAX_IO_APICS];
mp_ioapic_routing_t mp_ioapic_routing[MAX_IO_APICS];
mpc_intsrc mp_irqs[MAX_IRQ_SOURCES];
int mp_irq_entries;
// Overrides for pins 16 to 23, indexed by pin - 16: -1 means no override, 0 only logs the PIRQ as
// disabled, and another value replaces the irq in pin_2_irq.
int pirq_entries[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
// One bit per legacy irq: set when the IO-APIC handles it, clear when it stays with the 8259.
unsigned long io_apic_irqs;
int nr_irqs_gsi = NR_IRQS_LEGACY;
int sis_apic_bug = -1;
int no_timer_check;
int disable_timer_pin_1;
int timer_through_8259;
int acpi_ioapic;
int (*ioapic_renumber_irq)(int ioapic, int irq);
irq_cfg irq_cfgx[NR_IRQS];
int current_vector = FIRST_DEVICE_VECTOR;
int current_offset;
// An IO-APIC register is reached by writing its index and then using the data window. The lock
// keeps two CPUs from mixing those steps, and keeps the two halves of an entry together.
DEFINE_SPINLOCK(ioapic_lock);
DEFINE_SPINLOCK(vector_lock);
}

namespace {

// The pin of an IO-APIC wired to the 8259 in ExtINT mode, found by enable_IO_APIC.
struct {
	int pin, apic;
} ioapic_i8259 = {-1, -1};

bool legacy_irq(unsigned int irq) { return irq < nr_legacy_irqs; }

// Testing the range first keeps the shift below 16; irqs from NR_IRQS_LEGACY up have no 8259 line
// and count as IO-APIC irqs without a look at the bitmap.
bool irq_on_ioapic(unsigned int irq) { return irq >= NR_IRQS_LEGACY || (io_apic_irqs & (1UL << irq)); }

}  // namespace

// ---- Registers -------------------------------------------------------------------------------

extern "C" {
int io_apic_get_version(int ioapic)
{
	unsigned long flags;
	spin_lock_irqsave(&ioapic_lock, flags);
	unsigned int v = io_apic_read(ioapic, IO_APIC_VERSION);
	spin_unlock_irqrestore(&ioapic_lock, flags);
	return v & 0xff;
}

int io_apic_get_redir_entries(int ioapic)
{
	unsigned long flags;
	spin_lock_irqsave(&ioapic_lock, flags);
	unsigned int v = io_apic_read(ioapic, IO_APIC_VERSION);
	spin_unlock_irqrestore(&ioapic_lock, flags);
	// This field is the number of the last entry, not the count: a 24-pin chip reports 23, which
	// is why io_apic_pin_count adds one.
	return (v >> 16) & 0xff;
}

// The version register says how many entries there are; the register space holds at most 120
// (0x10 + 2 * 119 + 1 = 0xff), and the pin bitmaps are sized for 128.
int io_apic_pin_count(int ioapic)
{
	int n = io_apic_get_redir_entries(ioapic) + 1;
	return n > 120 ? 120 : n;
}

IO_APIC_route_entry ioapic_read_entry(int apic, int pin)
{
	// The union splits the 64-bit entry into the two 32-bit registers that hold it. Both are read
	// under one lock hold, so a writer using the same lock cannot change one half in between.
	union {
		struct {
			u32 w1, w2;
		};
		IO_APIC_route_entry entry;
	} eu;
	unsigned long flags;
	spin_lock_irqsave(&ioapic_lock, flags);
	eu.w1 = io_apic_read(apic, IO_APIC_REDIR_LOW(pin));
	eu.w2 = io_apic_read(apic, IO_APIC_REDIR_HIGH(pin));
	spin_unlock_irqrestore(&ioapic_lock, flags);
	return eu.entry;
}

// The caller must hold ioapic_lock. ioapic_resume uses this form to restore many entries under a
// single hold.
static void __ioapic_write_entry(int apic, int pin, IO_APIC_route_entry e)
{
	union {
		struct {
			u32 w1, w2;
		};
		IO_APIC_route_entry entry;
	} eu;
	eu.entry = e;
	// High word first: the mask bit in the low word takes effect with the whole entry.
	io_apic_write(apic, IO_APIC_REDIR_HIGH(pin), eu.w2);
	io_apic_write(apic, IO_APIC_REDIR_LOW(pin), eu.w1);
}

void ioapic_write_entry(int apic, int pin, IO_APIC_route_entry e)
{
	unsigned long flags;
	spin_lock_irqsave(&ioapic_lock, flags);
	__ioapic_write_entry(apic, pin, e);
	spin_unlock_irqrestore(&ioapic_lock, flags);
}

void clear_IO_APIC_pin(unsigned int apic, unsigned int pin)
{
	IO_APIC_route_entry entry = ioapic_read_entry(apic, pin);
	// SMI pins belong to the firmware, so they keep their routing even when everything else is
	// cleared.
	if (entry.delivery_mode == dest_SMI)
		return;
	memset(&entry, 0, sizeof(entry));
	entry.mask = 1;
	unsigned long flags;
	spin_lock_irqsave(&ioapic_lock, flags);
	union {
		struct {
			u32 w1, w2;
		};
		IO_APIC_route_entry entry;
	} eu;
	eu.entry = entry;
	// Low word first, the reverse of __ioapic_write_entry: the pin must be masked before its
	// destination is wiped, or an interrupt could go out with half an entry.
	io_apic_write(apic, IO_APIC_REDIR_LOW(pin), eu.w1);
	io_apic_write(apic, IO_APIC_REDIR_HIGH(pin), eu.w2);
	spin_unlock_irqrestore(&ioapic_lock, flags);
}

void clear_IO_APIC(void)
{
	for (int apic = 0; apic < nr_ioapics; apic++)
		for (int pin = 0; pin < nr_ioapic_registers[apic]; pin++)
			clear_IO_APIC_pin(apic, pin);
}

// Applies the change to the low word of each pin in the irq's list, so an irq wired to several
// pins changes on all of them. The AND comes before the OR, so a bit named in both ends up set.
// The caller must hold ioapic_lock; final, if given, runs after each pin's write with the lock
// still held.
void io_apic_modify_irq(irq_cfg *cfg, int mask_and, int mask_or, void (*final)(irq_pin_list *entry))
{
	for (irq_pin_list *entry = cfg->irq_2_pin; entry; entry = entry->next) {
		unsigned int reg = IO_APIC_REDIR_LOW(entry->pin);
		unsigned int v = io_apic_read(entry->apic, reg);
		v &= mask_and;
		v |= mask_or;
		if (sis_apic_bug > 0)
			io_apic_modify(entry->apic, reg, v);
		else
			io_apic_write(entry->apic, reg, v);
		if (final)
			final(entry);
	}
}

// Returns null when the irq has no descriptor, and also when the descriptor carries no chip data.
irq_cfg *irq_cfg_of(unsigned int irq)
{
	irq_desc *desc = irq_to_desc(irq);
	return desc ? (irq_cfg *)desc->chip_data : nullptr;
}

void mask_IO_APIC_irq_desc(irq_desc *desc)
{
	irq_cfg *cfg = (irq_cfg *)desc->chip_data;
	BUG_ON(!cfg);
	unsigned long flags;
	spin_lock_irqsave(&ioapic_lock, flags);
	// The sync read pushes the posted write out to the chip, so the pin is really masked by the
	// time the lock is dropped.
	io_apic_modify_irq(cfg, ~0, IO_APIC_REDIR_MASKED, io_apic_sync);
	spin_unlock_irqrestore(&ioapic_lock, flags);
}

void unmask_IO_APIC_irq_desc(irq_desc *desc)
{
	irq_cfg *cfg = (irq_cfg *)desc->chip_data;
	unsigned long flags;
	spin_lock_irqsave(&ioapic_lock, flags);
	io_apic_modify_irq(cfg, ~IO_APIC_REDIR_MASKED, 0, nullptr);
	spin_unlock_irqrestore(&ioapic_lock, flags);
}

void mask_IO_APIC_irq(unsigned int irq) { mask_IO_APIC_irq_desc(irq_to_desc(irq)); }

void unmask_IO_APIC_irq(unsigned int irq) { unmask_IO_APIC_irq_desc(irq_to_desc(irq)); }

// ---- Pins of an irq ------------------------------------------------------------------------------

int add_pin_to_irq_node_nopanic(irq_cfg *cfg, int node, int apic, int pin)
{
	// last points at the link to fill in, so an empty list and the end of a longer one are handled
	// the same way.
	irq_pin_list **last = &cfg->irq_2_pin;
	for (irq_pin_list *entry = cfg->irq_2_pin; entry; entry = entry->next) {
		// Adding a pin that is already listed succeeds without a second node, so a repeated setup
		// does not make the list grow.
		if (entry->apic == apic && entry->pin == pin)
			return 0;
		last = &entry->next;
	}
	// The allocation must not sleep: check_timer gets here with interrupts disabled.
	irq_pin_list *entry = (irq_pin_list *)kzalloc(sizeof(*entry), GFP_ATOMIC);
	if (!entry) {
		printk(KERN_ERR "can not alloc irq_pin_list (%d,%d,%d)\n", node, apic, pin);
		return -ENOMEM;
	}
	entry->apic = apic;
	entry->pin = pin;
	*last = entry;
	return 0;
}

void add_pin_to_irq_node(irq_cfg *cfg, int node, int apic, int pin)
{
	// A missing node would leave a pin that masking and acknowledging never reach, so boot stops
	// here instead of going on.
	if (add_pin_to_irq_node_nopanic(cfg, node, apic, pin))
		panic("IO-APIC: failed to add irq-pin. Can not proceed\n");
}

// Replaces (oldapic, oldpin) by (newapic, newpin) in the list, or appends the new pin.
static void replace_pin_at_irq_node(irq_cfg *cfg, int node, int oldapic, int oldpin, int newapic, int newpin)
{
	for (irq_pin_list *entry = cfg->irq_2_pin; entry; entry = entry->next) {
		if (entry->apic == oldapic && entry->pin == oldpin) {
			entry->apic = newapic;
			entry->pin = newpin;
			return;
		}
	}
	add_pin_to_irq_node(cfg, node, newapic, newpin);
}

// ---- MP-table interpretation -------------------------------------------------------------------

int find_irq_entry(int apic, int pin, int type)
{
	// The parameter is an index into mp_ioapics, while the table names IO-APICs by ID, hence the
	// lookup of apicid. An entry addressed to MP_APIC_ALL matches each chip. The first match wins,
	// and -1 means the pin is not listed.
	for (int i = 0; i < mp_irq_entries; i++)
		if (mp_irqs[i].irqtype == type &&
		    (mp_irqs[i].dstapic == mp_ioapics[apic].apicid || mp_irqs[i].dstapic == MP_APIC_ALL) &&
		    mp_irqs[i].dstirq == pin)
			return i;
	return -1;
}

// Gives the pin for an ISA irq. find_isa_irq_apic searches with the same conditions and also stops
// at the first match, so the two results describe one table entry.
int find_isa_irq_pin(int irq, int type)
{
	for (int i = 0; i < mp_irq_entries; i++) {
		if (bus_not_pci(mp_irqs[i].srcbus) && mp_irqs[i].irqtype == type && mp_irqs[i].srcbusirq == irq)
			return mp_irqs[i].dstirq;
	}
	return -1;
}

int find_isa_irq_apic(int irq, int type)
{
	int i;
	for (i = 0; i < mp_irq_entries; i++) {
		if (bus_not_pci(mp_irqs[i].srcbus) && mp_irqs[i].irqtype == type && mp_irqs[i].srcbusirq == irq)
			break;
	}
	// The table gives an ID, but callers need the index into mp_ioapics. An ID that no registered
	// IO-APIC carries ends in -1, even though the pin lookup succeeds.
	if (i < mp_irq_entries) {
		for (int apic = 0; apic < nr_ioapics; apic++)
			if (mp_ioapics[apic].apicid == mp_irqs[i].dstapic)
				return apic;
	}
	return -1;
}

int irq_polarity(int idx)
{
	int bus = mp_irqs[idx].srcbus;
	// Bits 0 and 1 of the flags hold the polarity; the result is 0 for active high and 1 for
	// active low, as the redirection entry wants it. With flags 0x0d the value is 1, so the line
	// is active high.
	switch (mp_irqs[idx].irqflag & 3) {
	case 0:
		// Zero means the bus default: active high for ISA, active low for PCI.
		return bus_not_pci(bus) ? 0 : 1;
	case 1:
		return 0;
	case 3:
		return 1;
	default:
		printk(KERN_WARNING "broken BIOS!!\n");
		return 1;
	}
}

int irq_trigger(int idx)
{
	int bus = mp_irqs[idx].srcbus;
	// Bits 2 and 3 hold the trigger mode; the result is 0 for edge and 1 for level. Flags 0x0d
	// give 3 here, so level. Zero falls back to the bus default, edge for ISA and level for PCI,
	// and the reserved value 2 is treated as level.
	switch ((mp_irqs[idx].irqflag >> 2) & 3) {
	case 0:
		return bus_not_pci(bus) ? 0 : 1;
	case 1:
		return 0;
	case 3:
		return 1;
	default:
		printk(KERN_WARNING "broken BIOS!!\n");
		return 1;
	}
}

int pin_2_irq(int idx, int apic, int pin)
{
	int irq;
	if (mp_irqs[idx].dstirq != pin)
		printk(KERN_ERR "broken BIOS or MPTABLE parser, ayiee!!\n");
	if (bus_not_pci(mp_irqs[idx].srcbus)) {
		irq = mp_irqs[idx].srcbusirq;
	} else {
		// PCI pins are numbered straight through all IO-APICs: with 24 pins on the first, pin 3 of
		// the second becomes irq 27. The platform hook may then renumber the result. ISA entries
		// keep the irq the table names.
		int i = 0;
		irq = 0;
		while (i < apic)
			irq += nr_ioapic_registers[i++];
		irq += pin;
		if (ioapic_renumber_irq)
			irq = ioapic_renumber_irq(apic, irq);
	}
	// The pirq= overrides are applied last, so they win over both the ISA and the PCI numbering.
	if (pin >= 16 && pin <= 23) {
		if (pirq_entries[pin - 16] != -1) {
			if (!pirq_entries[pin - 16]) {
				apic_printk(APIC_VERBOSE, KERN_DEBUG "disabling PIRQ%d\n", pin - 16);
			} else {
				irq = pirq_entries[pin - 16];
				apic_printk(APIC_VERBOSE, KERN_DEBUG "using PIRQ%d -> IRQ %d\n", pin - 16, irq);
			}
		}
	}
	return irq;
}

// Searches backwards from an irq to its pin by translating each listed pin with pin_2_irq. An irq
// found on no pin counts as edge.
int IO_APIC_irq_trigger(int irq)
{
	for (int apic = 0; apic < nr_ioapics; apic++) {
		for (int pin = 0; pin < nr_ioapic_registers[apic]; pin++) {
			int idx = find_irq_entry(apic, pin, mp_INT);
			if (idx != -1 && irq == pin_2_irq(idx, apic, pin))
				return irq_trigger(idx);
		}
	}
	return 0;
}

int mp_find_ioapic(int gsi)
{
	// Both ends of the range belong to the IO-APIC. With ranges 0-23 and 24-47, GSI 24 is found on
	// index 1 and becomes pin 0 there.
	for (int i = 0; i < nr_ioapics; i++)
		if ((u32)gsi >= mp_gsi_routing[i].gsi_base && (u32)gsi <= mp_gsi_routing[i].gsi_end)
			return i;
	printk(KERN_ERR "ERROR: Unable to locate IOAPIC for GSI %d\n", gsi);
	return -1;
}

int mp_find_ioapic_pin(int ioapic, int gsi)
{
	if (WARN_ON(ioapic < 0 || ioapic >= nr_ioapics))
		return -1;
	if (WARN_ON((u32)gsi > mp_gsi_routing[ioapic].gsi_end))
		return -1;
	return gsi - mp_gsi_routing[ioapic].gsi_base;
}

int acpi_get_override_irq(int bus_irq, int *trigger, int *polarity)
{
	if (skip_ioapic_setup)
		return -1;
	// The outputs are written only when an entry matches; on -1 the caller's values stay as they
	// were.
	for (int i = 0; i < mp_irq_entries; i++) {
		if (mp_irqs[i].irqtype == mp_INT && mp_irqs[i].srcbusirq == bus_irq) {
			*trigger = irq_trigger(i);
			*polarity = irq_polarity(i);
			return 0;
		}
	}
	return -1;
}

// ---- Interrupt chips -------------------------------------------------------------------------

unsigned int startup_ioapic_irq(unsigned int irq)
{
	int was_pending = 0;
	unsigned long flags;
	spin_lock_irqsave(&ioapic_lock, flags);
	// An edge latched by the 8259 before the switch will not show up again at the IO-APIC pin. The
	// 8259 line is therefore masked first, and its pending state is returned so that the caller
	// can replay the interrupt.
	if (legacy_irq(irq)) {
		disable_8259A_irq(irq);
		if (i8259A_irq_pending(irq))
			was_pending = 1;
	}
	irq_cfg *cfg = irq_cfg_of(irq);
	io_apic_modify_irq(cfg, ~IO_APIC_REDIR_MASKED, 0, nullptr);
	spin_unlock_irqrestore(&ioapic_lock, flags);
	return was_pending;
}

int ioapic_retrigger_irq(unsigned int irq)
{
	irq_cfg *cfg = irq_cfg_of(irq);
	unsigned long flags;
	// Vector and domain change together when an irq moves; holding vector_lock keeps the IPI from
	// pairing the old vector with the new CPUs.
	spin_lock_irqsave(&vector_lock, flags);
	apic->send_IPI_mask(cpumask_of(__first_cpu(&cfg->domain)), cfg->vector);
	spin_unlock_irqrestore(&vector_lock, flags);
	return 1;
}

// A move is complete once an interrupt arrives on the new vector on a CPU of the new domain.
// The entry path does not record the vector it came in on, so the in-service register says
// whether the interrupt being acknowledged is on the new vector.
static void irq_complete_move(irq_cfg *cfg)
{
	if (!cfg || !cfg->move_in_progress)
		return;
	unsigned int vector = cfg->vector;
	// The in-service bits lie in eight 32-bit registers spaced 0x10 apart. Vector 0x51 is 81, so
	// it is bit 17 of the register at offset 0x20.
	unsigned int isr = apic_read(APIC_ISR + (vector / 32) * 0x10);
	if ((isr & (1u << (vector % 32))) && cpumask_test_cpu(smp_processor_id(), &cfg->domain))
		send_cleanup_vector(cfg);
}

void ack_apic_edge(unsigned int irq)
{
	// This has to run before the acknowledge, which clears the in-service bit that the check
	// reads.
	irq_complete_move(irq_cfg_of(irq));
	move_native_irq(irq);
	ack_APIC_irq();
}

static bool io_apic_level_ack_pending(irq_cfg *cfg)
{
	unsigned long flags;
	spin_lock_irqsave(&ioapic_lock, flags);
	for (irq_pin_list *entry = cfg->irq_2_pin; entry; entry = entry->next) {
		// Remote IRR is set from the moment a local APIC accepts a level interrupt until its EOI
		// arrives. One busy pin is enough to report the irq as pending.
		if (io_apic_read(entry->apic, IO_APIC_REDIR_LOW(entry->pin)) & IO_APIC_REDIR_REMOTE_IRR) {
			spin_unlock_irqrestore(&ioapic_lock, flags);
			return true;
		}
	}
	spin_unlock_irqrestore(&ioapic_lock, flags);
	return false;
}

void ack_apic_level(unsigned int irq)
{
	irq_desc *desc = irq_to_desc(irq);
	irq_cfg *cfg = (irq_cfg *)desc->chip_data;
	int do_unmask_irq = 0;

	irq_complete_move(cfg);
	// With an affinity change waiting, the pins are masked before the acknowledge, so no new
	// interrupt can arrive while the entry is being rewritten.
	if (desc->status & IRQ_MOVE_PENDING) {
		do_unmask_irq = 1;
		mask_IO_APIC_irq_desc(desc);
	}
	unsigned int i = cfg->vector;
	// Reads the trigger mode register for this vector: for 0x51, 0x40 >> 1 gives offset 0x20. It
	// is sampled before the acknowledge, since a later interrupt on the same vector may change the
	// bit.
	unsigned int v = apic_read(APIC_TMR + ((i & ~0x1fu) >> 1));
	ack_APIC_irq();
	if (do_unmask_irq) {
		// Changing the vector while remote IRR is set could leave the EOI without a match and the
		// pin stuck. The move is then left pending and tried again at a later interrupt.
		if (!io_apic_level_ack_pending(cfg))
			move_masked_irq(irq);
		unmask_IO_APIC_irq_desc(desc);
	}
	// Taken as edge by the local APIC: the IO-APIC never saw an EOI and its remote IRR
	// stays set; a round trip through edge clears it.
	if (!(v & (1u << (i & 0x1f)))) {
		__atomic_fetch_add(&irq_mis_count.counter, 1, __ATOMIC_RELAXED);
		unsigned long flags;
		// Both steps share one lock hold, so nobody else sees the pin in edge mode. The first goes
		// through io_apic_sync, which makes sure the chip has taken the edge setting before level
		// is restored.
		spin_lock_irqsave(&ioapic_lock, flags);
		io_apic_modify_irq(cfg, ~IO_APIC_REDIR_LEVEL_TRIGGER, IO_APIC_REDIR_MASKED, io_apic_sync);
		io_apic_modify_irq(cfg, ~IO_APIC_REDIR_MASKED, IO_APIC_REDIR_LEVEL_TRIGGER, nullptr);
		spin_unlock_irqrestore(&ioapic_lock, flags);
	}
}

void ack_lapic_irq(unsigned int irq) { ack_APIC_irq(); }

void mask_lapic_irq(unsigned int irq)
{
	// The chip stands for the single LVT0 line, so the irq number does not matter. Only the mask
	// bit changes; vector and delivery mode are kept.
	unsigned long v = apic_read(APIC_LVT0);
	apic_write(APIC_LVT0, v | APIC_LVT_MASKED);
}

void unmask_lapic_irq(unsigned int irq)
{
	unsigned long v = apic_read(APIC_LVT0);
	apic_write(APIC_LVT0, v & ~APIC_LVT_MASKED);
}
}

namespace {

int ioapic_set_affinity(unsigned int irq, const cpumask *mask) { return set_ioapic_affinity_irq(irq, mask); }

// One chip serves both trigger modes: the edge flow handler calls ack before the device handlers
// run, while the fasteoi handler calls eoi after them. ioapic_register_intr picks the flow.
irq_chip ioapic_chip = {
	.name = "IO-APIC",
	.startup = startup_ioapic_irq,
	.ack = ack_apic_edge,
	.mask = mask_IO_APIC_irq,
	.unmask = unmask_IO_APIC_irq,
	.eoi = ack_apic_level,
	.set_affinity = ioapic_set_affinity,
	.retrigger = ioapic_retrigger_irq,
};

irq_chip lapic_chip = {
	.name = "local-APIC",
	.ack = ack_lapic_irq,
	.mask = mask_lapic_irq,
	.unmask = unmask_lapic_irq,
};

void ioapic_register_intr(unsigned int irq, irq_desc *desc, int trigger)
{
	// The IRQ_LEVEL status and the flow handler must agree with the trigger bit in the redirection
	// entry, so setup_IO_APIC_irq passes the same level value to both.
	if (trigger) {
		desc->status |= IRQ_LEVEL;
		set_irq_chip_and_handler_name(irq, &ioapic_chip, handle_fasteoi_irq, "fasteoi");
	} else {
		desc->status &= ~IRQ_LEVEL;
		set_irq_chip_and_handler_name(irq, &ioapic_chip, handle_edge_irq, "edge");
	}
}

void lapic_register_intr(int irq, irq_desc *desc)
{
	desc->status &= ~IRQ_LEVEL;
	set_irq_chip_and_handler_name(irq, &lapic_chip, handle_edge_irq, "edge");
}

}  // namespace

// ---- Boot programming --------------------------------------------------------------------------

extern "C" {
void setup_IO_APIC_irq(int apic_id, int pin, unsigned int irq, irq_desc *desc, int trigger, int polarity)
{
	// A legacy irq whose bit is clear in io_apic_irqs stays with the 8259. After setup_IO_APIC
	// that is the case for irq 2.
	if (legacy_irq(irq) && !irq_on_ioapic(irq))
		return;
	irq_cfg *cfg = (irq_cfg *)desc->chip_data;
	if (assign_irq_vector(irq, cfg, apic->target_cpus()))
		return;
	// The destination is built from CPUs that are both in the irq's domain and allowed as targets,
	// because the vector is only set up on the CPUs of the domain.
	unsigned int dest = apic->cpu_mask_to_apicid_and(&cfg->domain, apic->target_cpus());

	apic_printk(APIC_VERBOSE, KERN_DEBUG "IOAPIC[%d]: Set routing entry (%d-%d -> 0x%x -> IRQ %d Mode:%i Active:%i)\n",
		    apic_id, mp_ioapics[apic_id].apicid, pin, cfg->vector, irq, trigger, polarity);

	IO_APIC_route_entry entry;
	memset(&entry, 0, sizeof(entry));
	entry.delivery_mode = apic->irq_delivery_mode;
	entry.dest_mode = apic->irq_dest_mode;
	entry.dest = dest;
	entry.mask = 0;
	// A trigger of -1 means the caller does not know the mode, and the MP table is searched for
	// it. An explicit 0 or 1 is used as given.
	int level = trigger == 1 || (trigger == -1 && IO_APIC_irq_trigger(irq));
	entry.trigger = level;
	entry.polarity = polarity;
	entry.vector = cfg->vector;
	// A level pin stays masked until the chip's startup unmasks it.
	if (level)
		entry.mask = 1;

	// An edge entry goes live as soon as it is written. The handler must be in place and the 8259
	// line masked by then, or the interrupt could arrive with no flow handler or by both paths.
	ioapic_register_intr(irq, desc, level);
	if (legacy_irq(irq))
		disable_8259A_irq(irq);
	ioapic_write_entry(apic_id, pin, entry);
}
}

namespace {

void setup_IO_APIC_irqs(void)
{
	int notcon = 0;
	apic_printk(APIC_VERBOSE, KERN_DEBUG "init IO_APIC IRQs\n");
	for (int apic_id = 0; apic_id < nr_ioapics; apic_id++) {
		for (int pin = 0; pin < nr_ioapic_registers[apic_id]; pin++) {
			int idx = find_irq_entry(apic_id, pin, mp_INT);
			if (idx == -1) {
				// notcon only joins runs of unconnected pins into one log line; it has no effect
				// on the routing.
				if (!notcon) {
					notcon = 1;
					apic_printk(APIC_VERBOSE, KERN_DEBUG " %d-%d", mp_ioapics[apic_id].apicid, pin);
				} else {
					apic_printk(APIC_VERBOSE, " %d-%d", mp_ioapics[apic_id].apicid, pin);
				}
				continue;
			}
			if (notcon) {
				apic_printk(APIC_VERBOSE, " (apicid-pin) not connected\n");
				notcon = 0;
			}
			int irq = pin_2_irq(idx, apic_id, pin);
			// Past the first IO-APIC, only irqs up to 16 are programmed in this loop.
			if (apic_id != 0 && irq > 16)
				continue;
			if (apic->multi_timer_check && apic->multi_timer_check(apic_id, irq))
				continue;
			irq_desc *desc = irq_to_desc_alloc_node(irq, 0);
			if (!desc) {
				printk(KERN_INFO "can not get irq_desc for %d\n", irq);
				continue;
			}
			// Several pins may translate to the same irq, and each is added to its list. The pin
			// goes in before the entry is written, so that masking the irq reaches it from the
			// start.
			add_pin_to_irq_node((irq_cfg *)desc->chip_data, 0, apic_id, pin);
			setup_IO_APIC_irq(apic_id, pin, irq, desc, irq_trigger(idx), irq_polarity(idx));
		}
	}
	if (notcon)
		apic_printk(APIC_VERBOSE, " (apicid-pin) not connected\n");
}

void init_IO_APIC_traps(void)
{
	for (int irq = 0; irq < nr_irqs; irq++) {
		irq_desc *desc = irq_to_desc(irq);
		if (!desc || !irq_on_ioapic(irq))
			continue;
		irq_cfg *cfg = (irq_cfg *)desc->chip_data;
		// Vector 0 means that none was assigned; irqs that setup_IO_APIC_irqs routed are left
		// alone.
		if (!cfg || cfg->vector)
			continue;
		// No vector: a legacy irq goes back to the 8259, anything else is ignored.
		if (legacy_irq(irq))
			make_8259A_irq(irq);
		else
			desc->chip = &no_irq_chip;
	}
}

// Longest wait for the check's ticks: a second of channel 0's reloads.
constexpr int timer_check_max_reloads = HZ;
// A channel 0 whose count stays put for this many reads in a row is not counting at all.
constexpr unsigned long pit_stuck_reads = 1000000;

// The timer works once more than 4 ticks arrived (10 are due in 40 ms).
bool ticked_enough(unsigned long t1) { return (long)(jiffies - t1) > 4; }

// Waits for the check's ticks, counting time in channel 0's own reloads rather than by the
// delay loop: calibrated while a busy host starved the processor, the loop can be many times
// too short, and a stall between two reads only lengthens this wait. It lasts up to a second
// of the timer's time instead of 40 ms: an emulator on a busy host delivers ticks late and
// merges some, where a dead wiring delivers none at all.
void wait_timer_check(unsigned long t1)
{
	// Channel 0 can only measure time while it is the periodic tick source. With any other clock
	// event device, a fixed delay has to do.
	if (global_clock_event != &pit_ce || pit_ce.mode != CLOCK_EVT_MODE_PERIODIC) {
		mdelay(40);
		return;
	}
	unsigned int last = pit_ch0_count();
	unsigned long unchanged = 0;
	// The wait ends early once enough ticks have come. Otherwise it ends after HZ reloads or when
	// the counter appears stopped, so a dead timer cannot hang the boot.
	for (int reloads = 0; reloads < timer_check_max_reloads && !ticked_enough(t1);) {
		unsigned int count = pit_ch0_count();
		if (count == last) {
			if (++unchanged > pit_stuck_reads)
				return;
		} else {
			unchanged = 0;
			// The counter runs downwards, so a reading above the previous one means that it
			// reloaded in between.
			if (count > last)
				reloads++;
		}
		last = count;
	}
}

}  // namespace

extern "C" {
// Writes an unmasked, edge-triggered, active-high entry for irq 0. It does not touch the pin list,
// so check_timer updates that first.
void setup_timer_IRQ0_pin(unsigned int apic_id, unsigned int pin, int vector)
{
	IO_APIC_route_entry entry;
	memset(&entry, 0, sizeof(entry));
	entry.dest_mode = apic->irq_dest_mode;
	entry.mask = 0;
	entry.dest = apic->cpu_mask_to_apicid(apic->target_cpus());
	entry.delivery_mode = apic->irq_delivery_mode;
	entry.polarity = 0;
	entry.trigger = 0;
	entry.vector = vector;
	set_irq_chip_and_handler_name(0, &ioapic_chip, handle_edge_irq, "edge");
	ioapic_write_entry(apic_id, pin, entry);
}

int timer_irq_works(void)
{
	if (no_timer_check)
		return 1;
	unsigned long t1 = jiffies;
	unsigned long flags;
	// Ticks can only arrive with interrupts enabled, but check_timer calls this with them off.
	// They are opened for the wait, and the caller's state is put back before the result is
	// judged.
	local_save_flags(flags);
	local_irq_enable();
	wait_timer_check(t1);
	local_irq_restore(flags);
	return ticked_enough(t1);
}

static void setup_nmi(void)
{
	apic_printk(APIC_VERBOSE, KERN_INFO "activating NMI Watchdog ...");
	enable_NMI_through_LVT0();
	apic_printk(APIC_VERBOSE, " done.\n");
}

// Some chipsets need an interrupt through the ExtINT pin before the 8259's output passes it:
// the RTC's periodic interrupt is routed there for a moment.
static void unlock_ExtINT_logic(void)
{
	// The RTC is ISA irq 8. Without both its IO-APIC and its pin there is nothing to borrow, and
	// the function gives up with a warning.
	int apic_id = find_isa_irq_apic(8, mp_INT);
	int pin = find_isa_irq_pin(8, mp_INT);
	if (apic_id == -1 || pin == -1) {
		WARN_ONCE(1, "unlock_ExtINT_logic: no RTC pin\n");
		return;
	}
	// The RTC pin's own entry is kept here and written back at the end, so the detour leaves its
	// routing unchanged.
	IO_APIC_route_entry entry0 = ioapic_read_entry(apic_id, pin);
	clear_IO_APIC_pin(apic_id, pin);

	IO_APIC_route_entry entry1;
	memset(&entry1, 0, sizeof(entry1));
	entry1.dest_mode = 0;
	entry1.mask = 0;
	entry1.dest = hard_smp_processor_id();
	entry1.delivery_mode = dest_ExtINT;
	entry1.polarity = entry0.polarity;
	entry1.trigger = 0;
	// With ExtINT delivery the 8259 supplies the vector, so the field in the entry is not used.
	entry1.vector = 0;
	ioapic_write_entry(apic_id, pin, entry1);

	unsigned char save_control = rtc_cmos_read(0x0b);
	unsigned char save_freq_select = rtc_cmos_read(0x0a);
	rtc_cmos_write((save_freq_select & ~0x0f) | 0x6, 0x0a);
	rtc_cmos_write(save_control | 0x40, 0x0b);
	// Waits at most about a second, 100 rounds of 10 ms. Each round that sees the periodic flag
	// takes 10 more off the count: 100, 89, 78 and so on, so a working RTC ends the wait after 10
	// rounds, about 100 ms.
	int i = 100;
	while (i-- > 0) {
		mdelay(10);
		if ((rtc_cmos_read(0x0c) & 0x40) == 0x40)
			i -= 10;
	}
	// The periodic interrupt is switched off before the old rate returns, and only then does the
	// pin get its original entry back.
	rtc_cmos_write(save_control, 0x0b);
	rtc_cmos_write(save_freq_select, 0x0a);
	clear_IO_APIC_pin(apic_id, pin);
	ioapic_write_entry(apic_id, pin, entry0);
}

// The timer on irq 0: through the IO-APIC pin the table names, through the 8259's pin, as a
// virtual wire through LVT0, and last as ExtINT.
static void check_timer(void)
{
	irq_desc *desc = irq_to_desc(0);
	irq_cfg *cfg = (irq_cfg *)desc->chip_data;
	int no_pin1 = 0;
	unsigned long flags;

	local_irq_save(flags);
	disable_8259A_irq(0);
	assign_irq_vector(0, cfg, apic->target_cpus());

	// LVT0 stays masked during the IO-APIC attempts, so a tick they count cannot have come through
	// the local APIC's own 8259 line.
	apic_write(APIC_LVT0, APIC_LVT_MASKED | APIC_DM_EXTINT);
	init_8259A(1);
	unsigned int ver = GET_APIC_VERSION(apic_read(APIC_LVR));
	timer_ack = (nmi_watchdog == NMI_IO_APIC && !APIC_INTEGRATED(ver));

	int pin1 = find_isa_irq_pin(0, mp_INT);
	int apic1 = find_isa_irq_apic(0, mp_INT);
	int pin2 = ioapic_i8259.pin;
	int apic2 = ioapic_i8259.apic;

	printk(KERN_INFO "..TIMER: vector=0x%02X apic1=%d pin1=%d apic2=%d pin2=%d\n", cfg->vector, apic1, pin1,
	       apic2, pin2);

	// If only one of the two pins is known, it serves for both attempts. If neither is, the
	// IO-APIC part is skipped and the virtual wire comes next.
	if (pin1 == -1) {
		pin1 = pin2;
		apic1 = apic2;
		no_pin1 = 1;
	} else if (pin2 == -1) {
		pin2 = pin1;
		apic2 = apic1;
	}

	if (pin1 != -1) {
		if (no_pin1) {
			// The table named no timer pin, so setup_IO_APIC_irqs did not program this one; it
			// must be listed and set up here.
			add_pin_to_irq_node(cfg, 0, apic1, pin1);
			setup_timer_IRQ0_pin(apic1, pin1, cfg->vector);
		} else {
			int idx = find_irq_entry(apic1, pin1, mp_INT);
			// setup_IO_APIC_irq leaves level pins masked, and nothing has started irq 0 yet. An
			// edge pin is already live.
			if (idx != -1 && irq_trigger(idx))
				unmask_IO_APIC_irq_desc(desc);
		}
		if (timer_irq_works()) {
			if (nmi_watchdog == NMI_IO_APIC) {
				setup_nmi();
				enable_8259A_irq(0);
			}
			if (disable_timer_pin_1 > 0)
				clear_IO_APIC_pin(0, pin1);
			goto out;
		}
		local_irq_disable();
		clear_IO_APIC_pin(apic1, pin1);
		if (!no_pin1)
			printk(KERN_ERR "..MP-BIOS bug: 8254 timer not connected to IO-APIC\n");
		printk(KERN_INFO "...trying to set up timer (IRQ0) through the 8259A ...\n");
		printk(KERN_INFO "..... (found apic %d pin %d) ...\n", apic2, pin2);
		// The pin list has to follow the new wiring, or masking irq 0 would still act on the pin
		// just cleared.
		replace_pin_at_irq_node(cfg, 0, apic1, pin1, apic2, pin2);
		setup_timer_IRQ0_pin(apic2, pin2, cfg->vector);
		enable_8259A_irq(0);
		if (timer_irq_works()) {
			printk(KERN_INFO "....... works.\n");
			timer_through_8259 = 1;
			if (nmi_watchdog == NMI_IO_APIC) {
				disable_8259A_irq(0);
				setup_nmi();
				enable_8259A_irq(0);
			}
			goto out;
		}
		local_irq_disable();
		disable_8259A_irq(0);
		clear_IO_APIC_pin(apic2, pin2);
		printk(KERN_INFO "....... failed.\n");
	}

	// The NMI watchdog in this mode is driven by the timer through the IO-APIC, so it cannot
	// outlive the failure of both pins.
	if (nmi_watchdog == NMI_IO_APIC) {
		printk(KERN_WARNING "timer doesn't work through the IO-APIC - disabling NMI Watchdog!\n");
		nmi_watchdog = NMI_NONE;
	}
	timer_ack = 0;

	printk(KERN_INFO "...trying to set up timer as Virtual Wire IRQ...\n");
	// Ticks now come through LVT0 with the vector of irq 0, so the irq needs the chip that masks
	// LVT0 instead of the one that walks IO-APIC pins.
	lapic_register_intr(0, desc);
	apic_write(APIC_LVT0, APIC_DM_FIXED | cfg->vector);
	enable_8259A_irq(0);
	if (timer_irq_works()) {
		printk(KERN_INFO "..... works.\n");
		goto out;
	}
	local_irq_disable();
	disable_8259A_irq(0);
	apic_write(APIC_LVT0, APIC_LVT_MASKED | APIC_DM_FIXED | cfg->vector);
	printk(KERN_INFO "..... failed.\n");

	printk(KERN_INFO "...trying to set up timer as ExtINT IRQ...\n");
	// In the last attempt irq 0 goes back to the 8259 as an ordinary legacy interrupt, and LVT0
	// merely passes the 8259's output to the CPU.
	init_8259A(0);
	make_8259A_irq(0);
	apic_write(APIC_LVT0, APIC_DM_EXTINT);
	unlock_ExtINT_logic();
	if (timer_irq_works()) {
		printk(KERN_INFO "..... works.\n");
		goto out;
	}
	local_irq_disable();
	printk(KERN_INFO "..... failed :(.\n");
	panic("IO-APIC + timer doesn't work!  Boot with apic=debug and send a report.  Then try booting "
	      "with the 'noapic' option.\n");
out:
	local_irq_restore(flags);
}

void setup_IO_APIC(void)
{
	// Irq 2 is the cascade between the two 8259s and carries no device, so its bit is cleared.
	// Without legacy irqs there is no cascade and all bits are set.
	io_apic_irqs = nr_legacy_irqs ? ~(1UL << 2) : ~0UL;
	apic_printk(APIC_VERBOSE, "ENABLING IO-APIC IRQs\n");
	// The order matters: find_irq_entry matches table entries by IO-APIC ID, so the IDs must be
	// final before the pins are routed. The traps come after routing, since they pick out the irqs
	// left without a vector.
	x86_init.mpparse.setup_ioapic_ids();
	sync_Arb_IDs();
	setup_IO_APIC_irqs();
	init_IO_APIC_traps();
	if (nr_legacy_irqs)
		check_timer();
}

void enable_IO_APIC(void)
{
	ioapic_i8259.pin = -1;
	ioapic_i8259.apic = -1;
	for (int apic_id = 0; apic_id < nr_ioapics; apic_id++)
		nr_ioapic_registers[apic_id] = io_apic_pin_count(apic_id);
	if (!nr_legacy_irqs)
		return;

	// Looks for the pin the firmware left unmasked in ExtINT mode, and stops at the first one.
	for (int apic_id = 0; apic_id < nr_ioapics && ioapic_i8259.pin == -1; apic_id++) {
		for (int pin = 0; pin < nr_ioapic_registers[apic_id]; pin++) {
			IO_APIC_route_entry entry = ioapic_read_entry(apic_id, pin);
			if (entry.mask == 0 && entry.delivery_mode == dest_ExtINT) {
				ioapic_i8259.apic = apic_id;
				ioapic_i8259.pin = pin;
				break;
			}
		}
	}
	int i8259_pin = find_isa_irq_pin(0, mp_ExtINT);
	int i8259_apic = find_isa_irq_apic(0, mp_ExtINT);
	// The MP table only fills in when the hardware shows no ExtINT pin. If both name one and they
	// differ, the hardware's answer is kept and a warning is logged.
	if (ioapic_i8259.pin == -1 && i8259_pin >= 0) {
		printk(KERN_WARNING "ExtINT not setup in hardware but reported by MP table\n");
		ioapic_i8259.pin = i8259_pin;
		ioapic_i8259.apic = i8259_apic;
	}
	if (ioapic_i8259.pin != -1 && i8259_pin >= 0 &&
	    (ioapic_i8259.pin != i8259_pin || ioapic_i8259.apic != i8259_apic))
		printk(KERN_WARNING "ExtINT in hardware and MP table differ\n");
	// Clearing has to wait until the scan is done, because it erases the ExtINT entry the scan
	// looks for.
	clear_IO_APIC();
}

void disable_IO_APIC(void)
{
	clear_IO_APIC();
	if (!nr_legacy_irqs)
		return;
	// Puts the remembered pin back into ExtINT mode, aimed at the CPU running this code, so that
	// 8259 interrupts arrive again after the restart. It comes after clear_IO_APIC, which would
	// wipe the entry.
	if (ioapic_i8259.pin != -1) {
		IO_APIC_route_entry entry;
		memset(&entry, 0, sizeof(entry));
		entry.mask = 0;
		entry.trigger = 0;
		entry.irr = 0;
		entry.polarity = 0;
		entry.delivery_status = 0;
		entry.dest_mode = 0;
		entry.delivery_mode = dest_ExtINT;
		entry.vector = 0;
		entry.dest = read_apic_id();
		ioapic_write_entry(ioapic_i8259.apic, ioapic_i8259.pin, entry);
	}
	if (cpu_has_apic || (smp_found_config && !disable_apic))
		disconnect_bsp_APIC(ioapic_i8259.pin != -1);
}

// ---- Mapping and registration ----------------------------------------------------------------

resource *ioapic_resources;

void ioapic_insert_resources(void)
{
	if (!ioapic_resources) {
		if (nr_ioapics > 0)
			printk(KERN_ERR "IO APIC resources couldn't be allocated.\n");
		return;
	}
	for (int i = 0; i < nr_ioapics; i++)
		(void)insert_resource(&iomem_resource, &ioapic_resources[i]);
}

void probe_nr_irqs_gsi(void)
{
	// ACPI numbers the lines of its IO-APICs itself, possibly with gaps.
	int nr = acpi_probe_gsi();
	// When ACPI reports no more lines than are already allowed for, the pins of the registered
	// IO-APICs are added up. Two chips with 24 pins each give 48. The limit is only ever raised
	// here.
	if (nr <= nr_irqs_gsi) {
		nr = 0;
		for (int i = 0; i < nr_ioapics; i++)
			nr += io_apic_pin_count(i);
	}
	if (nr > nr_irqs_gsi)
		nr_irqs_gsi = nr;
	printk(KERN_DEBUG "nr_irqs_gsi: %d\n", nr_irqs_gsi);
}

int io_apic_get_unique_id(int ioapic, int apic_id)
{
	// The map lives across calls: it starts with the IDs in use by CPUs, and each ID handed out is
	// added, so a later IO-APIC cannot be given the same one.
	static physid_mask_t apic_id_map;
	static bool apic_id_map_built;
	if (!apic_id_map_built) {
		apic->ioapic_phys_id_map(&phys_cpu_present_map, &apic_id_map);
		apic_id_map_built = true;
	}
	int broadcast = get_physical_broadcast();
	unsigned long flags;
	spin_lock_irqsave(&ioapic_lock, flags);
	unsigned int reg_00 = io_apic_read(ioapic, IO_APIC_ID);
	spin_unlock_irqrestore(&ioapic_lock, flags);
	int reg_id = (reg_00 >> 24) & 0xff;

	// An ID outside 0 to broadcast - 1 cannot address the chip, so the one already in its register
	// is tried instead. That one still has to pass the check for duplicates below.
	if (apic_id < 0 || apic_id >= broadcast) {
		printk(KERN_WARNING "IOAPIC[%d]: Invalid apic_id %d, trying %d\n", ioapic, apic_id, reg_id);
		apic_id = reg_id;
	}
	if (apic_id >= MAX_APICS || apic->check_apicid_used(&apic_id_map, apic_id)) {
		int i;
		for (i = 0; i < broadcast; i++)
			if (!apic->check_apicid_used(&apic_id_map, i))
				break;
		if (i == broadcast)
			panic("Max apic_id exceeded!\n");
		printk(KERN_WARNING "IOAPIC[%d]: apic_id %d already used, trying %d\n", ioapic, apic_id, i);
		apic_id = i;
	}
	physid_set(apic_id, &apic_id_map);

	if (reg_id != apic_id) {
		// The ID sits in the top byte, and the lower 24 bits are kept. The register is read back
		// because the chip may not take the new value; the caller then gets -1.
		reg_00 = (reg_00 & 0x00ffffff) | ((unsigned int)apic_id << 24);
		spin_lock_irqsave(&ioapic_lock, flags);
		io_apic_write(ioapic, IO_APIC_ID, reg_00);
		reg_00 = io_apic_read(ioapic, IO_APIC_ID);
		spin_unlock_irqrestore(&ioapic_lock, flags);
		if ((int)((reg_00 >> 24) & 0xff) != apic_id) {
			printk("IOAPIC[%d]: Unable to change apic_id!\n", ioapic);
			return -1;
		}
	}
	apic_printk(APIC_VERBOSE, KERN_INFO "IOAPIC[%d]: Assigned apic_id %d\n", ioapic, apic_id);
	return apic_id;
}

// Only old local APICs share their ID space with the IO-APICs: elsewhere the table's ID stands.
int io_apic_unique_id(int ioapic, int apic_id)
{
	if (boot_cpu_data.x86_vendor == X86_VENDOR_INTEL && boot_cpu_physical_apicid < MAX_APICS &&
	    !APIC_XAPIC(apic_version[boot_cpu_physical_apicid]))
		return io_apic_get_unique_id(ioapic, apic_id);
	return apic_id;
}

void setup_ioapic_ids_from_mpc(void)
{
	if (acpi_ioapic)
		return;
	if (boot_cpu_data.x86_vendor != X86_VENDOR_INTEL || boot_cpu_physical_apicid >= MAX_APICS ||
	    APIC_XAPIC(apic_version[boot_cpu_physical_apicid]))
		return;
	physid_mask_t phys_id_present_map;
	apic->ioapic_phys_id_map(&phys_cpu_present_map, &phys_id_present_map);
	int broadcast = get_physical_broadcast();

	for (int apic_id = 0; apic_id < nr_ioapics; apic_id++) {
		unsigned long flags;
		spin_lock_irqsave(&ioapic_lock, flags);
		unsigned int reg_00 = io_apic_read(apic_id, IO_APIC_ID);
		spin_unlock_irqrestore(&ioapic_lock, flags);

		// The table's interrupt entries refer to this ID. It is remembered so that they can be
		// switched over if the IO-APIC ends up with another; otherwise find_irq_entry would no
		// longer match them.
		int old_id = mp_ioapics[apic_id].apicid;
		if (mp_ioapics[apic_id].apicid >= broadcast) {
			printk(KERN_ERR "BIOS bug, IO-APIC#%d ID is %d in the MPC table!...\n", apic_id,
			       mp_ioapics[apic_id].apicid);
			printk(KERN_ERR "... fixing up to %d. (tell your hw vendor)\n", (reg_00 >> 24) & 0xff);
			mp_ioapics[apic_id].apicid = (reg_00 >> 24) & 0xff;
		}
		// An ID taken by a CPU or by an earlier IO-APIC is replaced with the lowest free one, and
		// whichever ID is kept is marked as used for the rounds that follow.
		if (apic->check_apicid_used(&phys_id_present_map, mp_ioapics[apic_id].apicid)) {
			printk(KERN_ERR "BIOS bug, IO-APIC#%d ID %d is already used!...\n", apic_id,
			       mp_ioapics[apic_id].apicid);
			int i;
			for (i = 0; i < broadcast; i++)
				if (!physid_isset(i, &phys_id_present_map))
					break;
			if (i >= broadcast)
				panic("Max APIC ID exceeded!\n");
			printk(KERN_ERR "... fixing up to %d. (tell your hw vendor)\n", i);
			physid_set(i, &phys_id_present_map);
			mp_ioapics[apic_id].apicid = i;
		} else {
			apic_printk(APIC_VERBOSE, "Setting %d in the phys_id_present_map\n", mp_ioapics[apic_id].apicid);
			physid_set(mp_ioapics[apic_id].apicid, &phys_id_present_map);
		}
		if (old_id != mp_ioapics[apic_id].apicid)
			for (int i = 0; i < mp_irq_entries; i++)
				if (mp_irqs[i].dstapic == old_id)
					mp_irqs[i].dstapic = mp_ioapics[apic_id].apicid;

		apic_printk(APIC_VERBOSE, KERN_INFO "...changing IO-APIC physical APIC ID to %d ...",
			    mp_ioapics[apic_id].apicid);
		reg_00 = (reg_00 & 0x00ffffff) | ((unsigned int)mp_ioapics[apic_id].apicid << 24);
		spin_lock_irqsave(&ioapic_lock, flags);
		io_apic_write(apic_id, IO_APIC_ID, reg_00);
		reg_00 = io_apic_read(apic_id, IO_APIC_ID);
		spin_unlock_irqrestore(&ioapic_lock, flags);
		if (((reg_00 >> 24) & 0xff) != mp_ioapics[apic_id].apicid)
			printk("could not set ID!\n");
		else
			apic_printk(APIC_VERBOSE, " ok.\n");
	}
}

int ioapic_pirq_setup(char *str)
{
	int ints[9];
	get_options(str, ARRAY_SIZE(ints), ints);
	// get_options stores the number of values parsed in ints[0] and the values after it. The clamp
	// keeps the copy loop within the eight entries.
	int n = ints[0] < 8 ? ints[0] : 8;
	if (n < 0)
		n = 0;
	for (int i = 0; i < 8; i++)
		pirq_entries[i] = -1;
	apic_printk(APIC_VERBOSE, KERN_INFO "PIRQ redirection, working around broken MP-BIOS.\n");
	for (int i = 0; i < n; i++) {
		apic_printk(APIC_VERBOSE, KERN_DEBUG "... PIRQ%d -> IRQ %d\n", i, ints[i + 1]);
		// The list fills the table from the top: pirq=10,11 puts 10 in entry 7 and 11 in entry 6,
		// so pin 23 gets irq 10 and pin 22 gets irq 11.
		pirq_entries[8 - i - 1] = ints[i + 1];
	}
	return 1;
}

int notimercheck(char *s)
{
	no_timer_check = 1;
	return 1;
}

int disable_timer_pin_setup(char *arg)
{
	disable_timer_pin_1 = 1;
	return 0;
}
}

__setup("pirq=", ioapic_pirq_setup);
// The two registration kinds read the return value differently: a __setup handler returns 1 to say
// that it took the option, an early_param handler returns 0 for success.
__setup("no_timer_check", notimercheck);
early_param("disable_timer_pin_1", disable_timer_pin_setup);

// ---- Power management ------------------------------------------------------------------------

extern "C" {
int ioapic_suspend(sys_device *dev, pm_message)
{
	auto *data = container_of(dev, sysfs_ioapic_data, dev);
	int apic = dev->id;
	// The device id doubles as the IO-APIC index, so it is checked before it reaches a register
	// window or mp_ioapics.
	if (apic < 0 || apic >= nr_ioapics)
		return -EINVAL;
	// The entries are saved as they stand, mask bits included, so resume brings back masked pins
	// as masked.
	for (int pin = 0; pin < data->nr_entries; pin++)
		data->entry[pin] = ioapic_read_entry(apic, pin);
	return 0;
}

int ioapic_resume(sys_device *dev)
{
	auto *data = container_of(dev, sysfs_ioapic_data, dev);
	int apic = dev->id;
	if (apic < 0 || apic >= nr_ioapics)
		return -EINVAL;
	unsigned long flags;
	// The lock is held over the ID and all entries. That is why the loop uses
	// __ioapic_write_entry: ioapic_write_entry would take the same lock again and deadlock.
	spin_lock_irqsave(&ioapic_lock, flags);
	unsigned int reg_00 = io_apic_read(apic, IO_APIC_ID);
	unsigned int id = mp_ioapics[apic].apicid;
	// Firmware may have renumbered the IO-APIC while the machine slept.
	if (((reg_00 >> 24) & 0xff) != id)
		io_apic_write(apic, IO_APIC_ID, (reg_00 & 0x00ffffff) | (id << 24));
	for (int pin = 0; pin < data->nr_entries; pin++)
		__ioapic_write_entry(apic, pin, data->entry[pin]);
	spin_unlock_irqrestore(&ioapic_lock, flags);
	return 0;
}
}
