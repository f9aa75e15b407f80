// The trace ring buffer: record layout and page ends, time extends, both modes' counts,
// writers and readers breaking in at every clock read of a reservation, iterators, whole-page
// reads, resizing, the recursion guard and NMI reads.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host_kernel.h"

#include <asm/thread_info.h>
#include <quorv/cpumask.h>
#include <quorv/hardirq.h>
#include <quorv/ring_buffer.h>
#include <quorv/sched.h>

namespace {

u64 now;
u64 step = 10;
int clock_reads;
// Runs at the given clock read, as an interrupt (or another CPU) at that point would.
int break_in_at = -1;
std::function<void()> break_in;

u64 test_clock()
{
	u64 t = now;
	now += step;
	if (++clock_reads == break_in_at && break_in) {
		auto f = break_in;
		break_in = nullptr;
		f();
	}
	return t;
}

class RingBufferTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// Past 2^27 ns, as any clock after boot: a fresh buffer's first record needs no delta.
		now = 1ULL << 40;
		step = 10;
		clock_reads = 0;
		break_in_at = -1;
		break_in = nullptr;
		ring_buffer_flags = RB_BUFFERS_ON;
		current->trace_recursion = 0;
	}
	void TearDown() override
	{
		if (buffer)
			ring_buffer_free(buffer);
		ring_buffer_flags = RB_BUFFERS_ON;
	}
	void make(unsigned long size, unsigned flags)
	{
		buffer = ring_buffer_alloc(size, flags);
		ASSERT_NE(buffer, nullptr);
		ring_buffer_set_clock(buffer, test_clock);
	}
	// A record whose payload starts with its number.
	bool write(u32 n, unsigned len = 16)
	{
		ring_buffer_event *e = ring_buffer_lock_reserve(buffer, len);
		if (!e)
			return false;
		memset(ring_buffer_event_data(e), 0, len);
		if (len >= 4)
			*(u32 *)ring_buffer_event_data(e) = n;
		ring_buffer_unlock_commit(buffer, e);
		return true;
	}
	std::vector<u32> consume_all(std::vector<u64> *times = nullptr)
	{
		std::vector<u32> got;
		u64 ts;
		while (ring_buffer_event *e = ring_buffer_consume(buffer, 0, &ts)) {
			got.push_back(*(u32 *)ring_buffer_event_data(e));
			if (times)
				times->push_back(ts);
		}
		return got;
	}
	ring_buffer *buffer = nullptr;
};

std::vector<u32> seq(u32 from, u32 to)
{
	std::vector<u32> v;
	for (u32 i = from; i <= to; i++)
		v.push_back(i);
	return v;
}

TEST_F(RingBufferTest, PayloadSizesGiveTheirRecordLayouts)
{
	make(8192, RB_FL_OVERWRITE);
	struct Case {
		unsigned payload;
		bool fits;
		unsigned type_len, record, event_length;
	} cases[] = {
		{0, true, 1, 8, 4},       {1, true, 1, 8, 4},         {112, true, 28, 116, 112},
		{113, true, 0, 124, 116}, {4076, true, 0, 4084, 4076}, {4077, false, 0, 0, 0},
	};
	for (const Case &c : cases) {
		ring_buffer_reset(buffer);
		ring_buffer_event *e = ring_buffer_lock_reserve(buffer, c.payload);
		ASSERT_EQ(e != nullptr, c.fits) << c.payload;
		if (!e)
			continue;
		EXPECT_EQ(e->type_len, c.type_len) << c.payload;
		EXPECT_EQ(ring_buffer_event_length(e), c.event_length) << c.payload;
		if (!c.type_len) {
			EXPECT_EQ(e->array[0], c.record - 4) << c.payload;
		}
		ring_buffer_unlock_commit(buffer, e);
		// The next record follows at the record's length (or on the next page).
		ring_buffer_event *next = ring_buffer_lock_reserve(buffer, 4);
		ASSERT_NE(next, nullptr);
		if (c.record < BUF_PAGE_SIZE) {
			EXPECT_EQ((char *)next - (char *)e, (long)c.record) << c.payload;
		}
		ring_buffer_unlock_commit(buffer, next);
	}
	EXPECT_EQ(current->trace_recursion, 0);
}

TEST_F(RingBufferTest, PageEndGetsPaddingAndTheRecordTheNextPageStamp)
{
	make(3 * BUF_PAGE_SIZE, 0);
	// 4084 = 40 x 100 + 84: the 41st record of 100 bytes (96 payload) leaves 84 bytes behind.
	for (u32 i = 1; i <= 41; i++)
		ASSERT_TRUE(write(i, 96));
	void *page = ring_buffer_alloc_read_page(buffer);
	ASSERT_EQ(ring_buffer_read_page(buffer, &page, 4096, 0, 1), 0);
	buffer_data_page *bpage = (buffer_data_page *)page;
	EXPECT_EQ(bpage->commit, 4084u);
	ring_buffer_event *pad = (ring_buffer_event *)(bpage->data + 4000);
	EXPECT_EQ(pad->type_len, (u32)RINGBUF_TYPE_PADDING);
	EXPECT_EQ(pad->time_delta, 1u);
	EXPECT_EQ(pad->array[0], 80u);
	ring_buffer_free_read_page(buffer, page);
	// The record that did not fit is first on the next page, at that page's own time.
	std::vector<u64> times;
	EXPECT_EQ(consume_all(&times), std::vector<u32>{41});

	// Fewer than 8 bytes left: a null padding, which readers take as the page's end.
	ring_buffer_reset(buffer);
	for (u32 i = 1; i <= 40; i++)
		ASSERT_TRUE(write(i, 96));
	ASSERT_TRUE(write(100, 76));  // 80 bytes: 4 left
	ASSERT_TRUE(write(101, 4));
	page = ring_buffer_alloc_read_page(buffer);
	ASSERT_EQ(ring_buffer_read_page(buffer, &page, 4096, 0, 1), 0);
	bpage = (buffer_data_page *)page;
	EXPECT_EQ(bpage->commit, 4080u);  // the null padding lies past the committed bytes
	EXPECT_EQ(*(u32 *)(bpage->data + 4080), (u32)RINGBUF_TYPE_PADDING);
	ring_buffer_free_read_page(buffer, page);
	EXPECT_EQ(consume_all(), std::vector<u32>{101});
}

TEST_F(RingBufferTest, LongGapsGetATimeExtend)
{
	make(8192, 0);
	ASSERT_TRUE(write(1));
	now += 1ULL << 27;
	ASSERT_TRUE(write(2));
	ASSERT_TRUE(write(3));
	void *page = ring_buffer_alloc_read_page(buffer);
	ASSERT_EQ(ring_buffer_read_page(buffer, &page, 4096, 0, 0), 0);
	buffer_data_page *bpage = (buffer_data_page *)page;
	// data (20 bytes), extend (8), data, data
	ring_buffer_event *ext = (ring_buffer_event *)(bpage->data + 20);
	EXPECT_EQ(ext->type_len, (u32)RINGBUF_TYPE_TIME_EXTEND);
	EXPECT_EQ(bpage->commit, 20u + 8 + 20 + 20);
	ring_buffer_free_read_page(buffer, page);

	// The consuming reader gives absolute times across the extend.
	ring_buffer_reset(buffer);
	u64 start = now;
	ASSERT_TRUE(write(1));
	now = start + (3ULL << 27) + 7;
	ASSERT_TRUE(write(2));
	ASSERT_TRUE(write(3));
	std::vector<u64> times;
	EXPECT_EQ(consume_all(&times), seq(1, 3));
	EXPECT_EQ(times, (std::vector<u64>{start, start + (3ULL << 27) + 7, start + (3ULL << 27) + 17}));
}

TEST_F(RingBufferTest, ModesCountWhatTheyLose)
{
	// 20-byte records, 204 to a page; two pages.
	for (unsigned mode : {0u, (unsigned)RB_FL_OVERWRITE}) {
		make(2 * BUF_PAGE_SIZE, mode);
		int written = 0;
		for (u32 i = 1; i <= 1000; i++)
			written += write(i);
		if (mode) {
			EXPECT_EQ(written, 1000);
			EXPECT_GT(ring_buffer_overruns(buffer), 0u);
			EXPECT_EQ(ring_buffer_entries(buffer) + ring_buffer_overruns(buffer), 1000u);
			std::vector<u32> got = consume_all();
			ASSERT_FALSE(got.empty());
			EXPECT_EQ(got, seq(1001 - (u32)got.size(), 1000));  // the newest survive, in order
		} else {
			// The ring keeps one page for the reader's swap: the rest refuse.
			EXPECT_EQ(ring_buffer_overruns(buffer), 0u);
			EXPECT_EQ(ring_buffer_entries(buffer), (unsigned long)written);
			EXPECT_EQ(consume_all(), seq(1, (u32)written));
			EXPECT_TRUE(write(5000));  // room again after the reads
		}
		EXPECT_EQ(ring_buffer_entries(buffer), mode ? 0u : 1u);
		ring_buffer_free(buffer);
		buffer = nullptr;
	}
}

// A writer interrupted at every clock read of a run of reservations by a nested writer: every
// record is kept, in commit order per writer, and the counts add up.
TEST_F(RingBufferTest, NestedWritersAtEveryStep)
{
	for (int at = 1; at <= 40; at++) {
		for (unsigned mode : {0u, (unsigned)RB_FL_OVERWRITE}) {
			make(4 * BUF_PAGE_SIZE, mode);
			clock_reads = 0;
			break_in_at = at;
			u32 nested = 0;
			break_in = [&] {
				ASSERT_TRUE(write(9000, 300));
				ASSERT_TRUE(write(9001, 8));
				nested = 2;
			};
			// Large records so that page moves happen within the first reads.
			int written = 0;
			for (u32 i = 1; i <= 12; i++)
				written += write(i, 1000);
			ASSERT_EQ(written, 12) << at;
			if (!nested) {
				EXPECT_GT(at, 12);  // past the last clock read of the run
			}
			std::vector<u32> got = consume_all();
			std::vector<u32> outer, inner;
			for (u32 v : got)
				(v >= 9000 ? inner : outer).push_back(v);
			ASSERT_FALSE(outer.empty()) << at;
			EXPECT_EQ(outer, seq(outer.front(), 12)) << at;
			if (!mode) {
				EXPECT_EQ(outer.front(), 1u) << at;
			}
			if (nested && !mode) {
				EXPECT_EQ(inner, (std::vector<u32>{9000, 9001})) << at;
			}
			EXPECT_EQ(ring_buffer_entries(buffer), 0u) << at;
			EXPECT_EQ(current->trace_recursion, 0) << at;
			ring_buffer_free(buffer);
			buffer = nullptr;
		}
	}
}

// A reader on another CPU swaps the head page out while the writer is pushing it.
TEST_F(RingBufferTest, ReaderSwapsTheHeadWhileAWriterPushesIt)
{
	for (int at = 1; at <= 80; at++) {
		make(3 * BUF_PAGE_SIZE, RB_FL_OVERWRITE);
		std::vector<u32> early;
		clock_reads = 0;
		break_in_at = at;
		break_in = [&] {
			u64 ts;
			if (ring_buffer_event *e = ring_buffer_consume(buffer, 0, &ts))
				early.push_back(*(u32 *)ring_buffer_event_data(e));
		};
		for (u32 i = 1; i <= 40; i++)
			ASSERT_TRUE(write(i, 1000)) << at;
		std::vector<u32> got = early;
		for (u32 v : consume_all())
			got.push_back(v);
		ASSERT_FALSE(got.empty()) << at;
		// What is read comes in order and ends with the newest record.
		for (size_t i = 1; i < got.size(); i++)
			EXPECT_LT(got[i - 1], got[i]) << at;
		EXPECT_EQ(got.back(), 40u) << at;
		EXPECT_EQ(ring_buffer_entries(buffer), 0u) << at;
		EXPECT_TRUE(ring_buffer_empty(buffer)) << at;
		ring_buffer_free(buffer);
		buffer = nullptr;
	}
}

TEST_F(RingBufferTest, IteratorSeesWhatWasThereAndBlocksWriters)
{
	make(3 * BUF_PAGE_SIZE, 0);
	for (u32 i = 1; i <= 100; i++)
		ASSERT_TRUE(write(i, 60));
	consume_all();  // the reader page now sits in the ring
	for (u32 i = 101; i <= 150; i++)
		ASSERT_TRUE(write(i, 60));
	ring_buffer_iter *iter = ring_buffer_read_start(buffer, 0);
	ASSERT_NE(iter, nullptr);
	EXPECT_FALSE(write(999));  // writing waits for the iterator
	std::vector<u32> got;
	u64 ts, last = 0;
	ASSERT_NE(ring_buffer_iter_peek(iter, &ts), nullptr);
	while (ring_buffer_event *e = ring_buffer_read(iter, &ts)) {
		got.push_back(*(u32 *)ring_buffer_event_data(e));
		EXPECT_GT(ts, last);
		last = ts;
	}
	EXPECT_EQ(got, seq(101, 150));
	EXPECT_TRUE(ring_buffer_iter_empty(iter));
	ring_buffer_iter_reset(iter);
	EXPECT_EQ(*(u32 *)ring_buffer_event_data(ring_buffer_read(iter, &ts)), 101u);
	ring_buffer_read_finish(iter);
	EXPECT_TRUE(write(151));
	EXPECT_EQ(consume_all(), seq(101, 151));  // the iterator consumed nothing
	EXPECT_EQ(ring_buffer_read_start(buffer, NR_CPUS - 1), nullptr);
}

TEST_F(RingBufferTest, ReadPageSwapsWholePagesAndCopiesPartOnes)
{
	make(3 * BUF_PAGE_SIZE, 0);
	for (u32 i = 1; i <= 3; i++)
		ASSERT_TRUE(write(i));
	void *page = ring_buffer_alloc_read_page(buffer);
	void *mine = page;
	// The writer is still on that page: whole pages only refuses, otherwise it is copied.
	EXPECT_EQ(ring_buffer_read_page(buffer, &page, 4096, 0, 1), -1);
	EXPECT_EQ(ring_buffer_read_page(buffer, &page, 12, 0, 0), -1);
	EXPECT_EQ(ring_buffer_read_page(buffer, &page, 12 + 40, 0, 0), 0);
	EXPECT_EQ(page, mine);
	EXPECT_EQ(ring_buffer_page_len(page), 12u + 40);
	EXPECT_EQ(ring_buffer_entries(buffer), 1u);
	EXPECT_EQ(ring_buffer_read_page(buffer, &page, 4096, 0, 0), 0);
	EXPECT_EQ(((buffer_data_page *)page)->commit, 20u);
	EXPECT_EQ(ring_buffer_read_page(buffer, &page, 4096, 0, 0), -1);  // nothing left

	// A full page the writer has left comes back by swap, with no copy.
	ring_buffer_reset(buffer);
	for (u32 i = 1; i <= 205; i++)
		ASSERT_TRUE(write(i));
	EXPECT_EQ(ring_buffer_read_page(buffer, &page, 4096, 0, 1), 0);
	EXPECT_NE(page, mine);
	EXPECT_EQ(((buffer_data_page *)page)->commit, 204u * 20);
	EXPECT_EQ(ring_buffer_entries(buffer), 1u);
	ring_buffer_free_read_page(buffer, page);
	EXPECT_EQ(ring_buffer_read_page(buffer, &page, 4096, NR_CPUS - 1, 0), -1);
}

TEST_F(RingBufferTest, ResizeRoundsAndEmpties)
{
	make(5 * BUF_PAGE_SIZE, 0);
	ASSERT_TRUE(write(1));
	EXPECT_EQ(ring_buffer_resize(buffer, 5 * BUF_PAGE_SIZE), (int)(5 * BUF_PAGE_SIZE));
	EXPECT_EQ(ring_buffer_entries(buffer), 1u);  // the same size does nothing
	EXPECT_EQ(ring_buffer_resize(buffer, 1), (int)(2 * BUF_PAGE_SIZE));
	EXPECT_EQ(ring_buffer_size(buffer), 2 * BUF_PAGE_SIZE);
	EXPECT_TRUE(ring_buffer_empty(buffer));
	EXPECT_EQ(ring_buffer_resize(buffer, 6 * BUF_PAGE_SIZE + 1), (int)(7 * BUF_PAGE_SIZE));
	int written = 0;
	for (u32 i = 1; i <= 2000; i++)
		written += write(i);
	EXPECT_EQ(written, 7 * 204);  // every page of the ring fills up
	EXPECT_EQ(consume_all(), seq(1, (u32)written));
	EXPECT_EQ(ring_buffer_resize(nullptr, 77), 77);
}

TEST_F(RingBufferTest, RefusedReservationsGiveTheRecursionLevelBack)
{
	make(2 * BUF_PAGE_SIZE, 0);
	// Over-long, and full in producer/consumer mode: neither may leave a level behind.
	for (int i = 0; i < 40; i++)
		EXPECT_EQ(ring_buffer_lock_reserve(buffer, 5000), nullptr);
	while (write(1))
		;
	for (int i = 0; i < 40; i++)
		EXPECT_FALSE(write(2));
	EXPECT_EQ(current->trace_recursion, 0);
	EXPECT_EQ(ring_buffer_flags, RB_BUFFERS_ON);
}

TEST_F(RingBufferTest, SixteenNestedReservationsEndTracingForGood)
{
	make(8 * BUF_PAGE_SIZE, 0);
	host_log_clear();
	std::vector<ring_buffer_event *> held;
	for (int i = 0; i < 20; i++)
		if (ring_buffer_event *e = ring_buffer_lock_reserve(buffer, 8))
			held.push_back(e);
	EXPECT_EQ(held.size(), 15u);
	// The message comes once per boot: only the first run in this process shows it.
	static bool first_run = true;
	std::string log = host_log();
	size_t at = log.find("Tracing recursion: depth[16]:HC[0]:SC[0]:NMI[0]\n");
	EXPECT_EQ(at != std::string::npos, first_run);
	if (at != std::string::npos) {
		EXPECT_EQ(log.find("Tracing recursion", at + 1), std::string::npos);
	}
	first_run = false;
	EXPECT_FALSE(tracing_is_on());
	for (auto it = held.rbegin(); it != held.rend(); ++it)
		ring_buffer_unlock_commit(buffer, *it);
	current->trace_recursion = 0;
	tracing_on();
	EXPECT_FALSE(tracing_is_on());  // permanently
	EXPECT_EQ(ring_buffer_entries(buffer), 15u);  // readers still work
}

TEST_F(RingBufferTest, DiscardedRecordsAreSkippedOrTakenBack)
{
	// Short payloads keep their length in the header; long ones in a length word.
	for (unsigned long payload : {16ul, 113ul, 200ul}) {
		SCOPED_TRACE(payload);
		make(2 * BUF_PAGE_SIZE, 0);
		ASSERT_TRUE(write(1));
		ring_buffer_event *a = ring_buffer_lock_reserve(buffer, payload);
		ring_buffer_discard_commit(buffer, a);  // last on the page: taken back
		ring_buffer_event *b = ring_buffer_lock_reserve(buffer, payload);
		EXPECT_EQ(a, b);
		// Not last any more (a nested record follows): it stays as padding readers skip.
		ring_buffer_event *nested = ring_buffer_lock_reserve(buffer, 16);
		*(u32 *)ring_buffer_event_data(nested) = 3;
		ring_buffer_unlock_commit(buffer, nested);
		ring_buffer_discard_commit(buffer, b);
		EXPECT_EQ(ring_buffer_entries(buffer), 2u);
		EXPECT_EQ(consume_all(), (std::vector<u32>{1, 3}));
		ring_buffer_free(buffer);
		buffer = nullptr;
	}
}

TEST_F(RingBufferTest, NmiReaderReadsOnceThenRecordingEnds)
{
	make(2 * BUF_PAGE_SIZE, 0);
	ASSERT_TRUE(write(1));
	ASSERT_TRUE(write(2));
	current_thread_info()->preempt_count += NMI_OFFSET;
	u64 ts;
	ring_buffer_event *e = ring_buffer_consume(buffer, 0, &ts);
	current_thread_info()->preempt_count -= NMI_OFFSET;
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(*(u32 *)ring_buffer_event_data(e), 1u);
	EXPECT_FALSE(write(3));
	EXPECT_EQ(ring_buffer_flags & RB_BUFFERS_DISABLED, RB_BUFFERS_DISABLED);
	EXPECT_EQ(consume_all(), std::vector<u32>{2});
}

TEST_F(RingBufferTest, CpusWithoutABufferReadAsEmpty)
{
	make(2 * BUF_PAGE_SIZE, 0);
	int off = NR_CPUS - 1;
	EXPECT_TRUE(ring_buffer_empty_cpu(buffer, off));
	EXPECT_EQ(ring_buffer_entries_cpu(buffer, off), 0u);
	EXPECT_EQ(ring_buffer_overrun_cpu(buffer, off), 0u);
	EXPECT_EQ(ring_buffer_commit_overrun_cpu(buffer, off), 0u);
	u64 ts;
	EXPECT_EQ(ring_buffer_consume(buffer, off, &ts), nullptr);
	EXPECT_EQ(ring_buffer_peek(buffer, off, &ts), nullptr);
	for (int cpu : {off, -1, NR_CPUS}) {
		ring_buffer_reset_cpu(buffer, cpu);
		ring_buffer_record_disable_cpu(buffer, cpu);
		EXPECT_TRUE(ring_buffer_empty_cpu(buffer, cpu));
		EXPECT_EQ(ring_buffer_read_start(buffer, cpu), nullptr);
	}
	EXPECT_TRUE(write(1));  // none of it touched the buffers that exist
}

}  // namespace
