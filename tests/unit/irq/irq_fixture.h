// A clean interrupt layer for every test: descriptors as at boot, no softirq pending, no
// handler installed, the 8259 cache all masked, interrupts disabled as on entry from a stub.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_kernel.h"
#include "ioport_host.h"
#include "apic_regs_host.h"
#include "tick_idle_off_host.h"

#include <asm/hardirq.h>
#include <asm/hw_irq.h>
#include <asm/i8259.h>
#include <asm/irqflags.h>
#include <quorv/cpu.h>
#include <quorv/hardirq.h>
#include <quorv/interrupt.h>
#include <quorv/irq.h>
#include <quorv/jiffies.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/kernel_stat.h>
#include <quorv/sched.h>
#include <quorv/timer.h>

// A controller whose operations are recorded, in the order they happen.
struct fake_chip {
	static inline std::vector<std::string> calls;
	static inline int set_type_result;

	static void record(const char *op, unsigned int irq) { calls.push_back(std::string(op) + ":" + std::to_string(irq)); }
	static unsigned int startup(unsigned int irq) { record("startup", irq); return 0; }
	static void shutdown(unsigned int irq) { record("shutdown", irq); }
	static void enable(unsigned int irq) { record("enable", irq); }
	static void disable(unsigned int irq) { record("disable", irq); }
	static void ack(unsigned int irq) { record("ack", irq); }
	static void mask(unsigned int irq) { record("mask", irq); }
	static void unmask(unsigned int irq) { record("unmask", irq); }
	static void eoi(unsigned int irq) { record("eoi", irq); }
	static int set_type(unsigned int irq, unsigned int type)
	{
		record("set_type", irq);
		return set_type_result;
	}
	static int set_wake(unsigned int irq, unsigned int on) { record(on ? "wake_on" : "wake_off", irq); return 0; }

	static irq_chip make()
	{
		irq_chip c{};
		c.name = "fake";
		c.startup = startup;
		c.shutdown = shutdown;
		c.enable = enable;
		c.disable = disable;
		c.ack = ack;
		c.mask = mask;
		c.unmask = unmask;
		c.eoi = eoi;
		c.set_type = set_type;
		return c;
	}
};

class IrqTest : public ::testing::Test {
protected:
	irq_chip chip = fake_chip::make();

	void SetUp() override
	{
		for (unsigned int i = 0; i < NR_IRQS; i++) {
			irq_desc_table[i] = {};
			irq_desc_table[i].handle_irq = handle_bad_irq;
			irq_desc_table[i].chip = &no_irq_chip;
			irq_desc_table[i].status = IRQ_DISABLED;
			irq_desc_table[i].depth = 1;
		}
		memset(kstat_irqs_all, 0, sizeof(kstat_irqs_all));
		early_irq_init();
		noirqdebug = 0;
		irqfixup = 0;
		jiffies = 1000;
		printk_ratelimit_state.begin = 0;
		printk_ratelimit_state.printed = 0;
		printk_ratelimit_state.missed = 0;
		fake_chip::calls.clear();
		fake_chip::set_type_result = 0;

		current_thread_info()->preempt_count = 0;
		__get_cpu_var(irq_stat) = {};
		__get_cpu_var(kstat) = {};
		// This CPU's timer wheel, made once: a line switched off arms its poll timer there.
		static softirq_action wheel = [] {
			init_timers();
			return softirq_vec[TIMER_SOFTIRQ];
		}();
		for (auto &a : softirq_vec)
			a.action = nullptr;
		softirq_vec[TIMER_SOFTIRQ] = wheel;
		// softirq_init registers it, once per world.
		unregister_cpu_notifier(&remote_softirq_cpu_notifier);
		softirq_init();
		irq_err_count.counter = 0;

		cached_irq_mask = 0xffff;
		spurious_irq_mask = 0;
		host_io_reset();
		local_irq_disable();
		host_log_clear();
	}

	void TearDown() override { local_irq_enable(); }

	// A line driven by the fake chip with the given flow handler.
	struct irq_desc *line(unsigned int irq, irq_flow_handler_t flow)
	{
		set_irq_chip_and_handler(irq, &chip, flow);
		return irq_to_desc(irq);
	}

	unsigned int count(unsigned int irq) { return kstat_irqs_cpu(irq, smp_processor_id()); }
};

inline std::vector<std::string> &chip_calls() { return fake_chip::calls; }
