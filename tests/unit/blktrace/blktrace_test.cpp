// The "blk" tracer over the tracing core's files: a trace without a channel, the block layer's
// tracepoints printed as plain and classic lines, and the category names of the sysfs mask.
#include "blktrace_world.h"

#include "../../../kernel/trace/trace.h"

#include <vector>

#include <quorv/ring_buffer.h>

namespace {

// The "blk" tracer: a trace without a channel, records in the tracing buffer as text lines.
class BlkTracer : public BlkTraceWorld {
protected:
	// Brings up the tracing core and the tracer, selects "blk", empties the buffer so that only
	// the test's own records are read back, and then attaches a hand-made trace to the queue.
	void SetUp() override
	{
		// A failed ASSERT inside the lambda returns from the lambda only, not from SetUp.
		up([] {
			ASSERT_EQ(tracer_alloc_buffers(), 0);
			ASSERT_EQ(init_events(), 0);
			ASSERT_EQ(tracer_init_debugfs(), 0);
			ASSERT_EQ(init_blk_tracer(), 0);
		});
		ASSERT_EQ(tracing_set_tracer("blk"), 0);
		tracing_reset_online_cpus(&global_trace);
		blk_trace *bt = blk_trace_alloc();
		ASSERT_NE(bt, nullptr);
		bt->act_mask = 0xffff;
		bt->dev = DISK_DEV;
		// The largest sector number, so the end of the range shuts no request out.
		bt->end_lba = ~0ULL;
		ASSERT_EQ(blk_trace_attach(&d.q, bt), 0);
	}
	// The trace is detached while the queue still exists, before the base class tears down. The
	// context flag is set again because a classic-mode test that stops early would leave it
	// cleared for the next one.
	void TearDown() override
	{
		EXPECT_EQ(blk_trace_detach(&d.q), 0);
		tracing_set_tracer("nop");
		trace_flags |= TRACE_ITER_CONTEXT_INFO;
		BlkTraceWorld::TearDown();
	}
	// The trace's lines without the context columns and header.
	std::vector<std::string> lines()
	{
		std::string all = read("/tracing/trace");
		std::vector<std::string> out;
		size_t at = 0, nl;
		while ((nl = all.find('\n', at)) != std::string::npos) {
			std::string line = all.substr(at, nl - at);
			at = nl + 1;
			if (line.empty() || line[0] == '#')
				continue;
			// Only the first ": " ends the context columns, so a later one stays in the text; a
			// line without any is kept whole.
			size_t cut = line.find(": ");
			out.push_back(cut == std::string::npos ? line : line.substr(cut + 2));
		}
		return out;
	}
};

TEST_F(BlkTracer, LinesByActionAndPayload)
{
	// Sizes are given in bytes and printed in 512-byte sectors: 4096 becomes the 8 after the plus
	// sign.
	bio w = bare_bio(1, 8, 4096);
	trace_block_bio_queue(&d.q, &w);
	// 100 bytes are less than one sector, so the expected line has neither position nor length.
	bio small = bare_bio(0, 8, 100);
	trace_block_bio_backmerge(&d.q, &small);
	request rq{};
	rq.cmd_type = REQ_TYPE_FS;
	rq.__sector = 24;
	rq.__data_len = 2048;
	trace_block_rq_complete(&d.q, &rq);
	// Without data the request is expected as N instead of R, with its sector but no count.
	rq.__data_len = 0;
	trace_block_rq_requeue(&d.q, &rq);
	d.q.rq.count[READ] = 3;
	trace_block_unplug_timer(&d.q);
	trace_block_plug(&d.q);
	bio s = bare_bio(1 | (1UL << BIO_RW_META), 64, 8192);
	trace_block_split(&d.q, &s, 72);
	s.bi_bdev = &d.bdev;
	// The line shows the new place first, 64 + 16 for 8192 bytes, then the old device and sector.
	// The device number packs major 9 above bit 20 and minor 1 below.
	trace_block_remap(&d.q, &s, (9u << 20) | 1, 40);
	request pc{};
	pc.cmd_type = REQ_TYPE_BLOCK_PC;
	pc.cmd = pc.__cmd;
	pc.cmd_len = 16;
	// The ten bytes not listed are zero; the expected line shows one 00 and then two dots for the
	// rest.
	const unsigned char cmd[16] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc};
	memcpy(pc.cmd, cmd, sizeof(cmd));
	pc.__data_len = 36;
	trace_block_rq_issue(&d.q, &pc);
	blk_add_trace_msg(&d.q, "cfq%d note", 7);
	// The host runs as the boot task, pid 0, which the name cache calls "<idle>".
	const char *want[] = {
		"  8,16   Q   W 8 + 8 [<idle>]",
		"  8,16   M   R [<idle>]",
		"  8,16   C   R 24 + 4 [0]",
		"  8,16   R   N 24 [0]",
		"  8,16  UT   N [<idle>] 3",
		"  8,16   P   N [<idle>]",
		"  8,16   X  WM 64 / 72 [<idle>]",
		"  8,16   A  WM 64 + 16 <- (9,1) 40",
		"  8,16   D   R 36 (12 34 56 78 9a bc 00 ..) [<idle>]",
		"  8,16   m   N cfq7 note",
	};
	std::vector<std::string> got = lines();
	// The count has to match before the loop indexes got with the positions of want.
	ASSERT_EQ(got.size(), std::size(want));
	for (size_t i = 0; i < got.size(); i++)
		EXPECT_EQ(got[i], want[i]);
}

TEST_F(BlkTracer, ClassicLinesAndTheContextOption)
{
	// The return value is the number of characters written. Switching the option on also clears
	// the context flag, and switching it off brings the flag back.
	EXPECT_EQ(write("/tracing/trace_options", "blk_classic"), 11);
	EXPECT_FALSE(trace_flags & TRACE_ITER_CONTEXT_INFO);
	bio w = bare_bio(1, 8, 4096);
	trace_block_bio_queue(&d.q, &w);
	std::string all = read("/tracing/trace");
	EXPECT_NE(all.find("# DEV   CPU TIMESTAMP     PID ACT FLG\n#  |     |     |           |   |   |\n"),
		  std::string::npos);
	char tail[64];
	// The line is checked as a head and a tail because the timestamp between them differs from run
	// to run.
	snprintf(tail, sizeof(tail), " %5u  Q   W 8 + 8 [<idle>]\n", (unsigned)current->pid);
	EXPECT_NE(all.find(tail), std::string::npos) << all;
	EXPECT_NE(all.find("  8,16   0 "), std::string::npos) << all;
	EXPECT_EQ(write("/tracing/trace_options", "noblk_classic"), 13);
	EXPECT_TRUE(trace_flags & TRACE_ITER_CONTEXT_INFO);
}

TEST_F(BlkTracer, SwitchedOffTheTracerRecordsNothing)
{
	// Only the tracer changes; the trace stays attached to the queue, so both calls below still
	// find one and must record nothing.
	ASSERT_EQ(tracing_set_tracer("nop"), 0);
	bio w = bare_bio(1, 8, 4096);
	trace_block_bio_queue(&d.q, &w);
	blk_add_trace_msg(&d.q, "unseen");
	EXPECT_TRUE(lines().empty());
}

TEST(BlkTraceMask, NamesParse)
{
	// Case, surrounding blanks and empty items do not matter and empty text gives 0, but one
	// unknown name fails the whole string, even after a valid one.
	struct Case {
		const char *text;
		int mask;
	} cases[] = {
		{"write,sync", BLK_TC_WRITE | BLK_TC_SYNC},
		{"  READ,,Complete \n", BLK_TC_READ | BLK_TC_COMPLETE},
		{"drv_data", BLK_TC_DRV_DATA},
		{"", 0},
		{"write,bogus", -EINVAL},
		{"notify", -EINVAL},  // not a name the mask takes
	};
	for (const Case &c : cases)
		EXPECT_EQ(blk_trace_str2mask(c.text), c.mask) << c.text;
}

}  // namespace
