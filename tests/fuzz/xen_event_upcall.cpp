// The event-channel upcall over shared-info bits a hostile hypervisor page holds: any pending,
// mask and selector bits, on ports that are bound, disabled, routed to the other CPU or bound
// to nothing. Every port it leaves active in a selected word is a fault (the loop would spin),
// and only bound ports reach a handler.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host_kernel.h"
#include "xensim.h"

#include <asm/irqflags.h>
#include <quorv/bitops.h>
#include <quorv/cpumask.h>
#include <quorv/irq.h>
#include <quorv/xen/events.h>
#include <quorv/xen/xen.h>

namespace {

struct bound {
	uint32_t port;
	int irq;
};
bound ports[5];
int bad_calls;

irqreturn_t record(int irq, void *)
{
	bool known = false;
	for (const bound &b : ports)
		known |= b.irq == irq;
	if (!known)
		bad_calls++;
	return IRQ_HANDLED;
}

void bind_ports(void)
{
	host_reset();
	HYPERVISOR_shared_info = xensim::shared();
	for (unsigned int cpu = 0; cpu < 2; cpu++)
		per_cpu(xen_vcpu, cpu) = &xensim::shared()->vcpu_info[cpu];
	set_cpu_possible(1, true);
	xen_init_IRQ();
	local_irq_disable();
	for (int i = 0; i < 3; i++) {
		ports[i].port = xensim::open_port(xensim::port_kind::interdomain);
		ports[i].irq = bind_evtchn_to_irqhandler(ports[i].port, record, 0, "fuzz", nullptr);
	}
	// One disabled, one routed to CPU 1; a VIRQ and an IPI of CPU 0 beside them.
	disable_irq((unsigned)ports[1].irq);
	get_irq_chip((unsigned)ports[2].irq)->set_affinity((unsigned)ports[2].irq, cpumask_of(1));
	ports[3].irq = bind_virq_to_irqhandler(VIRQ_DEBUG, 0, record, 0, "debug0", nullptr);
	ports[4].irq = bind_ipi_to_irqhandler(XEN_CALL_FUNCTION_VECTOR, 0, record, 0, "callfunc0", nullptr);
	if (ports[0].irq < 0 || ports[1].irq < 0 || ports[2].irq < 0 || ports[3].irq < 0 || ports[4].irq < 0)
		__builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	shared_info *s = xensim::shared();
	// CPU, then per vcpu: upcall flag and selector; then pending and mask words.
	const size_t head = 1 + 2 * 5;
	if (size < head)
		return 0;
	static bool started = (bind_ports(), true);
	(void)started;
	host_log_reset();
	unsigned int cpu = data[0] & 1;
	unsigned long sel[2];
	for (unsigned int v = 0; v < 2; v++) {
		s->vcpu_info[v].evtchn_upcall_pending = data[1 + 5 * v];
		memcpy(&sel[v], data + 2 + 5 * v, 4);
		s->vcpu_info[v].evtchn_pending_sel = sel[v];
	}
	data += head;
	size -= head;
	size_t words = sizeof(s->evtchn_pending) + sizeof(s->evtchn_mask);
	uint8_t bits[sizeof(s->evtchn_pending) + sizeof(s->evtchn_mask)] = {};
	memcpy(bits, data, size < words ? size : words);
	memcpy(s->evtchn_pending, bits, sizeof(s->evtchn_pending));
	memcpy(s->evtchn_mask, bits + sizeof(s->evtchn_pending), sizeof(s->evtchn_mask));

	host_set_cpu((int)cpu);
	bad_calls = 0;
	xen_evtchn_do_upcall(nullptr);
	host_set_cpu(0);
	if (bad_calls)
		__builtin_trap();
	// Each selected word ends with no port this CPU takes still pending and unmasked; the
	// ports it takes are those routed to it (all of CPU 1's are bound ones).
	for (unsigned int word = 0; word < 32; word++) {
		if (!(sel[cpu] & (1UL << word)))
			continue;
		for (unsigned int bit = 0; bit < 32; bit++) {
			unsigned int port = word * 32 + bit;
			if (!test_bit(port, s->evtchn_pending) || test_bit(port, s->evtchn_mask))
				continue;
			int irq = irq_from_evtchn(port);
			bool routed_here = irq < 0 ? cpu == 0 : xen_irq_info((unsigned)irq)->cpu == cpu;
			if (routed_here)
				__builtin_trap();
		}
	}
	return 0;
}
