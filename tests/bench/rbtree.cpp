// The intrusive red-black tree beside std::map<int, ...> on the same shuffled keys:
// insertion, lookup and erasure of every key.
#include <benchmark/benchmark.h>

#include <map>
#include <vector>

#include <quorv/rbtree.h>

namespace {

// Runs insertion, lookup and erasure in every iteration and stops the clock around the two phases
// not being measured. Both containers get the same key sequence from a fixed seed, so their
// timings compare like with like. The tree links nodes embedded in caller-owned items and leaves
// searching to the helpers here, while the map allocates its own nodes.
struct item {
	rb_node node;
	int key;
	int value;
};

std::vector<int> shuffled_keys(size_t n)
{
	std::vector<int> keys(n);
	for (size_t i = 0; i < n; i++)
		keys[i] = (int)i * 7;
	// The xorshift state must start nonzero, since zero would only ever produce zero.
	u32 s = 2463534242u;
	// Fisher-Yates: slot i swaps with a slot in 0 to i, so the keys stay distinct multiples of 7,
	// such as 0, 7 and 14 for n = 3.
	for (size_t i = n - 1; i > 0; i--) {
		s ^= s << 13, s ^= s >> 17, s ^= s << 5;
		std::swap(keys[i], keys[s % (i + 1)]);
	}
	return keys;
}

// Descends to an empty child slot, keeping the address of that link so that the root and inner
// nodes need no separate cases. An equal key would go to the right.
void rb_insert_item(rb_root *root, item *it)
{
	rb_node **link = &root->rb_node, *parent = nullptr;
	while (*link) {
		parent = *link;
		link = it->key < rb_entry(parent, item, node)->key ? &parent->rb_left : &parent->rb_right;
	}
	// The node must be linked in before rb_insert_color, which recolours and rotates from it to
	// restore the balance.
	rb_link_node(&it->node, parent, link);
	rb_insert_color(&it->node, root);
}

item *rb_find_item(rb_root *root, int key)
{
	rb_node *n = root->rb_node;
	while (n) {
		item *it = rb_entry(n, item, node);
		if (key == it->key)
			return it;
		n = key < it->key ? n->rb_left : n->rb_right;
	}
	return nullptr;
}

enum class phase { insert, lookup, erase };

// Each iteration builds the tree, looks every key up, and erases it again; only the
// phase being measured is timed.
void run_rbtree(benchmark::State &state, phase measured)
{
	const auto keys = shuffled_keys(state.range(0));
	// The tree points into this vector, so it must not be resized while items are linked; its
	// storage is reused by every iteration.
	std::vector<item> items(keys.size());
	for (auto _ : state) {
		rb_root root = RB_ROOT;
		if (measured != phase::insert)
			state.PauseTiming();
		for (size_t i = 0; i < keys.size(); i++) {
			items[i].key = keys[i];
			rb_insert_item(&root, &items[i]);
		}
		if (measured != phase::insert)
			state.ResumeTiming();
		if (measured != phase::lookup)
			state.PauseTiming();
		for (int k : keys)
			benchmark::DoNotOptimize(rb_find_item(&root, k));
		if (measured != phase::lookup)
			state.ResumeTiming();
		if (measured != phase::erase)
			state.PauseTiming();
		for (auto &it : items)
			rb_erase(&it.node, &root);
		if (measured != phase::erase)
			state.ResumeTiming();
	}
	state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Mirrors run_rbtree phase by phase. The map is empty again before its destructor runs, so that
// teardown adds no node frees to the timing.
void run_map(benchmark::State &state, phase measured)
{
	const auto keys = shuffled_keys(state.range(0));
	// Map iterators stay valid while other elements are inserted or erased, so those saved at
	// insertion still serve the erase phase.
	std::vector<std::map<int, int>::iterator> where(keys.size());
	for (auto _ : state) {
		std::map<int, int> m;
		if (measured != phase::insert)
			state.PauseTiming();
		for (size_t i = 0; i < keys.size(); i++)
			where[i] = m.emplace(keys[i], 0).first;
		if (measured != phase::insert)
			state.ResumeTiming();
		if (measured != phase::lookup)
			state.PauseTiming();
		for (int k : keys)
			benchmark::DoNotOptimize(m.find(k));
		if (measured != phase::lookup)
			state.ResumeTiming();
		if (measured != phase::erase)
			state.PauseTiming();
		// By position, as rb_erase is given the node: no search in either.
		for (auto it : where)
			m.erase(it);
		if (measured != phase::erase)
			state.ResumeTiming();
	}
	state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_rbtree_insert(benchmark::State &s) { run_rbtree(s, phase::insert); }
void BM_map_insert(benchmark::State &s) { run_map(s, phase::insert); }
void BM_rbtree_lookup(benchmark::State &s) { run_rbtree(s, phase::lookup); }
void BM_map_lookup(benchmark::State &s) { run_map(s, phase::lookup); }
void BM_rbtree_erase(benchmark::State &s) { run_rbtree(s, phase::erase); }
void BM_map_erase(benchmark::State &s) { run_map(s, phase::erase); }

} // namespace

BENCHMARK(BM_rbtree_insert)->Arg(1000)->Arg(100000);
BENCHMARK(BM_map_insert)->Arg(1000)->Arg(100000);
BENCHMARK(BM_rbtree_lookup)->Arg(1000)->Arg(100000);
BENCHMARK(BM_map_lookup)->Arg(1000)->Arg(100000);
BENCHMARK(BM_rbtree_erase)->Arg(1000)->Arg(100000);
BENCHMARK(BM_map_erase)->Arg(1000)->Arg(100000);

BENCHMARK_MAIN();
