// Byte reads from the embedded controller on the simulated controller: by busy polling (the
// workaround mode), and driven by the controller's GPE from a second thread standing for the
// interrupt; beside the bare port accesses a read needs (status and data ports, no protocol),
// measured in the same run.
#include <benchmark/benchmark.h>

#include <atomic>

#include "../unit/acpi_kit/ec_sim.h"
#include "fake_sched.h"
#include "host_kernel.h"

#include <asm/io.h>
#include <quorv/acpi/ec.h>
#include <quorv/hardirq.h>

#include "../../drivers/acpi/ec.h"

namespace {

struct bench_ec {
	ec_sim sim;
	acpi_ec ec{};

	bench_ec()
	{
		host_reset();
		host_io_reset();
		sim.install();
		for (int i = 0; i < 256; i++)
			sim.regs[i] = (u8)i;
		mutex_init(&ec.lock);
		init_waitqueue_head(&ec.wait);
		INIT_LIST_HEAD(&ec.list);
		spin_lock_init(&ec.curr_lock);
		ec.command_addr = ec_sim::COMMAND;
		ec.data_addr = ec_sim::DATA;
		ec.gpe = 0x10;
		ec.flags = 1ul << EC_FLAGS_QUERY_PENDING;  // no queries: none are raised
		first_ec = &ec;
	}

	~bench_ec()
	{
		first_ec = nullptr;
		EC_FLAGS_MSI = 0;
		host_io_reset();
	}
};

// The accesses one read makes without the driver: command, address, status polls, the byte.
void BM_bare_ports(benchmark::State &state)
{
	bench_ec b;
	u8 addr = 0;
	for (auto _ : state) {
		outb(0x80, ec_sim::COMMAND);
		benchmark::DoNotOptimize(inb(ec_sim::COMMAND));
		outb(addr, ec_sim::DATA);
		benchmark::DoNotOptimize(inb(ec_sim::COMMAND));
		benchmark::DoNotOptimize(inb(ec_sim::DATA));
		addr++;
	}
}
BENCHMARK(BM_bare_ports);

void BM_ec_read_polling(benchmark::State &state)
{
	bench_ec b;
	EC_FLAGS_MSI = 1;
	u8 addr = 0, value = 0;
	for (auto _ : state) {
		if (ec_read(addr, &value) || value != addr) {
			state.SkipWithError("read failed");
			break;
		}
		addr++;
	}
}
BENCHMARK(BM_ec_read_polling);

// The controller asks for attention after each step; the "interrupt" thread runs the GPE
// handler, which moves the transaction on and wakes the reader when it is done.
void BM_ec_read_interrupt(benchmark::State &state)
{
	bench_ec b;
	std::atomic<bool> pending{false}, stop{false};
	b.sim.on_ready = [&] { pending = true; };
	fake_task *irq = fake_task_start("ec_gpe", [&] {
		while (!stop) {
			if (!pending.exchange(false))
				continue;
			current_thread_info()->preempt_count += HARDIRQ_OFFSET;
			acpi_ec_gpe_handler(&b.ec);
			current_thread_info()->preempt_count -= HARDIRQ_OFFSET;
		}
	});
	u8 addr = 0, value = 0;
	for (auto _ : state) {
		if (ec_read(addr, &value) || value != addr) {
			state.SkipWithError("read failed");
			break;
		}
		addr++;
	}
	stop = true;
	fake_task_join(irq);
}
BENCHMARK(BM_ec_read_interrupt)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
