// Batching of hypercalls into one multicall, so that a context switch or a run of page-table
// updates costs one trip into the hypervisor; failed entries are reported with who queued them.
#include <asm/xen/hypercall.h>
#include <asm/xen/multicalls.h>
#include <quorv/bug.h>
#include <quorv/kernel.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/smp.h>
#include <quorv/string.h>

extern "C" {
// Each CPU fills its own buffer: entries, their argument bytes and callbacks pile up under three
// indexes until xen_mc_flush sends the entries, runs the callbacks and resets all three.
DEFINE_PER_CPU(mc_buffer, mc_buffer);
DEFINE_PER_CPU(unsigned long, xen_mc_irq_flags);
}

namespace {

constexpr unsigned int mc_align = 8;

// Rounds a byte offset up to a multiple of 8: 13 becomes 16, 16 stays 16.
unsigned int mc_round(unsigned int idx) { return (idx + mc_align - 1) & ~(mc_align - 1); }

void mc_report_failures(mc_buffer *b, int failed)
{
	printk(KERN_ERR "%d multicall(s) failed: cpu %d\n", failed, smp_processor_id());
	dump_stack();
	for (unsigned int i = 0; i < b->mcidx; i++)
		printk(KERN_DEBUG "  call %2d/%d: op=%lu arg=[%lx] result=%ld\t%pF\n", i + 1, b->mcidx,
		       b->debug[i].op, b->debug[i].args[0], b->entries[i].result, b->caller[i]);
}

}  // namespace

extern "C" void xen_mc_flush(void)
{
	mc_buffer *b = &__get_cpu_var(mc_buffer);
	int failed = 0;
	unsigned long flags;

	local_irq_save(flags);
	if (b->mcidx) {
		// The failure report takes op and arguments from this copy, made before Xen gets the
		// entries, and only the result from the entries themselves.
		memcpy(b->debug, b->entries, b->mcidx * sizeof(multicall_entry));
		if (HYPERVISOR_multicall(b->entries, b->mcidx) != 0)
			BUG();
		for (unsigned int i = 0; i < b->mcidx; i++)
			if (b->entries[i].result < 0)
				failed++;
		if (failed)
			mc_report_failures(b, failed);
		b->mcidx = 0;
		b->argidx = 0;
	} else {
		BUG_ON(b->argidx != 0);
	}
	// Callbacks run even with no entries queued, and with interrupts still off; a page-table lock
	// released here has therefore been held until its pin was issued.
	for (unsigned int i = 0; i < b->cbidx; i++)
		b->callbacks[i].fn(b->callbacks[i].data);
	b->cbidx = 0;
	local_irq_restore(flags);
	WARN_ON(failed);
}

// The entry counts as queued before the caller has filled it, so nothing may flush between this
// call and the filling.
extern "C" multicall_space __xen_mc_entry(size_t args)
{
	mc_buffer *b = &__get_cpu_var(mc_buffer);

	BUG_ON(b->argidx > MC_ARGS);
	if (b->mcidx == MC_BATCH || mc_round(b->argidx) + args > MC_ARGS)
		xen_mc_flush();
	BUG_ON(args > MC_ARGS);
	b->argidx = mc_round(b->argidx);
	multicall_space ret;
	ret.mc = &b->entries[b->mcidx];
	b->caller[b->mcidx] = __builtin_return_address(0);
	b->mcidx++;
	ret.args = (u8 *)b->args + b->argidx;
	b->argidx += args;
	BUG_ON(b->argidx > MC_ARGS);
	return ret;
}

extern "C" multicall_space xen_mc_extend_args(unsigned long op, size_t size)
{
	mc_buffer *b = &__get_cpu_var(mc_buffer);
	multicall_space ret = {nullptr, nullptr};

	BUG_ON(b->argidx > MC_ARGS);
	// The new bytes must directly follow the last entry's arguments to extend its array, hence no
	// rounding; on null the caller has to start a new entry.
	if (b->mcidx == 0 || b->entries[b->mcidx - 1].op != op || b->argidx + size > MC_ARGS)
		return ret;
	ret.mc = &b->entries[b->mcidx - 1];
	ret.args = (u8 *)b->args + b->argidx;
	b->argidx += size;
	return ret;
}

extern "C" void xen_mc_callback(void (*fn)(void *data), void *data)
{
	mc_buffer *b = &__get_cpu_var(mc_buffer);

	// A full list forces out the pending entries early, so the new callback still runs after the
	// calls queued before it.
	if (b->cbidx == MC_BATCH)
		xen_mc_flush();
	b->callbacks[b->cbidx++] = {fn, data};
}
