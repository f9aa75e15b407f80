// The rendezvous that keeps every CPU's range registers identical: all online CPUs program
// the same register at the same time, and CPUs coming up copy the boot CPU's state.
#include <asm/irqflags.h>
#include <asm/system.h>
#include <quorv/cpumask.h>
#include <quorv/panic.h>
#include <quorv/smp.h>

#include "mtrr.h"

namespace {

bool mtrr_aps_delayed_init;

struct set_mtrr_data {
	int count;
	int gate;
	unsigned long smp_base;
	unsigned long smp_size;
	unsigned int smp_reg;
	mtrr_type smp_type;
};

int count_of(set_mtrr_data *d) { return __atomic_load_n(&d->count, __ATOMIC_ACQUIRE); }
void count_dec(set_mtrr_data *d) { __atomic_sub_fetch(&d->count, 1, __ATOMIC_ACQ_REL); }
void count_reset(set_mtrr_data *d, int n) { __atomic_store_n(&d->count, n, __ATOMIC_RELEASE); }
int gate_of(set_mtrr_data *d) { return __atomic_load_n(&d->gate, __ATOMIC_ACQUIRE); }
void gate_set(set_mtrr_data *d, int v) { __atomic_store_n(&d->gate, v, __ATOMIC_RELEASE); }

void wait_count_zero(set_mtrr_data *d)
{
	while (count_of(d))
		cpu_relax();
}

// The work of one CPU in a rendezvous: one register, or the whole saved state.
void do_local_set(set_mtrr_data *d, bool whole_state)
{
	if (d->smp_reg != ~0U)
		mtrr_if->set(d->smp_reg, d->smp_base, d->smp_size, d->smp_type);
	else if (whole_state)
		mtrr_if->set_all();
}

void ipi_handler(void *info)
{
	set_mtrr_data *d = static_cast<set_mtrr_data *>(info);
	unsigned long flags;

	local_irq_save(flags);
	count_dec(d);
	while (!gate_of(d))
		cpu_relax();
	do_local_set(d, mtrr_aps_delayed_init);
	count_dec(d);
	while (gate_of(d))
		cpu_relax();
	count_dec(d);
	local_irq_restore(flags);
}

}  // namespace

extern "C" {

// Every online CPU programs the same register at the same time, interrupts off, so none runs
// with registers that differ from the others while they use memory.
void set_mtrr(unsigned int reg, unsigned long base, unsigned long size, mtrr_type type)
{
	set_mtrr_data data;
	unsigned long flags;
	// The CPUs smp_call_function reaches: a CPU coming up is not online yet itself.
	int others = (int)num_online_cpus() - (cpu_online((unsigned int)smp_processor_id()) ? 1 : 0);

	data.smp_reg = reg;
	data.smp_base = base;
	data.smp_size = size;
	data.smp_type = type;
	count_reset(&data, others);
	gate_set(&data, 0);

	if (smp_call_function(ipi_handler, &data, 0) != 0)
		panic("mtrr: timed out waiting for other CPUs\n");

	local_irq_save(flags);
	wait_count_zero(&data);
	count_reset(&data, others);
	gate_set(&data, 1);
	do_local_set(&data, !mtrr_aps_delayed_init);
	wait_count_zero(&data);
	count_reset(&data, others);
	gate_set(&data, 0);
	wait_count_zero(&data);
	local_irq_restore(flags);
}

void mtrr_ap_init(void)
{
	if (!mtrr_if || !mtrr_if->use_intel_if || mtrr_aps_delayed_init)
		return;
	// The new CPU is not online yet: it loads the state itself, the others only wait.
	set_mtrr(~0U, 0, 0, 0);
}

void mtrr_save_state(void)
{
	smp_call_function_single(0, mtrr_save_fixed_ranges, nullptr, 1);
}

void set_mtrr_aps_delayed_init(void)
{
	if (!mtrr_if || !mtrr_if->use_intel_if)
		return;
	mtrr_aps_delayed_init = true;
}

void mtrr_aps_init(void)
{
	if (!mtrr_if || !mtrr_if->use_intel_if)
		return;
	set_mtrr(~0U, 0, 0, 0);
	mtrr_aps_delayed_init = false;
}

}
