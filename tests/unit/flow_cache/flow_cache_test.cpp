// The flow cache through its lookups: answers cached per flow until the generation moves, errors
// that keep the old answer, flushes, the ten-minute re-seed and the cut at the high-water mark.
// The cache lives in per-CPU memory, which the harness makes afresh for every test: one test
// takes a cache through its life, case after case, each from an emptied cache.
#include <gtest/gtest.h>

#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/flow.h>
#include <quorv/jiffies.h>
#include <quorv/timer.h>

#include "fake_machine.h"

namespace {

// An object the resolver hands out: its count is the cache's references plus the callers'.
struct policy {
	atomic_t refcnt{};
	int refs() const { return __atomic_load_n(&refcnt.counter, __ATOMIC_SEQ_CST); }
};

struct resolver_state {
	policy *answer = nullptr;
	int error = 0;
	int calls = 0;
} resolver;

int resolve(net *, flowi *, u16, u8, void **objp, atomic_t **refp)
{
	resolver.calls++;
	if (resolver.error)
		return resolver.error;
	if (resolver.answer)
		__atomic_add_fetch(&resolver.answer->refcnt.counter, 1, __ATOMIC_SEQ_CST);
	*objp = resolver.answer;
	*refp = resolver.answer ? &resolver.answer->refcnt : nullptr;
	return 0;
}

void bump_genid() { __atomic_add_fetch(&flow_cache_genid.counter, 1, __ATOMIC_SEQ_CST); }

flowi key(unsigned int n)
{
	flowi fl{};
	fl.oif = 1;
	fl.fl4_dst = n;
	fl.proto = 6;
	return fl;
}

// Looks up and drops the caller's reference, as a user of the answer would.
void *lookup(flowi fl, u8 dir = FLOW_DIR_OUT)
{
	void *obj = flow_cache_lookup(nullptr, &fl, 2, dir, resolve);
	if (obj && !IS_ERR(obj))
		__atomic_sub_fetch(&static_cast<policy *>(obj)->refcnt.counter, 1, __ATOMIC_SEQ_CST);
	return obj;
}

// The re-seed timer's work: every CPU empties its cache at its next lookup.
void reseed() { flow_hash_rnd_timer.function(flow_hash_rnd_timer.data); }

// Starts a case: stale objects dropped, the cache emptied at the next lookup, the resolver reset.
void next_case()
{
	bump_genid();
	flow_cache_flush();
	reseed();
	resolver = {};
}

void hits_until_the_generation_moves()
{
	policy first, second;
	resolver.answer = &first;
	EXPECT_EQ(lookup(key(1)), &first);
	EXPECT_EQ(lookup(key(1)), &first);
	EXPECT_EQ(resolver.calls, 1);
	EXPECT_EQ(first.refs(), 1);  // the cache's own

	// Family and direction are part of the key.
	EXPECT_EQ(lookup(key(1), FLOW_DIR_IN), &first);
	EXPECT_EQ(resolver.calls, 2);

	bump_genid();
	resolver.answer = &second;
	EXPECT_EQ(lookup(key(1)), &second);
	EXPECT_EQ(resolver.calls, 3);
	EXPECT_EQ(second.refs(), 1);
	EXPECT_EQ(first.refs(), 1);  // still held by the inbound entry: stale, not flushed
	next_case();
	EXPECT_EQ(first.refs(), 0);
}

void an_error_keeps_the_previous_object()
{
	policy kept;
	resolver.answer = &kept;
	lookup(key(2));
	bump_genid();
	resolver.error = -ENOENT;
	void *obj = lookup(key(2));
	ASSERT_TRUE(IS_ERR(obj));
	EXPECT_EQ(PTR_ERR(obj), -ENOENT);
	EXPECT_EQ(kept.refs(), 1);

	// Still stale: the next lookup asks again.
	resolver.error = 0;
	EXPECT_EQ(lookup(key(2)), &kept);
	EXPECT_EQ(resolver.calls, 3);
	EXPECT_EQ(kept.refs(), 1);
	next_case();
}

void a_null_answer_is_cached_without_a_reference()
{
	EXPECT_EQ(lookup(key(3)), nullptr);
	EXPECT_EQ(lookup(key(3)), nullptr);
	EXPECT_EQ(resolver.calls, 1);
	next_case();
}

void a_flush_drops_only_stale_objects()
{
	policy stale, fresh;
	resolver.answer = &stale;
	lookup(key(6));
	bump_genid();
	resolver.answer = &fresh;
	lookup(key(7));

	flow_cache_flush();
	EXPECT_EQ(stale.refs(), 0);
	EXPECT_EQ(fresh.refs(), 1);
	EXPECT_EQ(lookup(key(7)), &fresh);
	EXPECT_EQ(resolver.calls, 2);
	next_case();
}

void the_reseed_empties_the_cache_at_the_next_lookup()
{
	policy obj;
	resolver.answer = &obj;
	lookup(key(4));
	lookup(key(5));
	EXPECT_EQ(obj.refs(), 2);

	reseed();
	EXPECT_EQ(flow_hash_rnd_timer.expires, jiffies + 10ul * 60 * HZ);
	EXPECT_EQ(obj.refs(), 2);  // nothing happens until the CPU looks up again
	EXPECT_EQ(lookup(key(4)), &obj);
	EXPECT_EQ(resolver.calls, 3);
	EXPECT_EQ(obj.refs(), 1);
	next_case();
}

void past_the_high_water_mark_every_chain_is_cut_to_two()
{
	policy shared;
	resolver.answer = &shared;
	for (unsigned int i = 0; i <= 4096; i++)
		lookup(key(10000 + i));
	EXPECT_EQ(shared.refs(), 4097);
	// The insertion that finds more than 4096 entries cuts first.
	lookup(key(20000));
	EXPECT_LE(shared.refs(), 2 * 1024 + 1);
	EXPECT_GT(shared.refs(), 1024);
	next_case();
	EXPECT_EQ(shared.refs(), 0);
}

TEST(FlowCache, OneCacheThroughItsLife)
{
	fake_machine::build({.dma = 0, .normal = 256, .high = 0});
	init_timers();  // the re-seed timer starts with the cache
	flow_cache_init();
	next_case();

	const struct {
		const char *name;
		void (*run)();
	} cases[] = {
		{"hits until the generation moves", hits_until_the_generation_moves},
		{"an error keeps the previous object", an_error_keeps_the_previous_object},
		{"a null answer is cached without a reference", a_null_answer_is_cached_without_a_reference},
		{"a flush drops only stale objects", a_flush_drops_only_stale_objects},
		{"the re-seed empties the cache at the next lookup", the_reseed_empties_the_cache_at_the_next_lookup},
		{"past the high-water mark every chain is cut to two", past_the_high_water_mark_every_chain_is_cut_to_two},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		c.run();
	}
}

}  // namespace
