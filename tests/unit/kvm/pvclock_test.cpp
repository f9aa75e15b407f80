// The pvclock reader over records the simulated host rewrites: scaling, the version
// protocol, the guard that keeps readings from going backwards, the wall clock, the TSC rate.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kvm_host.h"
#include "paravirt_host.h"

#include <quorv/pvclock.h>
#include <quorv/time.h>

namespace {

class pvclock : public ::testing::Test {
protected:
	void SetUp() override { pvclock_resume(); }
	void TearDown() override { pvclock_resume(); }
	// Every TSC read returns tsc.
	static void freeze_tsc(uint64_t tsc) { host_tsc_set(tsc, 0); }
	pvclock_vcpu_time_info rec = {};
};

TEST_F(pvclock, ScalesTheTscDeltaByTheRecord)
{
	struct {
		uint64_t stamp, now, system_time;
		uint32_t mul;
		int8_t shift;
		uint64_t expect;
	} cases[] = {
		{1000, 3000, 0, 0x80000000u, 0, 1000},             // half a nanosecond a cycle
		{1000, 3000, 500, 0x80000000u, 1, 2500},           // shift left doubles the delta
		{1000, 3000, 0, 0x80000000u, -1, 500},             // -1 halves it before scaling
		{0, 3ULL << 32, 7, 0x80000000u, 0, (3ULL << 31) + 7},  // the upper half of the delta counts
		{0, 0xffffffffffULL, 0, 0xffffffffu, 0, 0xfffffffeffULL},  // 96-bit product, upper 64 bits
		{5, 5, 123456789, 0x12345678u, 3, 123456789},      // no time since the update
		{0, 1000, 0, 0x80000000u, 100, 0},                 // a shift beyond 63 empties the delta
	};
	for (auto &c : cases) {
		pvclock_resume();
		kvm_sim_host::update(&rec, c.stamp, c.system_time, c.mul, c.shift);
		freeze_tsc(c.now);
		EXPECT_EQ(pvclock_clocksource_read(&rec), c.expect) << c.stamp << " " << c.now << " " << (int)c.shift;
	}
}

TEST_F(pvclock, AnOddVersionIsRetriedUntilTheHostFinishes)
{
	kvm_sim_host::update(&rec, 0, 100, 0x80000000u, 0);
	freeze_tsc(2000);
	// The host is half-way through an update that moves system time to 5000.
	__atomic_store_n(&rec.version, rec.version + 1, __ATOMIC_RELEASE);
	rec.system_time = 5000;
	std::atomic<bool> reading{false};
	std::thread host([&] {
		while (!reading.load())
			std::this_thread::yield();
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
		__atomic_store_n(&rec.version, rec.version + 1, __ATOMIC_RELEASE);
	});
	reading = true;
	EXPECT_EQ(pvclock_clocksource_read(&rec), 5000u + 1000u);
	host.join();
	EXPECT_EQ(rec.version % 2, 0u);
}

TEST_F(pvclock, TheSlowerCpuReturnsWhatTheFasterOneAlreadyDid)
{
	pvclock_vcpu_time_info fast = {}, slow = {};
	kvm_sim_host::update(&fast, 0, 10000, 0x80000000u, 0);
	kvm_sim_host::update(&slow, 0, 9000, 0x80000000u, 0);
	freeze_tsc(0);
	EXPECT_EQ(pvclock_clocksource_read(&fast), 10000u);
	EXPECT_EQ(pvclock_clocksource_read(&slow), 10000u);
	freeze_tsc(4000);  // the slow record catches up: 9000 + 2000
	EXPECT_EQ(pvclock_clocksource_read(&slow), 11000u);
	pvclock_resume();  // a restored guest starts over
	freeze_tsc(0);
	EXPECT_EQ(pvclock_clocksource_read(&slow), 9000u);
}

TEST_F(pvclock, ReadersOnTwoCpusNeverSeeTimeGoBackwards)
{
	pvclock_vcpu_time_info recs[2] = {};
	kvm_sim_host::update(&recs[0], 0, 1000000, 0x80000000u, 0);
	kvm_sim_host::update(&recs[1], 0, 0, 0x80000000u, 1);  // behind, but running twice as fast
	host_tsc_set(0, 7);
	std::atomic<uint64_t> largest{0};
	std::atomic<int> backwards{0};
	auto reader = [&](pvclock_vcpu_time_info *r) {
		uint64_t prev = 0;
		for (int i = 0; i < 20000; i++) {
			uint64_t seen_before = largest.load();
			uint64_t t = pvclock_clocksource_read(r);
			if (t < prev || t < seen_before)
				backwards++;
			prev = t;
			uint64_t l = largest.load();
			while (t > l && !largest.compare_exchange_weak(l, t)) {
			}
		}
	};
	std::thread a(reader, &recs[0]), b(reader, &recs[1]);
	a.join();
	b.join();
	EXPECT_EQ(backwards.load(), 0);
}

TEST_F(pvclock, WallClockAddsSystemTimeAndCarriesTheSeconds)
{
	pvclock_wall_clock wall = {2, 1000, 999999999};
	kvm_sim_host::update(&rec, 0, 0, 0x80000000u, 0);
	freeze_tsc(4);  // two nanoseconds of system time
	timespec ts;
	pvclock_read_wallclock(&wall, &rec, &ts);
	EXPECT_EQ(ts.tv_sec, 1001);
	EXPECT_EQ(ts.tv_nsec, 1);

	kvm_sim_host::update(&rec, 0, 5ULL * NSEC_PER_SEC + 3, 0x80000000u, 0);
	freeze_tsc(0);
	pvclock_read_wallclock(&wall, &rec, &ts);
	EXPECT_EQ(ts.tv_sec, 1006);
	EXPECT_EQ(ts.tv_nsec, 2);
}

TEST_F(pvclock, TscRateFollowsMultiplierAndShift)
{
	struct {
		uint32_t mul;
		int8_t shift;
		unsigned long khz;
	} cases[] = {
		{0x80000000u, 0, 2000000},   // half a nanosecond a cycle: 2 GHz
		{0x80000000u, 1, 1000000},
		{0x80000000u, -1, 4000000},
		{0xa0000000u, -2, 6400000},  // 0.625 ns per 4 cycles
		{0, 0, 0},                   // a record never filled in
	};
	for (auto &c : cases) {
		kvm_sim_host::update(&rec, 0, 0, c.mul, c.shift);
		EXPECT_EQ(pvclock_tsc_khz(&rec), c.khz) << std::hex << c.mul << " " << (int)c.shift;
	}
}

}
