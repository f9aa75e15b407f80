// The 64-bit atomics: results of each operation across the 32-bit halves, and no lost
// updates under contention.
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <asm/atomic64.h>

// Each row gives a start value, one operation, what it must return and what must be left in
// memory. Adding 1 to 0xffffffff has to give 0x100000000, with the carry entering the upper half;
// a subtraction borrows the other way.
TEST(atomic64, OperationsCarryAcrossTheHalves)
{
	struct op_case {
		const char *name;
		int64_t start;
		int64_t (*op)(atomic64_t *);
		int64_t result;
		int64_t after;
	};
	const op_case cases[] = {
		{"add_return", 0xffffffffLL, [](atomic64_t *v) { return (int64_t)atomic64_add_return(1, v); }, 0x100000000LL, 0x100000000LL},
		{"sub_return", 0x100000000LL, [](atomic64_t *v) { return (int64_t)atomic64_sub_return(1, v); }, 0xffffffffLL, 0xffffffffLL},
		{"inc_return", -1, [](atomic64_t *v) { return (int64_t)atomic64_inc_return(v); }, 0, 0},
		{"dec_return", 0, [](atomic64_t *v) { return (int64_t)atomic64_dec_return(v); }, -1, -1},
		{"xchg", 5, [](atomic64_t *v) { return (int64_t)atomic64_xchg(v, 0x123456789LL); }, 5, 0x123456789LL},
		{"cmpxchg hit", 7, [](atomic64_t *v) { return (int64_t)atomic64_cmpxchg(v, 7, 9); }, 7, 9},
		{"cmpxchg miss", 7, [](atomic64_t *v) { return (int64_t)atomic64_cmpxchg(v, 8, 9); }, 7, 7},
		{"read", 0x7fffffff00000001LL, [](atomic64_t *v) { return (int64_t)atomic64_read(v); }, 0x7fffffff00000001LL, 0x7fffffff00000001LL},
		{"sub_and_test", 0x200000000LL, [](atomic64_t *v) { return (int64_t)atomic64_sub_and_test(0x200000000LL, v); }, 1, 0},
		{"dec_and_test", 2, [](atomic64_t *v) { return (int64_t)atomic64_dec_and_test(v); }, 0, 1},
		{"inc_and_test", -1, [](atomic64_t *v) { return (int64_t)atomic64_inc_and_test(v); }, 1, 0},
		{"add_negative", 0, [](atomic64_t *v) { return (int64_t)atomic64_add_negative(-1, v); }, 1, -1},
		{"add_negative no", -1, [](atomic64_t *v) { return (int64_t)atomic64_add_negative(1, v); }, 0, 0},
	};
	for (const op_case &c : cases) {
		atomic64_t v = ATOMIC64_INIT(0);
		// Setting the start value here, not in the initialiser, runs atomic64_set on every row
		// too.
		atomic64_set(&v, c.start);
		EXPECT_EQ(c.op(&v), c.result) << c.name;
		// The field is read directly, so this check does not depend on atomic64_read.
		EXPECT_EQ(v.counter, c.after) << c.name;
	}
}

// All threads add to one counter with no other locking, so an addition that is not atomic over
// both halves can lose an update.
TEST(atomic64, ConcurrentAddsAreNotLost)
{
	atomic64_t v = ATOMIC64_INIT(0);
	constexpr int threads = 4, rounds = 20000;
	std::vector<std::thread> ts;
	for (int t = 0; t < threads; t++)
		ts.emplace_back([&] {
			for (int i = 0; i < rounds; i++)
				atomic64_add(0x100000001LL, &v);  // touches both halves every time
		});
	for (auto &t : ts)
		t.join();
	// 4 * 20000 additions leave 80000 in each half. The low half never overflows, so a loss in
	// either half shows by itself.
	EXPECT_EQ((uint64_t)atomic64_read(&v), (uint64_t)threads * rounds * 0x100000001ULL);
}
