// The cost of tracing against a plain out-of-line call in the same process: a 64-byte event
// (a context switch) written through its probe, reserve to commit, and a tracepoint site whose
// event is off.
#include <benchmark/benchmark.h>

#include "host_kernel.h"
#include "../harness/vfs_world.h"

#include "../../kernel/trace/trace.h"

#include <quorv/beancounter.h>
#include <quorv/debugfs.h>
#include <quorv/mount.h>
#include <quorv/slab.h>
#include <quorv/ve.h>
#include <quorv/sched.h>
#include <trace/sched.h>

#include <string.h>

namespace {

task_struct prev_task, next_task;

// The baseline: a call the compiler cannot inline or drop, with the site's arguments.
noinline void plain_call(struct rq *rq, task_struct *prev, task_struct *next)
{
	benchmark::DoNotOptimize(rq);
	benchmark::DoNotOptimize(prev);
	benchmark::DoNotOptimize(next);
}

void call(benchmark::State &state)
{
	for (auto _ : state)
		plain_call(nullptr, &prev_task, &next_task);
}

void event_write(benchmark::State &state)
{
	if (trace_set_clr_event("sched", "sched_switch", 1)) {
		state.SkipWithError("the event could not be switched on");
		return;
	}
	unsigned long before = ring_buffer_entries(global_trace.buffer) +
			       ring_buffer_overruns(global_trace.buffer);
	for (auto _ : state)
		trace_sched_switch(nullptr, &prev_task, &next_task);
	trace_set_clr_event("sched", "sched_switch", 0);
	// Every call wrote its record.
	unsigned long written = ring_buffer_entries(global_trace.buffer) +
				ring_buffer_overruns(global_trace.buffer) - before;
	if (written != state.iterations())
		state.SkipWithError("records were lost");
}

void disabled_site(benchmark::State &state)
{
	for (auto _ : state)
		trace_sched_switch(nullptr, &prev_task, &next_task);
}

BENCHMARK(call)->Name("plain_call");
BENCHMARK(event_write)->Name("event_write_64_bytes");
BENCHMARK(disabled_site)->Name("disabled_tracepoint_site");

}  // namespace

int main(int argc, char **argv)
{
	host_reset();
	// The file-system world debugfs builds its files in.
	vfs_world_up();
	mnt_init();
	init_task.ve_task_info.exec_env = &ve0;
	names_cachep = kmem_cache_create("names_cache", 4096, 0, 0, nullptr);
	files_init(8192);
	ub_init_early();
	if (debugfs_init() || tracer_alloc_buffers() || init_events() || event_trace_init())
		return 1;
	// The event's object is linked only when named: its entry in the event section comes with it.
	benchmark::DoNotOptimize(&event_sched_switch);
	strcpy(prev_task.comm, "writer");
	prev_task.pid = 42;
	strcpy(next_task.comm, "reader");
	next_task.pid = 43;
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
