// The allocators' trace events as their tracepoints fire them: which events each allocation and
// free raises, in order, with the sizes and blocks they report.
#include <functional>
#include <string>
#include <vector>

#include "built_sizes.h"
#include "slub_fixture.h"

#include <quorv/sprintf.h>
#include <trace/kmem.h>

namespace {

// The probes are plain functions with no context argument, so they hand their results to the tests
// through this list and last_ptr. It keeps firing order, and the comparison with the expected
// events depends on that order.
std::vector<std::string> fired;
// Written by the two allocation probes. When one allocation raises both events, as the built-time
// 100-byte case does, the later one, kmalloc, leaves its pointer here.
const void *last_ptr;

void record(const char *what) { fired.emplace_back(what); }

void on_kmalloc(unsigned long call_site, const void *ptr, size_t req, size_t alloc, gfp_t)
{
	char line[64];
	// A request for 100 bytes served from a 128-byte slot reads "kmalloc 100/128". A zero call
	// site adds " no site", which matches no expected string, so a lost call site fails the case.
	snprintf(line, sizeof(line), "kmalloc %zu/%zu%s", req, alloc, call_site ? "" : " no site");
	record(line);
	last_ptr = ptr;
}
void on_cache_alloc(unsigned long, const void *ptr, size_t, size_t, gfp_t)
{
	record("kmem_cache_alloc");
	last_ptr = ptr;
}
void on_kfree(unsigned long, const void *) { record("kfree"); }
void on_cache_free(unsigned long, const void *) { record("kmem_cache_free"); }
void on_free_direct(page *, unsigned int order)
{
	char line[32];
	snprintf(line, sizeof(line), "mm_page_free_direct %u", order);
	record(line);
}

class trace_test : public slub_test {
protected:
	void SetUp() override
	{
		slub_test::SetUp();
		ASSERT_EQ(register_trace_kmalloc(on_kmalloc), 0);
		ASSERT_EQ(register_trace_kmem_cache_alloc(on_cache_alloc), 0);
		ASSERT_EQ(register_trace_kfree(on_kfree), 0);
		ASSERT_EQ(register_trace_kmem_cache_free(on_cache_free), 0);
		ASSERT_EQ(register_trace_mm_page_free_direct(on_free_direct), 0);
		// The base set-up starts the allocator before the probes are registered. Clearing here
		// gives the test an empty list whatever fired in between.
		fired.clear();
	}

	void TearDown() override
	{
		// The probes come off before the base class tears down, so later tests in the process
		// don't fire into this list.
		unregister_trace_mm_page_free_direct(on_free_direct);
		unregister_trace_kmem_cache_free(on_cache_free);
		unregister_trace_kfree(on_kfree);
		unregister_trace_kmem_cache_alloc(on_cache_alloc);
		unregister_trace_kmalloc(on_kmalloc);
		slub_test::TearDown();
	}
};

TEST_F(trace_test, EachAllocationAndFreeRaisesItsEvents)
{
	kmem_cache *own = own_cache("traced", 40);
	void *small = __kmalloc(100, GFP_KERNEL);
	void *large = __kmalloc(9000, GFP_KERNEL);
	void *obj = kmem_cache_alloc(own, GFP_KERNEL);
	// The blocks that the free cases need are allocated beforehand and their events dropped here,
	// so those cases see just the events of the free.
	fired.clear();

	struct {
		const char *what;
		std::function<void *()> op;  // returns the block an allocation gave, else null
		// Compared as a whole, so an extra, missing or reordered event fails. Freeing the
		// 9000-byte block expects order 2: it needs three 4096-byte pages, rounded up to four.
		std::vector<std::string> events;
	} cases[] = {
		{"built-time size", [] { return built_100(GFP_KERNEL); }, {"kmem_cache_alloc", "kmalloc 100/128"}},
		{"built-time large size", [] { return built_large(GFP_KERNEL); }, {"kmalloc 10000/16384"}},
		{"run-time size", [] { return __kmalloc(100, GFP_KERNEL); }, {"kmalloc 100/128"}},
		{"run-time large size", [] { return __kmalloc(20000, GFP_KERNEL); }, {"kmalloc 20000/32768"}},
		{"cache object", [own] { return kmem_cache_alloc(own, GFP_KERNEL); }, {"kmem_cache_alloc"}},
		{"kfree of null", [] { return kfree(nullptr), nullptr; }, {"kfree"}},
		{"kfree of the zero-size pointer", [] { return kfree(ZERO_SIZE_PTR), nullptr; }, {"kfree"}},
		{"kfree of an object", [small] { return kfree(small), nullptr; }, {"kfree"}},
		{"kfree of a large block", [large] { return kfree(large), nullptr; },
		 {"kfree", "mm_page_free_direct 2"}},
		{"cache free", [own, obj] { return kmem_cache_free(own, obj), nullptr; }, {"kmem_cache_free"}},
	};
	for (auto &c : cases) {
		fired.clear();
		last_ptr = nullptr;
		void *got = c.op();
		EXPECT_EQ(fired, c.events) << c.what;
		// The free operations return null and report no block, so the pointer comparison is for
		// allocations.
		if (got) {
			EXPECT_EQ(last_ptr, got) << c.what;
		}
	}
}

}  // namespace
