// The entropy pools: mixing and extraction against values worked out from the mixing function
// and SHA-1 by hand, entropy accounting, and the device and sysctl entry points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "capable_host.h"
#include "fake_sched.h"

#include <quorv/crypto_internal.h>
#include <quorv/cryptohash.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/jiffies.h>
#include <quorv/timekeeping.h>
#include <quorv/poll.h>
#include <quorv/random.h>
#include <quorv/sysctl.h>

// The text handlers of /proc/sys are not built; the table only names them.
extern "C" int proc_dointvec(ctl_table *, int, void __user *, size_t *, loff_t *) { return -ENOSYS; }
extern "C" int proc_dointvec_minmax(ctl_table *, int, void __user *, size_t *, loff_t *) { return -ENOSYS; }

namespace {

// The pools are globals shared by all tests here, and many expected values are exact. SetUp
// therefore puts words, position, rotation and estimate of each pool back to zero, and the
// tunables to known values.
class RandomPools : public ::testing::Test {
protected:
	void SetUp() override
	{
		for (entropy_store *r : {&input_pool, &blocking_pool, &nonblocking_pool}) {
			// pool is a pointer, so its size has to come from poolinfo: 128 words for the input
			// pool, 32 for each of the other two.
			memset(r->pool, 0, sizeof(u32) * r->poolinfo->poolwords);
			r->add_ptr = 0;
			r->input_rotate = 0;
			r->entropy_count = 0;
		}
		// Both thresholds are in bits. The sleeping reader and the poll cases below depend on
		// exactly 64 and 128.
		random_read_wakeup_thresh = 64;
		random_write_wakeup_thresh = 128;
		fips_enabled = 0;
		nonblocking_pool.last_data = nullptr;
		// The timing tests set jiffies by hand, so TearDown puts the saved value back for whatever
		// runs next.
		saved_jiffies = jiffies;
	}
	void TearDown() override { jiffies = saved_jiffies; }

	// A copy, not a view: tests take it before an operation and compare it with the pool
	// afterwards.
	static std::vector<u32> words(const entropy_store &r)
	{
		return std::vector<u32>(r.pool, r.pool + r.poolinfo->poolwords);
	}

	unsigned long saved_jiffies = 0;
};

// A user address that faults on the host.
char __user *const bad_user = (char __user *)16;

TEST_F(RandomPools, MixingFollowsTapsTwistAndRotation)
{
	// 0x01 lands in word 31 as (1 >> 3) ^ twist[1]; 0x80 is sign-extended, rotated by 7 and
	// meets word 31 again through the last tap.
	const u8 two[] = {0x01, 0x80};
	mix_pool_bytes_extract(&blocking_pool, two, 2, nullptr);
	EXPECT_EQ(blocking_pool.pool[31], 0x3b6e20c8u);
	EXPECT_EQ(blocking_pool.pool[30], 0xb898de6eu);
	// The position runs downwards: from 0 the first byte goes to word 31 and the second to word
	// 30. Each of these steps adds 7 to the rotation, giving 14.
	EXPECT_EQ(blocking_pool.add_ptr, 30u);
	EXPECT_EQ(blocking_pool.input_rotate, 14);
}

TEST_F(RandomPools, MixingPastTheStartOfThePoolRotatesFourteen)
{
	u8 in[40];
	for (int i = 0; i < 40; i++)
		in[i] = (u8)(0x70 + i);
	mix_pool_bytes_extract(&nonblocking_pool, in, sizeof(in), nullptr);

	const std::vector<u32> expected = {
		0xff79fc9a, 0xe5b8c351, 0x279ab8d7, 0x6d006aff, 0x94131301, 0xbab5f56e, 0x199d689b,
		0x85a79d7f, 0xa4c717bf, 0x137baef5, 0x38ad0c46, 0x695d2d38, 0x0194af9b, 0xc43f8b2c,
		0x9b5cf171, 0x0b1ac354, 0xa7d2579d, 0x92fd6f7f, 0xce3f73e0, 0xe316768e, 0xa6c4dc71,
		0x2350048a, 0x28859abe, 0x375cfbf1, 0xf730f78e, 0x7fe9f970, 0x272f5272, 0xb5614ac5,
		0x5d27fc71, 0x88dd1b07, 0x1f7fb08a, 0x68910b73,
	};
	EXPECT_EQ(words(nonblocking_pool), expected);
	// 40 bytes fill words 31 down to 0 and then 31 down to 24. The rotation grows by 7 a byte, and
	// by 14 on the step that reaches word 0: 39 * 7 + 14 = 287, which is 31 modulo 32.
	EXPECT_EQ(nonblocking_pool.add_ptr, 24u);
	EXPECT_EQ(nonblocking_pool.input_rotate, 31);
}

TEST_F(RandomPools, MixingHandsOutTheSixteenWordsBelowThePosition)
{
	const u8 in[] = {1, 2, 3, 4, 5};
	u32 out[16];
	mix_pool_bytes_extract(&blocking_pool, in, sizeof(in), out);
	// Five bytes leave the position at 27, so out[0] is word 27 and out[15] is word 12. The words
	// are those after mixing, not before it.
	for (unsigned j = 0; j < 16; j++)
		EXPECT_EQ(out[j], blocking_pool.pool[(blocking_pool.add_ptr - j) & 31]) << j;
}

TEST_F(RandomPools, ExtractedBlockIsFoldedHashOfPoolAndStirredPool)
{
	mix_pool_bytes_extract(&blocking_pool, "abc", 3, nullptr);
	u8 out[10];
	// SHA-1 gives 20 bytes, folded in half to the 10 handed out. The three input bytes left the
	// position at 29, and mixing the 20 hash bytes back moves it down to 9, so word 9 is the last
	// one written.
	extract_buf(&blocking_pool, out);
	const u8 expected[10] = {0xe1, 0x0d, 0xe7, 0x83, 0x22, 0xec, 0xed, 0x14, 0xe2, 0x2a};
	EXPECT_EQ(0, memcmp(out, expected, sizeof(out)));
	// The hash went back into the pool: the word before "abc"'s last one changed.
	EXPECT_EQ(blocking_pool.pool[9], 0x080dd8c7u);
	// Word 31 lies outside the stirred words 28 to 9 and keeps what "a" made of it: 0x61 >> 3 is
	// 0xc, its low three bits select twist[1], and 0x3b6e20c8 ^ 0xc is 0x3b6e20c4.
	EXPECT_EQ(blocking_pool.pool[31], 0x3b6e20c4u);

	mix_pool_bytes_extract(&input_pool, "quorv", 5, nullptr);
	extract_buf(&input_pool, out);
	const u8 expected_input[10] = {0xb0, 0x18, 0x6c, 0x94, 0xe0, 0xe6, 0x96, 0x2f, 0x3a, 0x76};
	EXPECT_EQ(0, memcmp(out, expected_input, sizeof(out)));
}

TEST_F(RandomPools, FipsModeStopsOnARepeatedBlock)
{
	// The block the next extraction will produce, worked out on a copy of the pool's state.
	mix_pool_bytes_extract(&nonblocking_pool, "seed", 4, nullptr);
	// A block depends on words, position and rotation together. All three are saved here and all
	// three must be put back, or the replay would give another block.
	std::vector<u32> pool = words(nonblocking_pool);
	unsigned add_ptr = nonblocking_pool.add_ptr;
	int rotate = nonblocking_pool.input_rotate;
	u8 next[10];
	extract_buf(&nonblocking_pool, next);
	std::copy(pool.begin(), pool.end(), nonblocking_pool.pool);
	nonblocking_pool.add_ptr = add_ptr;
	nonblocking_pool.input_rotate = rotate;

	u8 last[10];
	memset(last, 0, sizeof(last));
	fips_enabled = 1;
	// From here on the pool holds a pointer to a local array, so it must be cleared again before
	// the test returns.
	nonblocking_pool.last_data = last;
	u8 out[20];
	// Distinct blocks pass and are remembered.
	get_random_bytes(out, 10);
	EXPECT_EQ(0, memcmp(last, next, 10));
	EXPECT_EQ(0, memcmp(out, next, 10));

	// Replay the same state: the block equals the remembered one.
	std::copy(pool.begin(), pool.end(), nonblocking_pool.pool);
	nonblocking_pool.add_ptr = add_ptr;
	nonblocking_pool.input_rotate = rotate;
	// The death test runs the call in a child process. The parent survives and goes on to the
	// cleanup below.
	EXPECT_DEATH(get_random_bytes(out, 10), "Hardware RNG duplicated output!");
	fips_enabled = 0;
	nonblocking_pool.last_data = nullptr;
}

TEST_F(RandomPools, CreditIsClampedToThePoolSize)
{
	struct Case {
		entropy_store *pool;
		int start;
		int credit;
		int expected;
	};
	// The ceiling is 32 bits a word: 4096 for 128 words, 1024 for 32. The credit of 0x7fffffff on
	// top of 4000 would wrap to a negative int if simply added, and must still end at the ceiling,
	// not at 0. Sums below zero, such as 10 - 11, end at 0.
	const Case cases[] = {
		{&input_pool, 0, 100, 100},
		{&input_pool, 4000, 5000, 4096},
		{&input_pool, 4000, 0x7fffffff, 4096},
		{&input_pool, 10, -11, 0},
		{&input_pool, 10, (int)0x80000000, 0},
		{&blocking_pool, 1000, 100, 1024},
		{&nonblocking_pool, 0, 2000, 1024},
		{&nonblocking_pool, 300, -20, 280},
	};
	for (const Case &c : cases) {
		c.pool->entropy_count = c.start;
		credit_entropy_bits(c.pool, c.credit);
		EXPECT_EQ(c.pool->entropy_count, c.expected) << c.pool->name << " " << c.start << "+" << c.credit;
	}
}

TEST_F(RandomPools, AccountGrantsOnlyWhatTheEstimateAllows)
{
	// count and left are in bits; nbytes, min, reserved and granted are in bytes.
	struct Case {
		entropy_store *pool;
		int count;
		size_t nbytes;
		int min, reserved;
		size_t granted;
		int left;
	};
	// 800 bits are 100 bytes, so a reserve of 16 grants 84 and leaves 16 * 8 = 128 bits. 200 bits
	// are 25 bytes, which covers min + reserved = 24, and 25 - 16 = 9 are granted; 184 bits are
	// only 23 bytes and grant nothing. In the last row 100 - 10 = 90 is less than the 95 asked, so
	// the unlimited pool counts as short.
	const Case cases[] = {
		// Limited pools give at most the estimate less the reserve.
		{&input_pool, 800, 100, 8, 0, 100, 0},
		{&input_pool, 800, 200, 8, 0, 100, 0},
		{&input_pool, 800, 50, 8, 0, 50, 400},
		{&input_pool, 800, 100, 8, 16, 84, 128},
		// Below min + reserved nothing is given and nothing taken.
		{&input_pool, 56, 100, 8, 0, 0, 56},
		{&input_pool, 200, 100, 8, 16, 9, 128},
		{&input_pool, 184, 100, 8, 16, 0, 184},
		// An unlimited pool gives everything asked; when it runs short its estimate is set to
		// the reserve's number.
		{&nonblocking_pool, 0, 100, 0, 0, 100, 0},
		{&nonblocking_pool, 800, 50, 0, 0, 50, 400},
		{&nonblocking_pool, 800, 200, 0, 0, 200, 0},
		{&nonblocking_pool, 800, 95, 0, 10, 95, 10},
	};
	for (const Case &c : cases) {
		c.pool->entropy_count = c.count;
		EXPECT_EQ(account(c.pool, c.nbytes, c.min, c.reserved), c.granted)
			<< c.pool->name << " " << c.count << " bits, " << c.nbytes << " bytes";
		EXPECT_EQ(c.pool->entropy_count, c.left) << c.pool->name << " " << c.count;
	}
}

TEST_F(RandomPools, TimingCreditIsTheSmallestDifference)
{
	// One state serves all the steps, because each credit depends on the time and the differences
	// the step before left in it. The steps cannot be reordered or run alone.
	timer_rand_state state = {};
	struct Step {
		unsigned long when;
		int credit;
	};
	// 1000: all three differences 1000, fls(500) = 9. 1000 again: no time passed. 1100:
	// differences 100, 100, 1100 give fls(50) = 6. 1200 and 1300: a steady beat has second
	// difference 0. 1500: 200, 100, 100.
	const Step steps[] = {{1000, 9}, {1000, 0}, {1100, 6}, {1200, 0}, {1300, 0}, {1500, 6}, {1501, 0}};
	// The credit is the bit length of half the smallest absolute difference. At 1501 the time
	// difference is 1, half of it is 0, and nothing is credited.
	for (const Step &s : steps) {
		jiffies = s.when;
		int before = input_pool.entropy_count;
		add_timer_randomness(&state, 0x100);
		EXPECT_EQ(input_pool.entropy_count - before, s.credit) << s.when;
	}
	EXPECT_EQ(state.last_time, 1501);

	// A large jump earns at most 11 bits.
	timer_rand_state fresh = {};
	// Half of 100000000 takes 26 bits, which the limit cuts to 11.
	jiffies = 100000000;
	int before = input_pool.entropy_count;
	add_timer_randomness(&fresh, 1);
	EXPECT_EQ(input_pool.entropy_count - before, 11);

	timer_rand_state quiet = {};
	quiet.dont_count_entropy = 1;
	std::vector<u32> pool_before = words(input_pool);
	before = input_pool.entropy_count;
	add_timer_randomness(&quiet, 1);
	EXPECT_EQ(input_pool.entropy_count, before);
	EXPECT_NE(words(input_pool), pool_before) << "the sample is still mixed in";
}

TEST_F(RandomPools, RepeatedInputValueIsNotSampled)
{
	jiffies = 5000;
	add_input_randomness(1, 30, 7);
	std::vector<u32> pool = words(input_pool);
	// The clock moves on before the repeat, so an unchanged pool shows that the call took no
	// sample; a sample taken now would have carried a new time.
	jiffies = 9000;
	add_input_randomness(1, 30, 7);
	EXPECT_EQ(words(input_pool), pool);
	add_input_randomness(1, 30, 8);
	EXPECT_NE(words(input_pool), pool);
}

TEST_F(RandomPools, SourcesWithoutStateAreNotSampled)
{
	// Interrupt numbers below and above the valid range and a null disk must be turned away before
	// anything is looked up through them. The input pool staying all zero shows that nothing was
	// mixed.
	add_interrupt_randomness(-1);
	add_interrupt_randomness(100000);
	add_disk_randomness(nullptr);
	EXPECT_EQ(words(input_pool), std::vector<u32>(128, 0));
}

// Adds an open file for the device calls. It starts zeroed, so reads block until a test sets
// O_NONBLOCK.
struct RandomDevices : RandomPools {
	file filp{};
};

TEST_F(RandomDevices, BlockingReadMovesOnlyTheEstimate)
{
	// The worked example: 800 bits, 100 bytes asked, both pools end empty.
	input_pool.entropy_count = 800;
	char buf[600];
	EXPECT_EQ(random_read(&filp, buf, 100, nullptr), 100);
	EXPECT_EQ(input_pool.entropy_count, 0);
	EXPECT_EQ(blocking_pool.entropy_count, 0);

	// Asking for more than there is gives what there is.
	input_pool.entropy_count = 160;
	// 160 bits are 20 bytes, so a request for 600 returns short instead of waiting for the rest.
	EXPECT_EQ(random_read(&filp, buf, sizeof(buf), nullptr), 20);
	EXPECT_EQ(input_pool.entropy_count, 0);
	EXPECT_EQ(blocking_pool.entropy_count, 0);

	filp.f_flags = O_NONBLOCK;
	// With both estimates at zero, a blocking read would sleep here. A request for no bytes
	// returns 0 even so.
	EXPECT_EQ(random_read(&filp, buf, 100, nullptr), -EAGAIN);
	EXPECT_EQ(random_read(&filp, buf, 0, nullptr), 0);
}

TEST_F(RandomDevices, BlockingReaderSleepsUntilTheThresholdIsReached)
{
	ssize_t got = 0;
	char buf[100];
	fake_task *reader = fake_task_start("reader", [&] { got = random_read(&filp, buf, sizeof(buf), nullptr); });
	// The reader has to be asleep before any entropy is credited; otherwise it could find the
	// credit on its way in and the wakeup would not be tested.
	fake_task_wait_sleeping(reader);

	// Below the threshold the reader stays asleep.
	credit_entropy_bits(&input_pool, 63);
	EXPECT_TRUE(fake_task_sleeping(fake_task_struct(reader)));
	// 63 + 737 = 800 bits, past the threshold of 64 and exactly the 100 bytes asked for. got is
	// written by the other task, so it is read only after the join.
	credit_entropy_bits(&input_pool, 737);
	fake_task_join(reader);
	EXPECT_EQ(got, 100);
	EXPECT_EQ(input_pool.entropy_count, 0);

	fake_task *waiter = fake_task_start("waiter", [&] { got = random_read(&filp, buf, sizeof(buf), nullptr); });
	fake_task_wait_sleeping(waiter);
	// The first read emptied the pools, so this one sleeps too. No entropy arrives this time, and
	// the pending signal alone ends the wait.
	fake_task_set_signal(fake_task_struct(waiter), true);
	fake_task_join(waiter);
	EXPECT_EQ(got, -ERESTARTSYS);
}

TEST_F(RandomDevices, NonBlockingReadNeverRunsShort)
{
	std::vector<char> buf(1000, 0);
	// The estimates are all zero here, yet the full 1000 bytes come back. The buffer started as
	// zeros, so the count below shows that it was filled.
	EXPECT_EQ(urandom_read(&filp, buf.data(), buf.size(), nullptr), 1000);
	EXPECT_NE(std::count(buf.begin(), buf.end(), 0), 1000);
	EXPECT_EQ(urandom_read(&filp, bad_user, 10, nullptr), -EFAULT);

	// Kernel users draw from the same pool and never fail.
	u8 a[16] = {}, b[16] = {};
	get_random_bytes(a, sizeof(a));
	get_random_bytes(b, sizeof(b));
	// The two draws differ because each extraction mixes its hash back into the pool.
	EXPECT_NE(0, memcmp(a, b, sizeof(a)));
}

TEST_F(RandomDevices, WriteMixesInWithoutCrediting)
{
	input_pool.entropy_count = 300;
	// A write has to reach both output pools and leave the input pool and all three estimates
	// alone, so the contents of each pool are saved for comparison.
	std::vector<u32> blocking = words(blocking_pool), nonblocking = words(nonblocking_pool);
	std::vector<u32> input = words(input_pool);
	char data[200];
	memset(data, 0x5a, sizeof(data));

	EXPECT_EQ(random_write(&filp, data, sizeof(data), nullptr), 200);
	EXPECT_NE(words(blocking_pool), blocking);
	EXPECT_NE(words(nonblocking_pool), nonblocking);
	EXPECT_EQ(words(input_pool), input);
	EXPECT_EQ(input_pool.entropy_count, 300);
	EXPECT_EQ(blocking_pool.entropy_count, 0);
	EXPECT_EQ(nonblocking_pool.entropy_count, 0);

	EXPECT_EQ(random_write(&filp, bad_user, 10, nullptr), -EFAULT);
}

TEST_F(RandomDevices, PollReportsTheThresholds)
{
	struct Case {
		int bits;
		unsigned mask;
	};
	// 0x41 is the readable half of the mask and 0x104 the writable half. Reading opens at 64 bits
	// and writing closes at 128, so from 64 to 127 both are set, giving 0x145. The cases sit on
	// either side of each edge.
	const Case cases[] = {{0, 0x104}, {63, 0x104}, {64, 0x145}, {127, 0x145}, {128, 0x41}, {4096, 0x41}};
	for (const Case &c : cases) {
		input_pool.entropy_count = c.bits;
		EXPECT_EQ(random_poll(&filp, nullptr), c.mask) << c.bits;
	}
	// Only the blocking device has a poll handler; reads of the other one do not wait for entropy.
	EXPECT_EQ(urandom_fops.poll, nullptr);
	EXPECT_EQ(random_fops.poll, random_poll);
}

TEST_F(RandomDevices, IoctlsNeedAdminToChangeTheEstimate)
{
	input_pool.entropy_count = 77;
	int count = -1;
	EXPECT_EQ(random_ioctl(&filp, RANDOM_IOC_GET_ENTROPY, (unsigned long)&count), 0);
	EXPECT_EQ(count, 77);

	// The setting lasts until it is changed, so the test switches it back to true before the
	// privileged half.
	host_set_capable(false);
	int credit = 100;
	EXPECT_EQ(random_ioctl(&filp, RANDOM_IOC_CREDIT_ENTROPY, (unsigned long)&credit), -EPERM);
	EXPECT_EQ(random_ioctl(&filp, RANDOM_IOC_ADD_DATA, (unsigned long)&credit), -EPERM);
	EXPECT_EQ(random_ioctl(&filp, RANDOM_IOC_ZERO_COUNT, 0), -EPERM);
	EXPECT_EQ(random_ioctl(&filp, RANDOM_IOC_CLEAR_POOLS, 0), -EPERM);
	EXPECT_EQ(input_pool.entropy_count, 77);
	// Reading the estimate needs no privilege.
	EXPECT_EQ(random_ioctl(&filp, RANDOM_IOC_GET_ENTROPY, (unsigned long)&count), 0);

	host_set_capable(true);
	EXPECT_EQ(random_ioctl(&filp, RANDOM_IOC_CREDIT_ENTROPY, (unsigned long)&credit), 0);
	// 77 + 100 = 177. The credit of -500 that follows would go below zero and leaves the estimate
	// at 0.
	EXPECT_EQ(input_pool.entropy_count, 177);
	credit = -500;
	EXPECT_EQ(random_ioctl(&filp, RANDOM_IOC_CREDIT_ENTROPY, (unsigned long)&credit), 0);
	EXPECT_EQ(input_pool.entropy_count, 0);
	EXPECT_EQ(random_ioctl(&filp, RANDOM_IOC_CREDIT_ENTROPY, (unsigned long)bad_user), -EFAULT);
	EXPECT_EQ(random_ioctl(&filp, RANDOM_IOC_GET_ENTROPY, (unsigned long)bad_user), -EFAULT);
	EXPECT_EQ(random_ioctl(&filp, 0x5205, 0), -EINVAL);
}

TEST_F(RandomDevices, AddDataMixesThenCredits)
{
	// The request is two ints followed directly by the data; the handler takes buf_size bytes from
	// behind the two ints.
	struct {
		int entropy_count;
		int buf_size;
		u8 data[32];
	} req;
	memset(req.data, 0xc3, sizeof(req.data));
	std::vector<u32> input = words(input_pool);

	// Each refused request has one negative field and one valid field. The pool must be unchanged
	// afterwards, so the checks have to come before the mixing.
	req.entropy_count = -1;
	req.buf_size = 32;
	EXPECT_EQ(random_ioctl(&filp, RANDOM_IOC_ADD_DATA, (unsigned long)&req), -EINVAL);
	EXPECT_EQ(words(input_pool), input);

	req.entropy_count = 8;
	req.buf_size = -1;
	EXPECT_EQ(random_ioctl(&filp, RANDOM_IOC_ADD_DATA, (unsigned long)&req), -EINVAL);
	EXPECT_EQ(words(input_pool), input);

	req.entropy_count = 40;
	req.buf_size = 32;
	EXPECT_EQ(random_ioctl(&filp, RANDOM_IOC_ADD_DATA, (unsigned long)&req), 0);
	EXPECT_NE(words(input_pool), input);
	EXPECT_EQ(input_pool.entropy_count, 40);
	// Each byte moves the position down one word, so 32 bytes from position 0 end at 96. The
	// credit is the 40 bits the caller claimed, not the 256 bits of data.
	EXPECT_EQ(input_pool.add_ptr, 128u - 32);
}

TEST_F(RandomDevices, ClearingStartsThePoolsAgainWithoutEstimates)
{
	// Each pool starts with a different nonzero estimate, so a pool left out of the clearing would
	// show.
	input_pool.entropy_count = 4000;
	blocking_pool.entropy_count = 500;
	nonblocking_pool.entropy_count = 700;
	EXPECT_EQ(random_ioctl(&filp, RANDOM_IOC_CLEAR_POOLS, 0), 0);
	EXPECT_EQ(input_pool.entropy_count, 0);
	EXPECT_EQ(blocking_pool.entropy_count, 0);
	EXPECT_EQ(nonblocking_pool.entropy_count, 0);
	// The boot-time data went in.
	EXPECT_NE(words(input_pool), std::vector<u32>(128, 0));
}

// The text of a sysctl entry as a read gives it.
std::string read_entry(ctl_table *t)
{
	char buf[64] = {};
	size_t len = sizeof(buf) - 1;
	loff_t pos = 0;
	// The second argument 0 means a read. len goes in as the room and comes out as the bytes
	// written, and pos must advance by the same number.
	EXPECT_EQ(t->proc_handler(t, 0, buf, &len, &pos), 0);
	EXPECT_EQ(pos, (loff_t)len);
	return std::string(buf, len);
}

// The table ends at the entry with a null procname. An unknown name gives null, which callers have
// to check.
ctl_table *entry(const char *name)
{
	for (ctl_table *t = random_table; t->procname; t++) {
		if (!strcmp(t->procname, name))
			return t;
	}
	return nullptr;
}

// The text is 36 characters and a newline. Character 14 opens the third group and is the version
// digit; character 19 opens the fourth, and its top two bits must be 10, which leaves 8, 9, a or
// b. The size is asserted first because the fixed indexes below need a text that long.
void expect_version4(const std::string &text)
{
	ASSERT_EQ(text.size(), 37u) << text;
	EXPECT_EQ(text[36], '\n');
	EXPECT_EQ(text[8], '-');
	EXPECT_EQ(text[14], '4') << text;
	EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
}

TEST_F(RandomPools, UuidEntriesAreVersion4AndBootIdStays)
{
	ctl_table *uuid = entry("uuid"), *boot_id = entry("boot_id");
	ASSERT_TRUE(uuid && boot_id);
	std::string u1 = read_entry(uuid), u2 = read_entry(uuid);
	std::string b1 = read_entry(boot_id), b2 = read_entry(boot_id);
	expect_version4(u1);
	expect_version4(u2);
	expect_version4(b1);
	EXPECT_NE(u1, u2);
	// boot_id is made once and then kept, while uuid is made anew for each read.
	EXPECT_EQ(b1, b2);

	// A read that continues past the start gives nothing more.
	char buf[64];
	size_t len = sizeof(buf);
	loff_t pos = 37;
	EXPECT_EQ(uuid->proc_handler(uuid, 0, buf, &len, &pos), 0);
	EXPECT_EQ(len, 0u);

	// The binary form: up to 16 bytes, the length written back.
	unsigned char raw[20] = {};
	size_t rawlen = sizeof(raw);
	// The buffer has room for 20 bytes, but an identifier has 16 and rawlen is cut to that. The
	// return value 1 says that the handler has dealt with the request itself.
	EXPECT_EQ(boot_id->strategy(boot_id, raw, &rawlen, nullptr, 0), 1);
	EXPECT_EQ(rawlen, 16u);
	char hex[3];
	snprintf(hex, sizeof(hex), "%02x", raw[0]);
	// The first raw byte must match the first two hex digits of the text, so both forms show the
	// same stored identifier.
	EXPECT_EQ(b1.substr(0, 2), hex);
	EXPECT_EQ(raw[6] >> 4, 4);
}

TEST_F(RandomPools, SysctlTableHasTheSettingsInOrder)
{
	const char *names[] = {"poolsize", "entropy_avail", "read_wakeup_threshold",
			       "write_wakeup_threshold", "boot_id", "uuid"};
	const umode_t modes[] = {0444, 0444, 0644, 0644, 0444, 0444};
	for (int i = 0; i < 6; i++) {
		EXPECT_STREQ(random_table[i].procname, names[i]);
		// The binary number of an entry is its index plus one, so moving a row breaks this check
		// as well as the names. The null procname at index 6 ends the table, and entry() depends
		// on it.
		EXPECT_EQ(random_table[i].ctl_name, i + 1);
		EXPECT_EQ(random_table[i].mode, modes[i]) << names[i];
	}
	EXPECT_EQ(random_table[6].procname, nullptr);
	EXPECT_EQ(*(int *)random_table[0].data, 4096);
	// The entry points at the live estimate, so a read shows the current value and not a copy.
	EXPECT_EQ(random_table[1].data, &input_pool.entropy_count);

	// The binary writes of the thresholds keep to their bounds.
	ctl_table *read_thresh = &random_table[2];
	struct Case {
		int value;
		int result;
	};
	// The read threshold takes 8 to 4096 inclusive; 7 and 4097 are the first values outside. A
	// result of 0 means the value was accepted.
	const Case cases[] = {{8, 0}, {4096, 0}, {7, -EINVAL}, {4097, -EINVAL}, {-1, -EINVAL}};
	for (const Case &c : cases) {
		int v = c.value;
		EXPECT_EQ(read_thresh->strategy(read_thresh, nullptr, nullptr, &v, sizeof(v)), c.result) << c.value;
	}
	// The write threshold has a lower bound of its own, which lets 0 through where the read
	// threshold refuses 7.
	int v = 0;
	EXPECT_EQ(random_table[3].strategy(&random_table[3], nullptr, nullptr, &v, sizeof(v)), 0);
}

TEST_F(RandomPools, UuidBitsMarkVersionAndVariant)
{
	// Unmarked random bytes would pass both checks once in 16 * 4 = 64 times, so a single
	// identifier proves little.
	for (int i = 0; i < 20; i++) {
		unsigned char u[16];
		generate_random_uuid(u);
		EXPECT_EQ(u[6] & 0xf0, 0x40);
		EXPECT_EQ(u[8] & 0xc0, 0x80);
	}
}

TEST_F(RandomPools, RandomizeRangeIsPageAlignedOrZero)
{
	// The three calls that must give 0 have no room: a length that fills the whole range, an empty
	// range, and an end below the start, where an unsigned difference would wrap to a huge range.
	EXPECT_EQ(randomize_range(0x10000000, 0x10100000, 0x100000), 0u);
	EXPECT_EQ(randomize_range(0x10000000, 0x10000000, 0), 0u);
	EXPECT_EQ(randomize_range(0x10000000, 0x0fff0000, 0), 0u);
	for (int i = 0; i < 50; i++) {
		unsigned long r = randomize_range(0x08000000, 0x40000000, 0x2000);
		EXPECT_EQ(r & 4095, 0u);
		EXPECT_GE(r, 0x08000000u);
		// The start is rounded up to a page, so the bound allows up to 4095 bytes above the end
		// less the length.
		EXPECT_LE(r, 0x40000000u - 0x2000 + 4095);
	}
}

TEST(RandomHashes, TwoThirdsMd4RunsTwelveWordsInTheGivenOrder)
{
	const u32 buf[4] = {1, 2, 3, 4};
	u32 in[12];
	// The twelve words all differ, so taking any two of them in the wrong order would change the
	// result.
	for (int i = 0; i < 12; i++)
		in[i] = 0x100 + i;
	EXPECT_EQ(twothirdsMD4Transform(buf, in), 0x83941abbu);
}

TEST(RandomHashes, IdentifiersAndPortOffsetsAreKeyedHashesOfTheirInputs)
{
	// No rekey runs in this program, so the secret is still all zero.
	const u32 key[8] = {};
	// The address fills the first word and the rest stay zero. The transform works on this array
	// in place, so each expected value gets a freshly filled one.
	u32 h[4] = {0x0100007f, 0, 0, 0};
	EXPECT_EQ(secure_ip_id(0x0100007f), half_md4_transform(h, key));

	u32 p[4] = {0x0a000001, 0x0a000002, 8080, 0};
	EXPECT_EQ(secure_ipv4_port_ephemeral(0x0a000001, 0x0a000002, 8080), half_md4_transform(p, key));

	const __be32 s6[4] = {1, 2, 3, 4}, d6[4] = {5, 6, 7, 8};
	// The source address fills the first four words and the port the fifth; the other seven are
	// zero. The destination address goes in separately as the starting state.
	const u32 m6[12] = {1, 2, 3, 4, 443};
	EXPECT_EQ(secure_ipv6_port_ephemeral(s6, d6, 443), twothirdsMD4Transform(d6, m6));
	EXPECT_NE(secure_ipv6_port_ephemeral(s6, d6, 443), secure_ipv6_port_ephemeral(s6, d6, 444));

	// These sequence numbers are 48 bits wide.
	EXPECT_LT(secure_dccp_sequence_number(1, 2, 3, 4), 1ULL << 48);
}

TEST(RandomHashes, SequenceNumbersAddTheClockToTheHash)
{
	const u32 key[8] = {};
	// The host's clock does not move while the test runs.
	const ktime_t now = ktime_get_real();

	// The two ports share one word, source in the upper half: 1234 and 80 give 0x04d20050.
	u32 h[4] = {0x0a000001, 0x0a000002, (1234U << 16) + 80, 0};
	u32 hash = half_md4_transform(h, key);
	// TCP keeps the low 24 bits of the hash and adds the clock shifted right by 6, wrapping at 32
	// bits. DCCP below adds the unshifted clock to the full hash and cuts the sum to 48 bits.
	EXPECT_EQ(secure_tcp_sequence_number(0x0a000001, 0x0a000002, 1234, 80),
		  (hash & 0xffffff) + (u32)(now >> 6));
	EXPECT_EQ(secure_dccp_sequence_number(0x0a000001, 0x0a000002, 1234, 80),
		  ((u64)hash + (u64)now) & ((1ULL << 48) - 1));

	const __be32 s6[4] = {1, 2, 3, 4}, d6[4] = {5, 6, 7, 8};
	const u32 m6[12] = {1, 2, 3, 4, (1234U << 16) + 80};
	// The IPv6 form also keeps 24 bits of the hash, but adds the clock without the shift.
	EXPECT_EQ(secure_tcpv6_sequence_number(s6, d6, 1234, 80),
		  (twothirdsMD4Transform(d6, m6) & 0xffffff) + (u32)now);
}

} // namespace
