// Rows of /proc/interrupts: the header on the first row, lines only for interrupts in use or
// counted, every action named, and the summary lines at the last position.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host_kernel.h"

#include <asm/hardirq.h>
#include <asm/hw_irq.h>
#include <asm/irq.h>
#include <quorv/interrupt.h>
#include <quorv/irq.h>
#include <quorv/irqdesc.h>
#include <quorv/percpu.h>
#include <quorv/seq_file.h>

namespace {

class Interrupts : public ::testing::Test {
protected:
	void SetUp() override
	{
		for (unsigned int i = 0; i < 4; i++) {
			irq_desc_table[i].action = nullptr;
			irq_desc_table[i].chip = &chip;
			irq_desc_table[i].name = "edge";
		}
		memset(kstat_irqs_all, 0, sizeof(kstat_irqs_all));
		__get_cpu_var(irq_stat) = {};
		irq_err_count.counter = 0;
		irq_mis_count.counter = 0;
	}

	std::string row(loff_t pos)
	{
		char buf[4096];
		seq_file m{};
		m.buf = buf;
		m.size = sizeof(buf);
		EXPECT_EQ(show_interrupts(&m, &pos), 0);
		return std::string(buf, m.count);
	}

	irq_chip chip{.name = "XT-PIC"};
};

TEST_F(Interrupts, UnusedUncountedLinesAreLeftOut)
{
	EXPECT_EQ(row(3), "");
	// Past the summary position there is nothing at all.
	EXPECT_EQ(row(nr_irqs + 1), "");
}

TEST_F(Interrupts, FirstRowCarriesTheHeaderAndActionsAreListed)
{
	irqaction second{.name = "second"};
	irqaction first{.name = "first", .next = &second};
	irq_desc_table[0].action = &first;
	kstat_irqs_all[0][0] = 42;
	std::string text = row(0);
	// The number column is 4 wide with 1280 interrupts, the header pads it and the ": ".
	EXPECT_EQ(text.substr(0, 12), std::string(12, ' '));
	EXPECT_NE(text.find("CPU0       "), std::string::npos) << text;
	EXPECT_NE(text.find("\n   0:         42 "), std::string::npos) << text;
	EXPECT_NE(text.find("   XT-PIC-edge      first, second\n"), std::string::npos) << text;
}

TEST_F(Interrupts, CountedLineWithoutActionIsShown)
{
	kstat_irqs_all[2][0] = 7;
	std::string text = row(2);
	EXPECT_EQ(text.substr(0, 17), "   2:          7 ") << text;
	EXPECT_EQ(text.back(), '\n');
}

TEST_F(Interrupts, LastPositionPrintsTheSummary)
{
	__get_cpu_var(irq_stat).apic_timer_irqs = 5;
	irq_err_count.counter = 3;
	std::string text = row(nr_irqs);
	EXPECT_EQ(text.compare(0, 6, " NMI: "), 0) << text;
	EXPECT_NE(text.find(" LOC:          5   Local timer interrupts\n"), std::string::npos) << text;
	EXPECT_EQ(text.find("PLT"), std::string::npos);
	EXPECT_NE(text.find(" MCP: "), std::string::npos);
	EXPECT_NE(text.find(" ERR:          3\n MIS:          0\n"), std::string::npos) << text;
}

}  // namespace
