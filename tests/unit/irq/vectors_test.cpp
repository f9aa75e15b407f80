// The vector plan after boot set-up, and dispatch of a vector through do_IRQ.
#include "irq_fixture.h"

#include <asm/desc.h>
#include <asm/ptrace.h>
#include <asm/x86_init.h>

using ::testing::HasSubstr;

namespace {
// Rebuilds the vector plan for each test by running native_init_IRQ on reset globals, then
// inspects the gates and descriptors it left or sends a vector through do_IRQ. The tables are
// process-wide, so SetUp must first undo what the previous test's set-up claimed.
class VectorTest : public IrqTest {
protected:
	void SetUp() override
	{
		IrqTest::SetUp();
		for (unsigned int v = 0x20; v < 0x100; v++)
			clear_bit(v, used_vectors);
		first_system_vector = 0xfe;
		// The cascade action is a global that set-up installs anew each time, so a link left from
		// an earlier test must not remain.
		irq2.next = nullptr;
		native_init_IRQ();
	}

	// A gate splits its handler address: the low 16 bits sit in the low half of a, the high 16 in
	// the high half of b. For 0xc0123456 these are 0x3456 and 0xc0120000.
	static unsigned long gate_target(unsigned int v)
	{
		const gate_desc &g = idt_table[v];
		return (g.a & 0xffff) | (g.b & 0xffff0000);
	}

	unsigned int dispatch(unsigned int vector)
	{
		pt_regs regs{};
		// do_IRQ expects the vector complemented, as the entry stubs push it, and inverts it
		// again.
		regs.orig_ax = ~(unsigned long)vector;
		return do_IRQ(&regs);
	}
};

TEST_F(VectorTest, SystemGatesClaimTheTopVectors)
{
	EXPECT_EQ(first_system_vector, 0xeb);
	for (unsigned int v = 0x20; v < 0x100; v++) {
		bool system = v == 0x20 || v >= 0xeb;
		// The claimed range runs from 0xeb to 0xff with a hole at 0xee, plus 0x20 on its own.
		EXPECT_EQ(bool(test_bit(v, used_vectors)), system && v != 0xee) << std::hex << v;
	}
	EXPECT_EQ(gate_target(0xef), (unsigned long)apic_timer_interrupt);
	EXPECT_EQ(gate_target(0xff), (unsigned long)spurious_interrupt);
	EXPECT_EQ(gate_target(0x20), (unsigned long)irq_move_cleanup_interrupt);
	// Stubs are indexed from vector 0x20, so vector 0x30 uses entry 0x10. The unclaimed 0xee gets
	// an ordinary stub too.
	EXPECT_EQ(gate_target(0x30), (unsigned long)interrupt[0x10]);
	EXPECT_EQ(gate_target(0xee), (unsigned long)interrupt[0xee - 0x20]);
	EXPECT_EQ(idt_table[0x41].a >> 16, 0x60u) << "kernel code segment";
	EXPECT_EQ((idt_table[0x41].b >> 8) & 0xff, 0x8eu) << "present 32-bit interrupt gate";
}

TEST_F(VectorTest, LegacyLinesBelongToThe8259WithTheCascadeInstalled)
{
	for (unsigned int irq = 0; irq < 16; irq++) {
		struct irq_desc *desc = irq_to_desc(irq);
		EXPECT_EQ(desc->chip, &i8259A_chip);
		EXPECT_STREQ(desc->name, "XT");
		EXPECT_EQ(desc->handle_irq, handle_level_irq);
		EXPECT_EQ(desc->status & IRQ_DISABLED, irq == 2 ? 0u : (unsigned)IRQ_DISABLED);
	}
	ASSERT_NE(irq_to_desc(2)->action, nullptr);
	EXPECT_STREQ(irq_to_desc(2)->action->name, "cascade");
	// A set bit masks a line; 0xfffb has only bit 2 clear.
	EXPECT_EQ(cached_irq_mask, 0xfffbu) << "only the cascade input is open";
	EXPECT_STREQ(i8259A_chip.name, "XT-PIC");
}

int timer_hits;
irqreturn_t timer_handler(int irq, void *) { timer_hits += irq == 0; return IRQ_HANDLED; }

TEST_F(VectorTest, LegacyVectorReachesItsIrqAndOpensTheLineAgain)
{
	timer_hits = 0;
	// Static because the descriptor keeps a pointer to the action while it is installed.
	static irqaction timer_action = {.handler = timer_handler, .flags = IRQF_DISABLED | IRQF_TIMER, .name = "timer"};
	timer_action.next = nullptr;
	ASSERT_EQ(setup_irq(0, &timer_action), 0);
	EXPECT_EQ(cached_irq_mask & 1, 0u);
	host_io_reset();
	// Legacy lines start at vector 0x30, so this one is IRQ 0.
	EXPECT_EQ(dispatch(0x30), 1u);
	EXPECT_EQ(timer_hits, 1);
	EXPECT_EQ(kstat_irqs_cpu(0, smp_processor_id()), 1u);
	EXPECT_EQ(cached_irq_mask & 1, 0u) << "unmasked after the handler";
	EXPECT_EQ(preempt_count(), 0);
	remove_irq(0, &timer_action);
	EXPECT_EQ(cached_irq_mask & 1, 1u) << "masked again without a handler";
}

TEST_F(VectorTest, UnhandledLegacyLineStaysMasked)
{
	// Opens the line at the controller only. With no action installed, the level handler masks it
	// on arrival and never unmasks it, though the interrupt is still counted.
	enable_8259A_irq(5);
	dispatch(0x35);
	EXPECT_EQ(cached_irq_mask & (1u << 5), 1u << 5);
	EXPECT_EQ(kstat_irqs_cpu(5, smp_processor_id()), 1u);
}

TEST_F(VectorTest, VectorWithoutIrqIsAcknowledgedAndReported)
{
	EXPECT_EQ(dispatch(0x41), 1u);
	EXPECT_EQ(host_lapic_state().eois, 1);
	// Vector 0x41 is printed in decimal as 65, after CPU 0.
	EXPECT_THAT(host_log(), HasSubstr("do_IRQ: 0.65 No irq handler for vector (irq -1)"));
}

TEST_F(VectorTest, VectorUseAndStatisticsSums)
{
	EXPECT_EQ(vector_used_by_percpu_irq(0x30), 1);
	EXPECT_EQ(vector_used_by_percpu_irq(0x41), 0);
	EXPECT_EQ(vector_used_by_percpu_irq(0x1000), 0);

	irq_cpustat_t &s = __get_cpu_var(irq_stat);
	s.__nmi_count = 1;
	s.irq0_irqs = 100;  // not part of the sum
	s.generic_irqs = 20;  // only while a platform hook is set
	s.irq_resched_count = 3;
	// 1 NMI plus 3 reschedules give 4; setting the hook below adds the 20 generic ones for 24.
	EXPECT_EQ(arch_irq_stat_cpu(smp_processor_id()), 4u);
	generic_interrupt_extension = [] {};
	EXPECT_EQ(arch_irq_stat_cpu(smp_processor_id()), 24u);
	generic_interrupt_extension = nullptr;
	irq_err_count.counter = 2;
	irq_mis_count.counter = 3;
	EXPECT_EQ(arch_irq_stat(), 5u);
	irq_mis_count.counter = 0;
}
}  // namespace

namespace {
std::vector<std::pair<unsigned int, unsigned long>> affinity_calls;
// Keeps just the first word of the mask, enough for CPUs 0 and 7.
int record_affinity(unsigned int irq, const cpumask *mask)
{
	affinity_calls.push_back({irq, mask->bits[0]});
	return 0;
}

// The CPU going offline was the only one some lines were aimed at.
TEST_F(IrqTest, LinesWithoutAnOnlineCpuAreReaimedAtAllCpusExceptTheCascade)
{
	affinity_calls.clear();
	chip.set_affinity = record_affinity;
	for (unsigned int irq : {2u, 20u, 21u})
		line(irq, handle_edge_irq);
	set_cpu_online(0, true);
	set_cpu_online(7, false);
	irq_to_desc(2)->affinity = *cpumask_of(7);
	irq_to_desc(20)->affinity = *cpumask_of(7);
	irq_to_desc(21)->affinity = *cpumask_of(0);
	fixup_irqs();
	// IRQ 20 was aimed only at offline CPU 7 and is widened to every CPU. IRQ 21 keeps its mask of
	// 1 but is still passed to the chip. IRQ 2 is skipped despite its offline target.
	EXPECT_THAT(affinity_calls, ::testing::ElementsAre(std::make_pair(20u, ~0UL), std::make_pair(21u, 1UL)));
	EXPECT_THAT(host_log(), HasSubstr("Breaking affinity for irq 20\n"));
	EXPECT_EQ(host_log().find("irq 21\n"), std::string::npos);
	EXPECT_TRUE(irqs_disabled());
}
}  // namespace
