// Event channels through the real interrupt layer: binding ports, VIRQs and IPIs, the upcall's
// dispatch (nested upcalls, stray ports), routing, unbinding, resume, and the interrupt flag
// as the vcpu's upcall mask.
#include <set>

#include <gtest/gtest.h>

#include "host_kernel.h"
#include "xensim.h"

#include <asm/irqflags.h>
#include <asm/paravirt.h>
#include <asm/processor-flags.h>
#include <asm/xen/hypercall.h>
#include <asm/xen/xen_ops.h>
#include <quorv/bitops.h>
#include <quorv/cpumask.h>
#include <quorv/irq.h>
#include <quorv/xen/events.h>
#include <quorv/xen/xen.h>

namespace {

std::vector<int> handled;
int nested_port;

irqreturn_t record(int irq, void *)
{
	handled.push_back(irq);
	return IRQ_HANDLED;
}

// Raises another event and enters the upcall again, as a second upcall on this CPU would.
irqreturn_t raise_nested(int irq, void *)
{
	handled.push_back(irq);
	if (nested_port) {
		xensim::raise((uint32_t)nested_port);
		nested_port = 0;
		xen_evtchn_do_upcall(nullptr);
		handled.push_back(-1);  // the nested entry came straight back
	}
	return IRQ_HANDLED;
}

class events : public ::testing::Test {
protected:
	void SetUp() override
	{
		handled.clear();
		nested_port = 0;
		xen_unbound_events = 0;
		HYPERVISOR_shared_info = xensim::shared();
		for (unsigned int cpu = 0; cpu < 2; cpu++)
			per_cpu(xen_vcpu, cpu) = &xensim::shared()->vcpu_info[cpu];
		xen_init_IRQ();
		local_irq_disable();
	}
	void TearDown() override
	{
		local_irq_enable();
		host_set_cpu(0);
		for (unsigned int cpu = 0; cpu < 2; cpu++)
			per_cpu(xen_vcpu, cpu) = nullptr;
		HYPERVISOR_shared_info = &xen_dummy_shared_info;
	}
	static void upcall()
	{
		xen_evtchn_do_upcall(nullptr);
	}
	static bool masked(int port) { return test_bit(port, xensim::shared()->evtchn_mask); }
	static bool pending(int port) { return test_bit(port, xensim::shared()->evtchn_pending); }
};

TEST_F(events, BindingTwiceGivesTheSameInterrupt)
{
	uint32_t port = xensim::open_port(xensim::port_kind::interdomain);
	int irq = bind_evtchn_to_irq(port);
	ASSERT_GE(irq, 0);
	EXPECT_EQ(bind_evtchn_to_irq(port), irq);
	EXPECT_EQ(irq_from_evtchn(port), irq);
	EXPECT_STREQ(get_irq_chip((unsigned)irq)->name, "xen-dyn");

	int virq = bind_virq_to_irqhandler(VIRQ_TIMER, 0, record, 0, "timer0", nullptr);
	ASSERT_GE(virq, 0);
	EXPECT_NE(virq, irq);
	EXPECT_EQ(xen_irq_info((unsigned)virq)->type, (u32)IRQT_VIRQ);
	EXPECT_STREQ(get_irq_chip((unsigned)virq)->name, "xen-percpu");
	int ipi = bind_ipi_to_irqhandler(XEN_RESCHEDULE_VECTOR, 0, record, 0, "resched0", nullptr);
	ASSERT_GE(ipi, 0);
	EXPECT_TRUE(irq_to_desc((unsigned)ipi)->action->flags & IRQF_NO_SUSPEND);
	// The second handler shares nothing: the existing binding is returned and the request fails.
	EXPECT_LT(bind_ipi_to_irqhandler(XEN_RESCHEDULE_VECTOR, 0, record, 0, "again", nullptr), 0);
	EXPECT_EQ(bind_evtchn_to_irq(0), -EINVAL) << "port 0 is never used";
	EXPECT_EQ(bind_evtchn_to_irq(NR_EVENT_CHANNELS), -EINVAL);
}

TEST_F(events, UpcallRunsEachPendingUnmaskedPortOnceAndAcksIt)
{
	uint32_t a = xensim::open_port(xensim::port_kind::interdomain);
	uint32_t b = xensim::open_port(xensim::port_kind::interdomain);
	int irq_a = bind_evtchn_to_irqhandler(a, record, 0, "a", nullptr);
	int irq_b = bind_evtchn_to_irqhandler(b, record, 0, "b", nullptr);
	ASSERT_GE(irq_a, 0);
	ASSERT_GE(irq_b, 0);
	EXPECT_FALSE(masked(a)) << "requesting the interrupt unmasks its port";

	EXPECT_TRUE(xensim::raise(b));
	EXPECT_FALSE(xensim::raise(a)) << "selector word already flagged";
	upcall();
	EXPECT_EQ(handled, (std::vector<int>{irq_a, irq_b}));
	EXPECT_FALSE(pending(a));
	EXPECT_FALSE(pending(b));
	EXPECT_EQ(xensim::shared()->vcpu_info[0].evtchn_upcall_pending, 0);

	handled.clear();
	disable_irq((unsigned)irq_a);
	EXPECT_TRUE(masked(a));
	xensim::raise(a);
	upcall();
	EXPECT_TRUE(handled.empty()) << "a masked port waits";
	enable_irq((unsigned)irq_a);
	EXPECT_EQ(xensim::shared()->vcpu_info[0].evtchn_upcall_pending, 1) << "unmask re-raises";
	upcall();
	EXPECT_EQ(handled, std::vector<int>{irq_a});
}

TEST_F(events, NestedUpcallReturnsAndTheOuterLoopTakesItsEvents)
{
	uint32_t a = xensim::open_port(xensim::port_kind::interdomain);
	uint32_t b = xensim::open_port(xensim::port_kind::interdomain);
	int irq_a = bind_evtchn_to_irqhandler(a, raise_nested, 0, "a", nullptr);
	int irq_b = bind_evtchn_to_irqhandler(b, record, 0, "b", nullptr);
	nested_port = (int)b;
	xensim::raise(a);
	upcall();
	EXPECT_EQ(handled, (std::vector<int>{irq_a, -1, irq_b}));
}

TEST_F(events, UnmaskRaisesTheUpcallFlagOnlyWhenTheSelectorBitIsNew)
{
	struct {
		const char *name;
		bool pending, sel_already;
		uint8_t upcall;
	} cases[] = {
		{"not pending", false, false, 0},
		{"pending, new selector bit", true, false, 1},
		{"pending, selector bit already set", true, true, 0},
	};
	for (const auto &c : cases) {
		shared_info *s = xensim::shared();
		uint32_t port = 40;
		s->vcpu_info[0].evtchn_upcall_pending = 0;
		s->vcpu_info[0].evtchn_pending_sel = c.sel_already ? 1UL << (port / 32) : 0;
		set_bit(port, s->evtchn_mask);
		if (c.pending)
			set_bit(port, s->evtchn_pending);
		else
			clear_bit(port, s->evtchn_pending);
		unmask_evtchn((int)port);
		EXPECT_FALSE(masked((int)port)) << c.name;
		EXPECT_EQ(s->vcpu_info[0].evtchn_upcall_pending, c.upcall) << c.name;
		EXPECT_TRUE(s->vcpu_info[0].evtchn_pending_sel & (1UL << (port / 32)) || !c.pending) << c.name;
	}
	EXPECT_EQ(xensim::count(__HYPERVISOR_event_channel_op), 0u) << "routed here: no hypercall";
}

TEST_F(events, PendingUnmaskedPortWithoutInterruptIsMaskedAndCounted)
{
	uint32_t port = 77;
	clear_bit(port, xensim::shared()->evtchn_mask);
	xensim::raise(port);
	upcall();
	EXPECT_TRUE(masked((int)port));
	EXPECT_EQ(xen_unbound_events, 1u);
	EXPECT_TRUE(handled.empty());
}

TEST_F(events, UnbindClosesThePortAndFreesTheInterrupt)
{
	uint32_t port = xensim::open_port(xensim::port_kind::interdomain);
	int irq = bind_evtchn_to_irqhandler(port, record, 0, "dev", &handled);
	int virq = bind_virq_to_irqhandler(VIRQ_DEBUG, 0, record, 0, "debug", nullptr);
	unbind_from_irqhandler((unsigned)irq, &handled);
	unbind_from_irqhandler((unsigned)virq, nullptr);
	EXPECT_EQ(irq_from_evtchn(port), -1);
	EXPECT_EQ(xen_irq_info((unsigned)irq)->type, (u32)IRQT_UNBOUND);
	EXPECT_EQ(xensim::sim().ports[port].kind, xensim::port_kind::free);
	// The freed numbers are taken again, and the VIRQ binds afresh.
	uint32_t again = xensim::open_port(xensim::port_kind::interdomain);
	EXPECT_EQ(bind_evtchn_to_irq(again), irq);
	EXPECT_GE(bind_virq_to_irqhandler(VIRQ_DEBUG, 0, record, 0, "debug", nullptr), 0);
	std::string ops;
	for (const xensim::call &c : xensim::sim().calls)
		if (c.op == __HYPERVISOR_event_channel_op)
			ops += std::to_string(c.args[0]) + " ";
	// The request routes the plain port (bind_vcpu); the VIRQ is bound, both closed, bound again.
	EXPECT_EQ(ops, "8 1 3 3 1 ");
}

TEST_F(events, SignallingPollingAndIpis)
{
	uint32_t port = xensim::open_port(xensim::port_kind::interdomain);
	int irq = bind_evtchn_to_irq(port);
	notify_remote_via_irq(irq);
	notify_remote_via_irq(-1);
	EXPECT_EQ(xensim::sim().sends, std::vector<uint32_t>{port});

	xen_set_irq_pending(irq);
	EXPECT_TRUE(xen_test_irq_pending(irq));
	xen_clear_irq_pending(irq);
	EXPECT_FALSE(xen_test_irq_pending(irq));
	xen_poll_irq(irq);
	EXPECT_EQ(xensim::sim().polls, std::vector<uint32_t>{port});

	int ipi = bind_ipi_to_irqhandler(XEN_CALL_FUNCTION_VECTOR, 0, record, 0, "callfunc0", nullptr);
	xen_send_IPI_one(0, XEN_CALL_FUNCTION_VECTOR);
	upcall();
	EXPECT_EQ(handled, std::vector<int>{ipi});
	EXPECT_DEATH(xen_send_IPI_one(0, XEN_RESCHEDULE_VECTOR), "");
}

TEST_F(events, AffinityMovesThePortUnlessXenRefuses)
{
	uint32_t port = xensim::open_port(xensim::port_kind::interdomain);
	int irq = bind_evtchn_to_irqhandler(port, record, 0, "dev", nullptr);
	for (bool refuse : {true, false}) {
		xensim::sim().refuse_bind_vcpu = refuse;
		EXPECT_EQ(get_irq_chip((unsigned)irq)->set_affinity((unsigned)irq, cpumask_of(1)), 0);
		EXPECT_EQ(xen_irq_info((unsigned)irq)->cpu, refuse ? 0 : 1);
	}
	// Now routed to CPU 1: CPU 0's upcall leaves it, CPU 1's takes it.
	xensim::sim().ports[port].vcpu = 1;
	xensim::raise(port);
	upcall();
	EXPECT_TRUE(handled.empty());
	host_set_cpu(1);
	upcall();
	EXPECT_EQ(handled, std::vector<int>{irq});
}

TEST_F(events, ResumeGivesEveryVirqAndIpiANewPortRoutedAndUnmasked)
{
	unsigned int cpu = 1;
	bool was_possible = cpu_possible(cpu);
	set_cpu_possible(cpu, true);
	int timer = bind_virq_to_irqhandler(VIRQ_TIMER, cpu, record, 0, "timer1", nullptr);
	int debug = bind_virq_to_irqhandler(VIRQ_DEBUG, cpu, record, 0, "debug1", nullptr);
	int ipis[3];
	for (int i = 0; i < 3; i++)
		ipis[i] = bind_ipi_to_irqhandler((xen_ipi_vector)i, cpu, record, 0, "ipi", nullptr);
	uint32_t plain = xensim::open_port(xensim::port_kind::interdomain);
	int plain_irq = bind_evtchn_to_irq(plain);

	// A new domain: the old ports are gone.
	xensim::reset();
	HYPERVISOR_shared_info = xensim::shared();
	xen_irq_resume();

	std::vector<int> irqs = {timer, debug, ipis[0], ipis[1], ipis[2]};
	std::set<unsigned> ports;
	for (int irq : irqs) {
		const struct irq_info *info = xen_irq_info((unsigned)irq);
		ASSERT_NE(info->evtchn, 0) << irq;
		EXPECT_EQ(info->cpu, cpu);
		EXPECT_EQ(irq_from_evtchn(info->evtchn), irq);
		EXPECT_FALSE(masked(info->evtchn));
		EXPECT_EQ(xensim::sim().ports[info->evtchn].vcpu, cpu);
		ports.insert(info->evtchn);
	}
	EXPECT_EQ(ports.size(), 5u);
	EXPECT_EQ(xen_irq_info((unsigned)plain_irq)->evtchn, 0) << "plain ports are their owners' to rebind";

	uint32_t fresh = xensim::open_port(xensim::port_kind::interdomain);
	rebind_evtchn_irq((int)fresh, plain_irq);
	EXPECT_EQ(irq_from_evtchn(fresh), plain_irq);
	set_cpu_possible(cpu, was_possible);
}

TEST_F(events, EventOperationsFallBackToTheCompatNumber)
{
	xensim::sim().cfg.new_event_and_physdev = false;
	int irq = bind_virq_to_irqhandler(VIRQ_TIMER, 0, record, 0, "timer0", nullptr);
	ASSERT_GE(irq, 0);
	EXPECT_NE(xen_irq_info((unsigned)irq)->evtchn, 0) << "the port came back through the record";
	EXPECT_EQ(xensim::count(__HYPERVISOR_event_channel_op_compat), 1u);
}

TEST_F(events, DebugDumpShowsEachVcpuTheWordsAndThePendingPorts)
{
	uint32_t port = xensim::open_port(xensim::port_kind::interdomain);
	ASSERT_EQ(port, 1u);
	int irq = bind_evtchn_to_irq(port);
	shared_info *sh = xensim::shared();
	set_bit(port, sh->evtchn_pending);
	set_bit(40, sh->evtchn_pending);
	host_log_clear();
	EXPECT_EQ(xen_debug_interrupt(0, nullptr), IRQ_HANDLED);
	std::string log = host_log();
	// Each printed line of the log starts with its level; the dump's own lines, in order.
	std::vector<std::string> lines = {
		"vcpu 0", "  0: masked=0 pending=0 event_sel 00000000", "  pending:",
		"   00000000 00000000 00000000 00000000 00000000 00000000 00000100 00000002", "masks:",
		"   ffffffff ffffffff", "unmasked:", "pending list:",
		"  0: event 1 -> irq " + std::to_string(irq), "  0: event 40 -> irq -1",
	};
	size_t at = 0;
	for (const std::string &l : lines) {
		at = log.find(l, at);
		ASSERT_NE(at, std::string::npos) << l << "\n" << log;
	}
}

class irq_flag : public events {
protected:
	void SetUp() override
	{
		events::SetUp();
		saved = pv_irq_ops;
		xen_init_irq_ops();
	}
	void TearDown() override
	{
		xensim::shared()->vcpu_info[0].evtchn_upcall_pending = 0;
		xensim::shared()->vcpu_info[0].evtchn_upcall_mask = 0;
		pv_irq_ops = saved;
		events::TearDown();
	}
	struct pv_irq_ops saved;
};

TEST_F(irq_flag, FlagIsTheUpcallMaskAndEnablingWithAnEventPendingForcesOneHypercall)
{
	vcpu_info &v = xensim::shared()->vcpu_info[0];
	struct {
		const char *name;
		void (*op)();
		uint8_t pending;
		uint8_t mask_after;
		size_t forced;
	} cases[] = {
		{"disable", [] { local_irq_disable(); }, 1, 1, 0},
		{"enable, nothing pending", [] { local_irq_enable(); }, 0, 0, 0},
		{"enable, pending", [] { local_irq_enable(); }, 1, 0, 1},
		{"restore IF, pending", [] { local_irq_restore(X86_EFLAGS_IF); }, 1, 0, 1},
		{"restore IF clear, pending", [] { local_irq_restore(0); }, 1, 1, 0},
	};
	for (const auto &c : cases) {
		xensim::sim().calls.clear();
		v.evtchn_upcall_mask = 1;
		v.evtchn_upcall_pending = c.pending;
		c.op();
		EXPECT_EQ(v.evtchn_upcall_mask, c.mask_after) << c.name;
		EXPECT_EQ(xensim::count(__HYPERVISOR_xen_version), c.forced) << c.name;
		unsigned long flags;
		local_save_flags(flags);
		EXPECT_EQ(flags, c.mask_after ? 0u : (unsigned long)X86_EFLAGS_IF) << c.name;
	}
}

TEST_F(irq_flag, HaltBlocksWithEventsEnabledAndTakesTheVcpuDownWithout)
{
	local_irq_enable();
	xensim::shared()->vcpu_info[0].evtchn_upcall_pending = 0;
	safe_halt();
	halt();
	EXPECT_EQ(xensim::sim().blocks, 2);
	local_irq_disable();
	halt();
	EXPECT_EQ(xensim::sim().vcpus_down, std::vector<int>{0});
}

}  // namespace
