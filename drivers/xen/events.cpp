// Event channels as interrupts: each bound port has an interrupt number with a Xen chip, ports
// are routed to one CPU each, and the upcall dispatches the pending, unmasked, routed ports.
#include <asm/desc.h>
#include <asm/hw_irq.h>
#include <asm/irq.h>
#include <asm/irq_vectors.h>
#include <asm/irq_regs.h>
#include <asm/processor-flags.h>
#include <asm/ptrace.h>
#include <asm/xen/hypercall.h>
#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/cpumask.h>
#include <quorv/export.h>
#include <quorv/hardirq.h>
#include <quorv/irq.h>
#include <quorv/kernel.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/xen/events.h>
#include <quorv/xen/xen.h>

// Turns Xen event channels into ordinary interrupts. Binding a port finds a free interrupt number,
// gives it a chip and records the pair in evtchn_to_irq and irq_info_table; bind_evtchn_to_cpu
// then keeps the per-CPU routing masks in step. An upcall walks from the vcpu's selector word to
// the pending words and hands each port's interrupt to handle_irq, whose chip calls come back here
// to mask, acknowledge and unmask. xen_init_IRQ has to run before the first binding, and
// xen_irq_resume rebuilds the ports while keeping interrupt numbers.
#define EVTCHN_WORDS (NR_EVENT_CHANNELS / BITS_PER_LONG)

extern "C" {
// The reverse of irq_info_table's evtchn field. Unbound ports hold -1, because 0 is a usable
// interrupt number.
int evtchn_to_irq[NR_EVENT_CHANNELS];
int xen_have_vector_callback;
EXPORT_SYMBOL(xen_have_vector_callback);
unsigned long xen_unbound_events;
DEFINE_PER_CPU(int[NR_VIRQS], virq_to_irq);
DEFINE_PER_CPU(int[XEN_NR_IPIS], ipi_to_irq);
// Upcalls entered on this CPU since the outermost one last reset it; above one, the outermost has
// to scan again.
DEFINE_PER_CPU(unsigned int, xed_nesting_count);
}

namespace {

// Serialises binding and unbinding, so that finding a free number and claiming it are one step.
// Dispatch reads the tables without it.
DEFINE_SPINLOCK(irq_mapping_update_lock);
// The cpu field must name the CPU whose routing mask holds the port, since bind_evtchn_to_cpu
// clears the old bit through it.
struct irq_info irq_info_table[NR_IRQS];
// Ports routed to each CPU.
unsigned long cpu_evtchn_mask[NR_CPUS][EVTCHN_WORDS];

// Port 0 stands for no port. A negative number cast to unsigned lands beyond the table and also
// gives 0, so callers need only check valid_evtchn.
unsigned int evtchn_from_irq(unsigned int irq) { return irq < NR_IRQS ? irq_info_table[irq].evtchn : 0; }
bool valid_evtchn(unsigned int port) { return port != 0 && port < NR_EVENT_CHANNELS; }

unsigned int cpu_from_evtchn(unsigned int port)
{
	int irq = evtchn_to_irq[port];
	// Unbound ports count as CPU 0's, matching the masks set up by init_evtchn_cpu_bindings.
	return irq < 0 ? 0 : irq_info_table[irq].cpu;
}

unsigned long active_evtchns(unsigned int cpu, shared_info *s, unsigned int word)
{
	// The routing mask keeps a CPU from serving ports that belong to another, as the pending and
	// mask words are shared by the whole domain.
	return s->evtchn_pending[word] & cpu_evtchn_mask[cpu][word] & ~s->evtchn_mask[word];
}

void clear_evtchn(unsigned int port) { clear_bit(port, HYPERVISOR_shared_info->evtchn_pending); }
void set_evtchn(unsigned int port) { set_bit(port, HYPERVISOR_shared_info->evtchn_pending); }
bool test_evtchn(unsigned int port) { return test_bit(port, HYPERVISOR_shared_info->evtchn_pending); }

// Changes only the kernel's records; telling Xen is up to the caller. The port must already be in
// evtchn_to_irq.
void bind_evtchn_to_cpu(unsigned int port, unsigned int cpu)
{
	int irq = evtchn_to_irq[port];
	BUG_ON(irq == -1);
	cpumask_copy(&irq_to_desc(irq)->affinity, cpumask_of(cpu));
	// The old CPU is read from the record, so this has to come before the record is overwritten.
	__clear_bit(port, cpu_evtchn_mask[irq_info_table[irq].cpu]);
	__set_bit(port, cpu_evtchn_mask[cpu]);
	irq_info_table[irq].cpu = (u16)cpu;
}

// Gives every port to CPU 0, the CPU a new irq_info entry names, so the first move away from it
// clears the right bit.
void init_evtchn_cpu_bindings(void)
{
	for (unsigned int i = 0; i < (unsigned int)nr_irqs; i++)
		cpumask_copy(&irq_to_desc(i)->affinity, cpumask_of(0));
	memset(cpu_evtchn_mask, 0, sizeof(cpu_evtchn_mask));
	memset(cpu_evtchn_mask[0], 0xff, sizeof(cpu_evtchn_mask[0]));
}

void mask_all_evtchns(void)
{
	for (unsigned int i = 0; i < NR_EVENT_CHANNELS; i++)
		mask_evtchn((int)i);
}

// Callers hold irq_mapping_update_lock and fill in irq_info_table before dropping it; until then
// the number still looks free to the next search.
int find_unbound_irq(void)
{
	int irq;
	for (irq = 0; irq < nr_irqs; irq++) {
		struct irq_desc *desc = irq_to_desc((unsigned int)irq);
		// Takes a number with no descriptor or no chip, or one with the dynamic chip whose record
		// is unbound. Numbers owned by other chips are passed over.
		if (!desc || desc->chip == &no_irq_chip)
			break;
		if (desc->chip == &xen_dynamic_chip && irq_info_table[irq].type == IRQT_UNBOUND)
			break;
	}
	if (irq == nr_irqs)
		panic("No available IRQ to bind to: increase nr_irqs!\n");
	if (WARN_ON(!irq_to_desc_alloc_node((unsigned int)irq, 0)))
		return -1;
	dynamic_irq_init_keep_chip_data((unsigned int)irq);
	return irq;
}

void disable_dynirq(unsigned int irq)
{
	unsigned int port = evtchn_from_irq(irq);
	if (valid_evtchn(port))
		mask_evtchn((int)port);
}

void enable_dynirq(unsigned int irq)
{
	unsigned int port = evtchn_from_irq(irq);
	if (valid_evtchn(port))
		unmask_evtchn((int)port);
}

// Clearing the pending bit before the handler runs lets an event arriving meanwhile set it again.
// Were it left set, demux_word would find the same port over and over.
void ack_dynirq(unsigned int irq)
{
	unsigned int port = evtchn_from_irq(irq);
	move_masked_irq((int)irq);
	if (valid_evtchn(port))
		clear_evtchn(port);
}

// Masks the port, marks it pending and lets the unmask raise the event. A port that was masked
// already stays so, and the event waits for whoever unmasks it.
int retrigger_dynirq(unsigned int irq)
{
	unsigned int port = evtchn_from_irq(irq);
	if (!valid_evtchn(port))
		return 0;
	shared_info *s = HYPERVISOR_shared_info;
	int masked = test_and_set_bit(port, s->evtchn_mask);
	set_bit(port, s->evtchn_pending);
	if (!masked)
		unmask_evtchn((int)port);
	return 1;
}

int rebind_irq_to_cpu(unsigned int irq, unsigned int tcpu)
{
	unsigned int port = evtchn_from_irq(irq);
	if (!valid_evtchn(port))
		return -1;
	// Without the vector callback an HVM domain gets its events through one PCI interrupt, so
	// ports cannot be spread over CPUs.
	if (xen_hvm_domain() && !xen_have_vector_callback)
		return -1;
	evtchn_bind_vcpu bind = {port, tcpu};
	// If Xen refuses, the routing mask stays as it was and still agrees with where Xen delivers.
	// The result is 0 in both cases.
	if (HYPERVISOR_event_channel_op(EVTCHNOP_bind_vcpu, &bind) >= 0)
		bind_evtchn_to_cpu(port, tcpu);
	return 0;
}

int set_affinity_irq(unsigned int irq, const cpumask *dest)
{
	return rebind_irq_to_cpu(irq, cpumask_first(dest));
}

int bind_virq_to_irq(unsigned int virq, unsigned int cpu)
{
	spin_guard g(&irq_mapping_update_lock);
	// One interrupt per VIRQ and CPU: a second bind returns the number already there.
	int irq = per_cpu(virq_to_irq, cpu)[virq];
	if (irq != -1)
		return irq;
	evtchn_bind_virq bind = {virq, cpu, 0};
	if (HYPERVISOR_event_channel_op(EVTCHNOP_bind_virq, &bind) != 0)
		BUG();
	irq = find_unbound_irq();
	if (irq < 0)
		return irq;
	set_irq_chip_and_handler_name((unsigned int)irq, &xen_percpu_chip, handle_percpu_irq, "virq");
	evtchn_to_irq[bind.port] = irq;
	// Recorded under CPU 0 first, because that is whose mask holds a fresh port;
	// bind_evtchn_to_cpu then moves it to the real CPU.
	irq_info_table[irq] = {IRQT_VIRQ, (u16)bind.port, 0, {}};
	irq_info_table[irq].u.virq = (u16)virq;
	per_cpu(virq_to_irq, cpu)[virq] = irq;
	bind_evtchn_to_cpu(bind.port, cpu);
	return irq;
}

int bind_ipi_to_irq(unsigned int ipi, unsigned int cpu)
{
	spin_guard g(&irq_mapping_update_lock);
	int irq = per_cpu(ipi_to_irq, cpu)[ipi];
	if (irq != -1)
		return irq;
	// The number is secured before Xen is asked for a port, so failing here leaves nothing to
	// close.
	irq = find_unbound_irq();
	if (irq < 0)
		return irq;
	set_irq_chip_and_handler_name((unsigned int)irq, &xen_percpu_chip, handle_percpu_irq, "ipi");
	evtchn_bind_ipi bind = {cpu, 0};
	if (HYPERVISOR_event_channel_op(EVTCHNOP_bind_ipi, &bind) != 0)
		BUG();
	evtchn_to_irq[bind.port] = irq;
	irq_info_table[irq] = {IRQT_IPI, (u16)bind.port, 0, {}};
	irq_info_table[irq].u.ipi = ipi;
	per_cpu(ipi_to_irq, cpu)[ipi] = irq;
	bind_evtchn_to_cpu(bind.port, cpu);
	return irq;
}

// Requests the handler for a freshly bound interrupt; a refused request undoes the binding.
int request_or_unbind(int irq, irq_handler_t handler, unsigned long irqflags, const char *devname, void *dev_id)
{
	if (irq < 0)
		return irq;
	int rc = request_irq((unsigned int)irq, handler, irqflags, devname, dev_id);
	if (rc) {
		unbind_from_irq((unsigned int)irq);
		return rc;
	}
	return irq;
}

// A VIRQ's or IPI's new port after resume: recorded, routed to its CPU and open.
void rebind_percpu_port(unsigned int port, int irq, unsigned int cpu)
{
	// Has to be first, as bind_evtchn_to_cpu stops on a port without an interrupt. Unmasking is
	// last, so that no event is dispatched through half-filled records.
	evtchn_to_irq[port] = irq;
	irq_info_table[irq].evtchn = (u16)port;
	bind_evtchn_to_cpu(port, cpu);
	unmask_evtchn((int)port);
}

int irq_of_ipi(unsigned int cpu, unsigned int ipi) { return per_cpu(ipi_to_irq, cpu)[ipi]; }

void demux_word(unsigned int cpu, shared_info *s, unsigned int word)
{
	unsigned long pending;
	// The words are read afresh on each pass, so ports that become pending during a handler are
	// served too. With 64-bit words, bit 3 of word 1 is port 67.
	while ((pending = active_evtchns(cpu, s, word)) != 0) {
		unsigned int port = word * BITS_PER_LONG + (unsigned int)__ffs(pending);
		int irq = evtchn_to_irq[port];
		if (irq < 0 || !handle_irq((unsigned int)irq, get_irq_regs())) {
			// Cannot come from a binding here; a port nobody serves must not spin the loop.
			set_bit(port, s->evtchn_mask);
			xen_unbound_events++;
		}
	}
}

// Runs with interrupts off. A nested entry only raises the count and leaves; the outermost one
// does the scanning for both.
void __xen_evtchn_do_upcall(void)
{
	unsigned int cpu = smp_processor_id();
	shared_info *s = HYPERVISOR_shared_info;
	vcpu_info *vcpu = __get_cpu_var(xen_vcpu);
	unsigned int count;

	do {
		// Cleared before the selector is taken, so an event arriving later sets it again and the
		// loop condition sees it.
		vcpu->evtchn_upcall_pending = 0;
		if (__get_cpu_var(xed_nesting_count)++)
			return;
		// Taking and clearing the selector in one step loses no bit set at the same moment. It
		// must precede the scan of the pending words, so that a later event selects its word anew.
		unsigned long sel = __atomic_exchange_n(&vcpu->evtchn_pending_sel, 0UL, __ATOMIC_SEQ_CST);
		while (sel) {
			unsigned int word = (unsigned int)__ffs(sel);
			sel &= ~(1UL << word);
			demux_word(cpu, s, word);
		}
		// A handler that returned with interrupts enabled would break the nesting count.
		BUG_ON(!irqs_disabled());
		// A nested entry clears the upcall flag itself, so the flag alone would miss it. One
		// nested entry makes the count 2, which forces another pass; a quiet pass ends with 1.
		count = __get_cpu_var(xed_nesting_count);
		__get_cpu_var(xed_nesting_count) = 0;
	} while (count != 1 || vcpu->evtchn_upcall_pending);
}

}  // namespace

extern "C" {

irq_chip xen_dynamic_chip = {
	.name = "xen-dyn",
	.disable = disable_dynirq,
	.ack = ack_dynirq,
	.mask = disable_dynirq,
	.unmask = enable_dynirq,
	.set_affinity = set_affinity_irq,
	.retrigger = retrigger_dynirq,
};

// No set_affinity here: VIRQs and IPIs belong to the CPU they were bound for.
irq_chip xen_percpu_chip = {
	.name = "xen-percpu",
	.disable = disable_dynirq,
	.ack = ack_dynirq,
	.mask = disable_dynirq,
	.unmask = enable_dynirq,
};

const struct irq_info *xen_irq_info(unsigned int irq) { return irq < NR_IRQS ? &irq_info_table[irq] : nullptr; }

int irq_from_evtchn(unsigned int evtchn)
{
	return evtchn < NR_EVENT_CHANNELS ? evtchn_to_irq[evtchn] : -1;
}
EXPORT_SYMBOL(irq_from_evtchn);

void mask_evtchn(int port) { set_bit(port, HYPERVISOR_shared_info->evtchn_mask); }

// Must run with interrupts off, so that the CPU compared below remains the one running and no
// upcall cuts in between clearing the mask and marking the event.
void unmask_evtchn(int port)
{
	shared_info *s = HYPERVISOR_shared_info;
	unsigned int cpu = smp_processor_id();

	BUG_ON(!irqs_disabled());
	// The selector of another vcpu is not touched from here; Xen unmasks the port and notifies
	// that vcpu.
	if (cpu_from_evtchn((unsigned int)port) != cpu) {
		evtchn_unmask unmask = {(u32)port};
		HYPERVISOR_event_channel_op(EVTCHNOP_unmask, &unmask);
		return;
	}
	vcpu_info *vcpu = __get_cpu_var(xen_vcpu);
	clear_bit(port, s->evtchn_mask);
	// An event that came while the port was masked raised no upcall, so that is made up for here:
	// port 67 sets selector bit 1 with 64-bit words. If the bit was set already, its upcall is
	// already due.
	if (test_bit(port, s->evtchn_pending) &&
	    !test_and_set_bit(port / BITS_PER_LONG, &vcpu->evtchn_pending_sel))
		vcpu->evtchn_upcall_pending = 1;
}

int bind_evtchn_to_irq(unsigned int evtchn)
{
	// Keeps 0 and out-of-range ports from indexing the table.
	if (!valid_evtchn(evtchn))
		return -EINVAL;
	spin_guard g(&irq_mapping_update_lock);
	int irq = evtchn_to_irq[evtchn];
	if (irq != -1)
		return irq;
	irq = find_unbound_irq();
	if (irq < 0)
		return irq;
	set_irq_chip_and_handler_name((unsigned int)irq, &xen_dynamic_chip, handle_edge_irq, "event");
	evtchn_to_irq[evtchn] = irq;
	// CPU 0 is right without a bind_evtchn_to_cpu call, since an unbound port sits in that CPU's
	// mask. It can be moved later through set_affinity_irq.
	irq_info_table[irq] = {IRQT_EVTCHN, (u16)evtchn, 0, {}};
	return irq;
}
EXPORT_SYMBOL(bind_evtchn_to_irq);

void unbind_from_irq(unsigned int irq)
{
	if (irq >= NR_IRQS)
		return;
	spin_guard g(&irq_mapping_update_lock);
	struct irq_info &info = irq_info_table[irq];
	unsigned int port = info.evtchn;
	if (valid_evtchn(port)) {
		evtchn_close close = {port};
		if (HYPERVISOR_event_channel_op(EVTCHNOP_close, &close) != 0)
			BUG();
		// Uses info.cpu to find the per-CPU slot, so it has to come before the port is routed back
		// to CPU 0, which overwrites that field.
		if (info.type == IRQT_VIRQ)
			per_cpu(virq_to_irq, info.cpu)[info.u.virq] = -1;
		else if (info.type == IRQT_IPI)
			per_cpu(ipi_to_irq, info.cpu)[info.u.ipi] = -1;
		// A closed port is bound to vcpu 0 again.
		bind_evtchn_to_cpu(port, 0);
		// Only now, because the routing call above still needs the port's interrupt.
		evtchn_to_irq[port] = -1;
	}
	// Outside the port check on purpose: after a resume an interrupt can have a type but no port,
	// and its number must still be released.
	if (info.type != IRQT_UNBOUND) {
		info = {};
		dynamic_irq_cleanup(irq);
	}
}

int bind_evtchn_to_irqhandler(unsigned int evtchn, irq_handler_t handler, unsigned long irqflags,
			      const char *devname, void *dev_id)
{
	return request_or_unbind(bind_evtchn_to_irq(evtchn), handler, irqflags, devname, dev_id);
}
EXPORT_SYMBOL(bind_evtchn_to_irqhandler);

int bind_virq_to_irqhandler(unsigned int virq, unsigned int cpu, irq_handler_t handler,
			    unsigned long irqflags, const char *devname, void *dev_id)
{
	if (virq >= NR_VIRQS || cpu >= NR_CPUS)
		return -EINVAL;
	return request_or_unbind(bind_virq_to_irq(virq, cpu), handler, irqflags, devname, dev_id);
}
EXPORT_SYMBOL(bind_virq_to_irqhandler);

int bind_ipi_to_irqhandler(enum xen_ipi_vector ipi, unsigned int cpu, irq_handler_t handler,
			   unsigned long irqflags, const char *devname, void *dev_id)
{
	if ((unsigned int)ipi >= XEN_NR_IPIS || cpu >= NR_CPUS)
		return -EINVAL;
	// IPIs are kept running through suspend by the extra flag.
	return request_or_unbind(bind_ipi_to_irq(ipi, cpu), handler, irqflags | IRQF_NO_SUSPEND, devname, dev_id);
}

// The handler goes first, while the interrupt still has its descriptor and port.
void unbind_from_irqhandler(unsigned int irq, void *dev_id)
{
	free_irq(irq, dev_id);
	unbind_from_irq(irq);
}
EXPORT_SYMBOL(unbind_from_irqhandler);

// Does nothing for a negative or unbound number, including one whose port was lost in a resume and
// not yet replaced.
void notify_remote_via_irq(int irq)
{
	unsigned int port = irq >= 0 ? evtchn_from_irq((unsigned int)irq) : 0;
	if (!valid_evtchn(port))
		return;
	evtchn_send send = {port};
	HYPERVISOR_event_channel_op(EVTCHNOP_send, &send);
}
EXPORT_SYMBOL(notify_remote_via_irq);

void notify_remote_via_evtchn(int port)
{
	evtchn_send send = {(u32)port};
	HYPERVISOR_event_channel_op(EVTCHNOP_send, &send);
}

void xen_send_IPI_one(unsigned int cpu, enum xen_ipi_vector vector)
{
	int irq = irq_of_ipi(cpu, vector);
	// The target CPU's IPIs must be bound before the first one is sent to it.
	BUG_ON(irq < 0);
	notify_remote_via_irq(irq);
}

void xen_clear_irq_pending(int irq)
{
	unsigned int port = evtchn_from_irq((unsigned int)irq);
	if (valid_evtchn(port))
		clear_evtchn(port);
}

void xen_set_irq_pending(int irq)
{
	unsigned int port = evtchn_from_irq((unsigned int)irq);
	if (valid_evtchn(port))
		set_evtchn(port);
}

bool xen_test_irq_pending(int irq)
{
	unsigned int port = evtchn_from_irq((unsigned int)irq);
	return valid_evtchn(port) && test_evtchn(port);
}

void xen_poll_irq(int irq)
{
	u32 port = evtchn_from_irq((unsigned int)irq);
	if (!valid_evtchn(port))
		return;
	// The 0 is the timeout and means no limit: the vcpu blocks until the port is pending, and
	// returns at once if it already is. The pending bit is not cleared here.
	sched_poll poll = {&port, 1, 0};
	if (HYPERVISOR_sched_op(SCHEDOP_poll, &poll) != 0)
		BUG();
}

// Gives an existing interrupt a new port, keeping its number and handlers, as is needed for event
// ports after xen_irq_resume. The number must be in use and the new port free.
void rebind_evtchn_irq(int evtchn, int irq)
{
	BUG_ON(!valid_evtchn((unsigned int)evtchn) || irq < 0 || irq >= NR_IRQS);
	// Waits for running handlers, so it cannot be done under the spinlock.
	disable_irq((unsigned int)irq);
	{
		spin_guard g(&irq_mapping_update_lock);
		BUG_ON(evtchn_to_irq[evtchn] != -1);
		BUG_ON(irq_info_table[irq].type == IRQT_UNBOUND);
		evtchn_to_irq[evtchn] = irq;
		irq_info_table[irq] = {IRQT_EVTCHN, (u16)evtchn, 0, {}};
		cpumask_copy(&irq_to_desc((unsigned int)irq)->affinity, cpumask_of(0));
	}
	// The chip looks the port up through the record, so this unmasks the new port.
	enable_irq((unsigned int)irq);
}

void xen_evtchn_do_upcall(pt_regs *regs)
{
	pt_regs *old = set_irq_regs(regs);
	irq_enter();
	__xen_evtchn_do_upcall();
	irq_exit();
	set_irq_regs(old);
}

// Ports do not survive the resume, but interrupt numbers, their types and the per-CPU tables do.
// VIRQs and IPIs get new ports here under their old numbers; ordinary event ports wait for
// rebind_evtchn_irq.
void xen_irq_resume(void)
{
	init_evtchn_cpu_bindings();
	mask_all_evtchns();
	// Every port is CPU 0's now; records still naming another CPU would leave a new port in
	// CPU 0's routing mask when it is routed away.
	for (unsigned int irq = 0; irq < NR_IRQS; irq++) {
		irq_info_table[irq].evtchn = 0;
		irq_info_table[irq].cpu = 0;
	}
	for (int &e : evtchn_to_irq)
		e = -1;
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
		if (!cpu_possible(cpu))
			continue;
		for (unsigned int virq = 0; virq < NR_VIRQS; virq++) {
			int irq = per_cpu(virq_to_irq, cpu)[virq];
			if (irq == -1)
				continue;
			// The per-CPU table and the interrupt's record must still name each other, or a new
			// port would be attached to the wrong interrupt.
			BUG_ON(irq_info_table[irq].type != IRQT_VIRQ || irq_info_table[irq].u.virq != virq);
			evtchn_bind_virq bind = {virq, cpu, 0};
			if (HYPERVISOR_event_channel_op(EVTCHNOP_bind_virq, &bind) != 0)
				BUG();
			rebind_percpu_port(bind.port, irq, cpu);
		}
		for (unsigned int ipi = 0; ipi < XEN_NR_IPIS; ipi++) {
			int irq = per_cpu(ipi_to_irq, cpu)[ipi];
			if (irq == -1)
				continue;
			BUG_ON(irq_info_table[irq].type != IRQT_IPI || irq_info_table[irq].u.ipi != ipi);
			evtchn_bind_ipi bind = {cpu, 0};
			if (HYPERVISOR_event_channel_op(EVTCHNOP_bind_ipi, &bind) != 0)
				BUG();
			rebind_percpu_port(bind.port, irq, cpu);
		}
	}
}

// The event state of every online vcpu and the pending ports, for the debug VIRQ.
irqreturn_t xen_debug_interrupt(int, void *)
{
	// Keeps the dumps of several CPUs from mixing in the log.
	static DEFINE_SPINLOCK(debug_lock);
	shared_info *sh = HYPERVISOR_shared_info;
	unsigned int cpu = smp_processor_id();
	unsigned long flags;

	spin_lock_irqsave(&debug_lock, flags);
	printk("vcpu %d\n  ", cpu);
	for (unsigned int i = 0; i < NR_CPUS; i++) {
		if (!cpu_online(i))
			continue;
		vcpu_info *v = per_cpu(xen_vcpu, i);
		if (!v)
			continue;
		int masked = v->evtchn_upcall_mask;
		pt_regs *regs = get_irq_regs();
		// Inside an interrupt the current vcpu's mask describes the handler, so the interrupted
		// code's interrupt flag is shown instead.
		if (i == cpu && in_irq() && regs)
			masked = (regs->flags & X86_EFLAGS_IF) == 0;
		printk("%d: masked=%d pending=%d event_sel %08lx\n  ", i, masked, v->evtchn_upcall_pending,
		       v->evtchn_pending_sel);
	}
	struct {
		const char *title;
		unsigned long (*word)(const shared_info *, unsigned int);
	} rows[] = {
		{"pending:\n   ", [](const shared_info *s, unsigned int w) { return s->evtchn_pending[w]; }},
		{"\nmasks:\n   ", [](const shared_info *s, unsigned int w) { return s->evtchn_mask[w]; }},
		{"\nunmasked:\n   ",
		 [](const shared_info *s, unsigned int w) { return s->evtchn_pending[w] & ~s->evtchn_mask[w]; }},
	};
	for (const auto &row : rows) {
		printk("%s", row.title);
		// Highest word first, eight to a row: the break comes after each word whose index divides
		// by 8, so the last row ends with word 0.
		for (int w = EVTCHN_WORDS - 1; w >= 0; w--)
			printk("%08lx%s", row.word(sh, (unsigned int)w), w % 8 == 0 ? "\n   " : " ");
	}
	printk("\npending list:\n");
	for (unsigned int port = 0; port < NR_EVENT_CHANNELS; port++) {
		if (!test_bit(port, sh->evtchn_pending))
			continue;
		int irq = evtchn_to_irq[port];
		// Masked ports are listed as well. One without an interrupt shows irq -1 and CPU 0.
		printk("  %d: event %d -> irq %d\n", irq >= 0 ? irq_info_table[irq].cpu : 0, port, irq);
	}
	spin_unlock_irqrestore(&debug_lock, flags);
	return IRQ_HANDLED;
}

void xen_init_IRQ(void)
{
	// Zeroed tables would claim that each port and VIRQ is already bound to interrupt 0, so this
	// has to precede the first binding.
	for (int &e : evtchn_to_irq)
		e = -1;
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
		for (int &i : per_cpu(virq_to_irq, cpu))
			i = -1;
		for (int &i : per_cpu(ipi_to_irq, cpu))
			i = -1;
	}
	init_evtchn_cpu_bindings();
	mask_all_evtchns();
	if (xen_hvm_domain()) {
		xen_callback_vector();
		native_init_IRQ();
	}
}

// An HVM domain's upcall through the PCI interrupt: the interrupt's own entry has set up the
// registers and the interrupt context.
void xen_hvm_evtchn_do_upcall(void) { __xen_evtchn_do_upcall(); }
EXPORT_SYMBOL(xen_hvm_evtchn_do_upcall);

// Returns 0 when Xen accepts the delivery method.
int xen_set_callback_via(u64 via)
{
	xen_hvm_param a = {DOMID_SELF, HVM_PARAM_CALLBACK_IRQ, via};
	return (int)HYPERVISOR_hvm_op(HVMOP_set_param, &a);
}
EXPORT_SYMBOL(xen_set_callback_via);

// Events as an interrupt vector of their own, when Xen offers it. After a resume the gate is
// there already.
void xen_callback_vector(void)
{
	if (!xen_have_vector_callback)
		return;
	if (xen_set_callback_via(HVM_CALLBACK_VECTOR(XEN_HVM_EVTCHN_CALLBACK))) {
		printk(KERN_ERR "Request for Xen HVM callback vector failed.\n");
		// Clearing this also makes rebind_irq_to_cpu refuse to move ports in an HVM domain.
		xen_have_vector_callback = 0;
		return;
	}
	printk(KERN_INFO "Xen HVM callback vector for event delivery is enabled\n");
	if (!test_bit(XEN_HVM_EVTCHN_CALLBACK, used_vectors))
		alloc_intr_gate(XEN_HVM_EVTCHN_CALLBACK, (const void *)xen_hvm_callback_vector);
}
}
