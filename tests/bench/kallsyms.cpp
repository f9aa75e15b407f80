// Symbol lookups over synthetic tables of 1k to 256k symbols (the image has some 18k): an
// address lookup is a binary search plus at most one marker block of record skips, so its cost
// grows with log n, and the skips within a block cost about the same at every table size.
// The name lookup walks the whole table, for contrast.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "kallsyms_host.h"
#include "kallsyms_table.h"
#include "sections_host.h"

#include <asm/sections.h>
#include <quorv/kallsyms.h>

namespace {

const char *const subsystems[] = {"sched", "mm", "vfs", "tcp", "ext3", "irq", "pci", "usb",
				  "ipc", "crypto", "block", "rcu", "timer", "acpi", "ve", "ub"};
const char *const verbs[] = {"get", "put", "alloc", "free", "init", "lookup", "insert", "remove",
			     "do", "try", "update", "show"};
const char *const objects[] = {"page", "inode", "dentry", "task", "lock", "queue", "entry",
			       "node", "buffer", "table", "sock", "request", "device"};

struct synthetic {
	ksym::table t;
	std::vector<unsigned long> addresses, markers;
	std::vector<ksym::symbol> syms;
};

u32 next_random(u32 &s)
{
	s ^= s << 13, s ^= s >> 17, s ^= s << 5;
	return s;
}

// n functions spread over the host's core text, named like kernel functions.
std::unique_ptr<synthetic> make_table(size_t n)
{
	auto t = std::make_unique<synthetic>();
	const u32 step = HOST_TEXT_BYTES / n, base = (u32)(unsigned long)_stext;
	u32 s = 88172645u;
	for (size_t i = 0; i < n; i++) {
		std::string name = subsystems[next_random(s) % std::size(subsystems)];
		name = name + "_" + verbs[next_random(s) % std::size(verbs)] + "_" +
		       objects[next_random(s) % std::size(objects)] + "_" + std::to_string(i);
		t->syms.push_back({base + (u32)i * step + next_random(s) % step, i % 3 ? 't' : 'T', name});
	}
	t->t = ksym::encode(t->syms);
	t->addresses.assign(t->t.addresses.begin(), t->t.addresses.end());
	t->markers.assign(t->t.markers.begin(), t->t.markers.end());
	return t;
}

// Tables are made once per size: making the largest takes seconds.
std::vector<std::unique_ptr<synthetic>> tables;

const synthetic &install(size_t n)
{
	for (const auto &t : tables) {
		if (t->syms.size() == n) {
			host_kallsyms_install({n, t->addresses.data(), t->t.names.data(), t->markers.data(),
					       t->t.token_table.data(), t->t.token_index.data()});
			return *t;
		}
	}
	tables.push_back(make_table(n));
	return install(n);
}

// Addresses inside symbols spread over the whole table, in a scattered order.
std::vector<unsigned long> probes(const synthetic &t, size_t count, size_t index_mod = 0, bool by_mod = false)
{
	std::vector<unsigned long> out;
	u32 s = 2463534242u;
	while (out.size() < count) {
		size_t i = next_random(s) % t.syms.size();
		if (by_mod)
			i = i - i % ksym::marker_stride + index_mod;
		if (i >= t.syms.size())
			continue;
		out.push_back(t.syms[i].addr + 1);
	}
	return out;
}

void BM_lookup(benchmark::State &state)
{
	const synthetic &t = install(state.range(0));
	const auto addrs = probes(t, 4096);
	char name[KSYM_NAME_LEN];
	unsigned long size, offset;
	size_t i = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(kallsyms_lookup(addrs[i++ & 4095], &size, &offset, nullptr, name));
		benchmark::ClobberMemory();
	}
	state.SetComplexityN(state.range(0));
	host_kallsyms_clear();
}
BENCHMARK(BM_lookup)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Complexity(benchmark::oLogN);

// Records at the start of a marker block and at its end (255 skips), in a 64k table.
void BM_lookup_marker_position(benchmark::State &state)
{
	const synthetic &t = install(1 << 16);
	const auto addrs = probes(t, 4096, state.range(0), true);
	char name[KSYM_NAME_LEN];
	size_t i = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(kallsyms_lookup(addrs[i++ & 4095], nullptr, nullptr, nullptr, name));
		benchmark::ClobberMemory();
	}
	host_kallsyms_clear();
}
BENCHMARK(BM_lookup_marker_position)->Arg(0)->Arg(128)->Arg(255);

// What an oops line costs: "%pS" through vsnprintf.
void BM_format_pS(benchmark::State &state)
{
	const synthetic &t = install(1 << 16);
	const auto addrs = probes(t, 4096);
	char buf[KSYM_SYMBOL_LEN + 16];
	size_t i = 0;
	for (auto _ : state)
		benchmark::DoNotOptimize(snprintf(buf, sizeof(buf), "%pS", (void *)addrs[i++ & 4095]));
	host_kallsyms_clear();
}
BENCHMARK(BM_format_pS);

// Name to address expands every record up to the match: linear in n.
void BM_lookup_name(benchmark::State &state)
{
	const synthetic &t = install(state.range(0));
	u32 s = 1;
	for (auto _ : state) {
		const std::string &name = t.syms[next_random(s) % t.syms.size()].name;
		benchmark::DoNotOptimize(kallsyms_lookup_name(name.c_str()));
	}
	state.SetComplexityN(state.range(0));
	host_kallsyms_clear();
}
BENCHMARK(BM_lookup_name)->RangeMultiplier(4)->Range(1 << 10, 1 << 14)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
