// Block traces set up, started, stopped and torn down through the ioctl over a real debugfs,
// and the binary records the block layer's tracepoints leave in the relay files (their
// buffers from the simulated machine's pages).
#include "fake_machine.h"

#include "../blktrace/blktrace_world.h"

#include <vector>

namespace {

// Fixture for the ioctl tests: setup() creates the trace, ctl(BLKTRACESTART) lets tracepoints
// record, and ctl(BLKTRACESTOP) must come before records(), which reads what the stop published. A
// test may leave its trace in place, since TearDown in the base class shuts down whatever the
// queue still has.
class BlkTrace : public BlkTraceWorld {
protected:
	void SetUp() override
	{
		fake_machine::build({.dma = 256, .normal = 2048, .high = 0});
		up(nullptr);
		// Bit waits on host words (debugfs inodes going away) must not take them for frames.
		max_mapnr = 0;
		// The process record carries this name, and a test compares it byte for byte.
		strcpy(current->comm, "tracehost");
	}
	// buts goes both ways: the ioctl reads the request from it and writes the chosen directory
	// name back into its name field.
	int setup(blk_user_trace_setup *buts, block_device *bdev = nullptr)
	{
		return blk_trace_ioctl(bdev ? bdev : &d.bdev, BLKTRACESETUP, (char *)buts);
	}
	int ctl(unsigned int cmd) { return blk_trace_ioctl(&d.bdev, cmd, nullptr); }
	// A mask of 0 selects every category, and nr = 0 makes a request that setup refuses.
	static blk_user_trace_setup buts_of(u16 mask = 0, u32 nr = 4)
	{
		blk_user_trace_setup b{};
		b.act_mask = mask;
		b.buf_size = 4096;
		b.buf_nr = nr;
		return b;
	}
	// The channel's records of CPU 0, after a stop published them.
	struct Record {
		blk_io_trace t;
		std::string pdu;
	};
	// Records lie back to back, each a header followed by pdu_len payload bytes, so that sum is
	// the step to the next one. When the file can't be opened, read() returns a text shorter than
	// one header and the result is empty.
	std::vector<Record> records()
	{
		std::string raw = read("/block/hostdisk/trace0");
		std::vector<Record> out;
		size_t at = 0;
		while (at + sizeof(blk_io_trace) <= raw.size()) {
			Record r;
			// Copied out because payloads have odd lengths: after a 5-byte message the next header
			// is no longer aligned.
			memcpy(&r.t, raw.data() + at, sizeof(r.t));
			if (r.t.magic != (BLK_IO_TRACE_MAGIC | BLK_IO_TRACE_VERSION))
				break;  // padding up to the sub-buffer's end
			r.pdu = raw.substr(at + sizeof(r.t), r.t.pdu_len);
			at += sizeof(r.t) + r.t.pdu_len;
			out.push_back(r);
		}
		return out;
	}
};

TEST_F(BlkTrace, SetUpStartStopAndTearDownKeepTheirOrder)
{
	blk_user_trace_setup none = buts_of(0, 0);
	EXPECT_EQ(setup(&none), -EINVAL);
	EXPECT_EQ(d.q.blk_trace, nullptr);
	blk_user_trace_setup b = buts_of();
	ASSERT_EQ(setup(&b), 0);
	EXPECT_STREQ(b.name, "hostdisk");  // written back
	EXPECT_EQ(d.q.blk_trace->act_mask, 0xffff);  // 0 asks for every category
	EXPECT_EQ(d.q.blk_trace->end_lba, ~0ULL);
	EXPECT_EQ(read("/block/hostdisk/dropped"), "0\n");
	blk_user_trace_setup again = buts_of();
	EXPECT_EQ(setup(&again), -EBUSY);
	EXPECT_EQ(read("/block/hostdisk/dropped"), "0\n");  // the first stays whole
	struct Step {
		unsigned int cmd;
		int ret;
		int state;
	} steps[] = {
		{BLKTRACESTOP, -EINVAL, Blktrace_setup},     {BLKTRACESTART, 0, Blktrace_running},
		{BLKTRACESTART, -EINVAL, Blktrace_running},  {BLKTRACESTOP, 0, Blktrace_stopped},
		{BLKTRACESTOP, -EINVAL, Blktrace_stopped},   {BLKTRACESTART, 0, Blktrace_running},
		{0x1277, -ENOTTY, Blktrace_running},
	};
	// The steps run in order on one trace, each starting from the state the last one left. A
	// refused command must leave that state alone, and the final one leaves the trace running for
	// the teardown below.
	for (const Step &s : steps) {
		EXPECT_EQ(ctl(s.cmd), s.ret) << std::hex << s.cmd;
		EXPECT_EQ(d.q.blk_trace->trace_state, s.state) << std::hex << s.cmd;
	}
	// Torn down while running: stopped and freed, the directory gone.
	EXPECT_EQ(ctl(BLKTRACETEARDOWN), 0);
	EXPECT_EQ(d.q.blk_trace, nullptr);
	EXPECT_EQ(read("/block/hostdisk/dropped"), "open failed");
	EXPECT_EQ(ctl(BLKTRACETEARDOWN), -EINVAL);
	EXPECT_EQ(ctl(BLKTRACESTART), -EINVAL);
	// The name is free again.
	ASSERT_EQ(setup(&b), 0);
	EXPECT_EQ(ctl(BLKTRACETEARDOWN), 0);
}

TEST_F(BlkTrace, NamesAndSectorRangesFollowTheNode)
{
	// A slash would act as a path separator in debugfs, so the directory name gets an underscore
	// instead.
	strcpy(d.disk.disk_name, "cciss/c0d0");
	blk_user_trace_setup b = buts_of();
	ASSERT_EQ(setup(&b), 0);
	EXPECT_STREQ(b.name, "cciss_c0d0");
	EXPECT_NE(read("/block/cciss_c0d0/dropped"), "open failed");
	EXPECT_EQ(ctl(BLKTRACETEARDOWN), 0);

	// A partition over sectors 2048 to 2048 + 4096 = 6144. A bound asked as 0 takes the
	// partition's own, while any other value is kept as given, even 100, which lies before the
	// partition's start.
	hd_struct part{};
	part.partno = 1;
	part.start_sect = 2048;
	part.nr_sects = 4096;
	block_device node{};
	node.bd_disk = &d.disk;
	node.bd_part = &part;
	node.bd_contains = &d.bdev;
	mutex_init(&node.bd_mutex);
	struct Case {
		u64 start, end;  // asked for
		u64 want_start, want_end;
	} cases[] = {
		{0, 0, 2048, 6144},
		{100, 0, 100, 6144},
		{0, 3000, 2048, 3000},
	};
	for (const Case &c : cases) {
		blk_user_trace_setup p = buts_of();
		p.start_lba = c.start;
		p.end_lba = c.end;
		ASSERT_EQ(setup(&p, &node), 0);
		EXPECT_EQ(d.q.blk_trace->start_lba, c.want_start);
		EXPECT_EQ(d.q.blk_trace->end_lba, c.want_end);
		// The trace hangs on the disk's queue even when set up through the partition, so without
		// this the next case would get -EBUSY.
		EXPECT_EQ(blk_trace_remove(&d.q), 0);
	}
}

TEST_F(BlkTrace, ChannelRecordsCarryNotesAndFilteredSteps)
{
	blk_user_trace_setup b = buts_of(BLK_TC_WRITE);
	// The start is inclusive: the synchronous write at sector 8 below is kept.
	b.start_lba = 8;
	b.end_lba = 100;
	ASSERT_EQ(setup(&b), 0);
	bio before = bare_bio(1, 16, 4096);
	trace_block_bio_queue(&d.q, &before);  // not running yet: nothing
	ASSERT_EQ(ctl(BLKTRACESTART), 0);
	struct Fire {
		unsigned long rw;
		sector_t sector;
		unsigned int bytes;
		bool kept;
	} fires[] = {
		{1, 16, 4096, true},
		{0, 16, 4096, false},  // a read shares no category with the mask
		{1, 200, 512, false},  // past end_lba
		{1 | (1UL << BIO_RW_SYNCIO), 8, 1024, true},
	};
	for (const Fire &f : fires) {
		bio bi = bare_bio(f.rw, f.sector, f.bytes);
		trace_block_bio_queue(&d.q, &bi);
	}
	request rq{};
	rq.cmd_type = REQ_TYPE_FS;
	rq.cmd_flags = REQ_RW;
	rq.__sector = 16;
	rq.__data_len = 4096;
	rq.errors = 1;
	trace_block_rq_complete(&d.q, &rq);
	// A message of 128 bytes is refused whole, not cut short, so it adds nothing to the six
	// records counted below.
	ASSERT_EQ(write("/block/hostdisk/msg", std::string(128, 'x')), -EINVAL);
	ASSERT_EQ(write("/block/hostdisk/msg", "hello"), 5);
	ASSERT_EQ(ctl(BLKTRACESTOP), 0);

	std::vector<Record> r = records();
	ASSERT_EQ(r.size(), 6u);
	EXPECT_EQ(r[0].t.action, (u32)BLK_TN_TIMESTAMP);
	EXPECT_EQ(r[0].t.pdu_len, 8);
	EXPECT_EQ(r[1].t.action, (u32)BLK_TN_PROCESS);  // first record of this task in the run
	// Nine letters and the terminating NUL; the explicit length keeps the NUL in the expected
	// string.
	EXPECT_EQ(r[1].pdu.substr(0, 10), std::string("tracehost\0", 10));
	EXPECT_EQ(r[2].t.action, (u32)(BLK_TA_QUEUE | BLK_TC_ACT(BLK_TC_WRITE)));
	EXPECT_EQ(r[2].t.sector, 16u);
	EXPECT_EQ(r[2].t.bytes, 4096u);
	EXPECT_EQ(r[2].t.device, DISK_DEV);
	EXPECT_EQ(r[2].t.pid, (u32)current->pid);
	EXPECT_EQ(r[3].t.action, (u32)(BLK_TA_QUEUE | BLK_TC_ACT(BLK_TC_WRITE | BLK_TC_SYNC)));
	// Two filtered bios were fired between these records, and neither used up a sequence number.
	EXPECT_EQ(r[3].t.sequence, r[2].t.sequence + 1);
	EXPECT_EQ(r[4].t.action, (u32)(BLK_TA_COMPLETE | BLK_TC_ACT(BLK_TC_WRITE | BLK_TC_FS)));
	EXPECT_EQ(r[4].t.error, 1);
	EXPECT_EQ(r[5].t.action, (u32)BLK_TN_MESSAGE);
	EXPECT_EQ(r[5].t.pid, 0u);
	EXPECT_EQ(r[5].pdu, "hello");
}

TEST_F(BlkTrace, PayloadsOfUnplugSplitRemapAndCommands)
{
	blk_user_trace_setup b = buts_of();
	ASSERT_EQ(setup(&b), 0);
	ASSERT_EQ(ctl(BLKTRACESTART), 0);
	// The unplug record's payload is the sum of both directions, 2 + 1 = 3.
	d.q.rq.count[READ] = 2;
	d.q.rq.count[WRITE] = 1;
	trace_block_unplug_io(&d.q);
	bio bi = bare_bio(0, 64, 8192);
	bi.bi_flags = 0;  // not up to date
	trace_block_split(&d.q, &bi, 72);
	// The remap record takes its device_to from here, while device_from and sector_from come from
	// the tracepoint's arguments.
	bi.bi_bdev = &d.bdev;
	trace_block_remap(&d.q, &bi, (9u << 20) | 1, 40);
	request pc{};
	pc.cmd_type = REQ_TYPE_BLOCK_PC;
	// cmd is null in a zeroed request, so it must point at the built-in array before cmd[0] is
	// written.
	pc.cmd = pc.__cmd;
	pc.cmd_len = 10;
	pc.cmd[0] = 0x28;
	pc.__data_len = 512;
	// Set to a nonzero value so that the 0 expected in the record can't simply be a copy of it.
	pc.__sector = 99;
	trace_block_rq_issue(&d.q, &pc);
	ASSERT_EQ(ctl(BLKTRACESTOP), 0);

	std::vector<Record> r = records();
	ASSERT_EQ(r.size(), 6u);  // time, process, then the four steps
	// Payload numbers are big-endian; the swap assumes a little-endian host.
	auto be64 = [](const std::string &p) {
		u64 v;
		memcpy(&v, p.data(), 8);
		return __builtin_bswap64(v);
	};
	EXPECT_EQ(r[2].t.action, (u32)(BLK_TA_UNPLUG_IO | BLK_TC_ACT(BLK_TC_READ)));
	EXPECT_EQ(be64(r[2].pdu), 3u);
	EXPECT_EQ(r[3].t.action, (u32)(BLK_TA_SPLIT | BLK_TC_ACT(BLK_TC_READ)));
	EXPECT_EQ(be64(r[3].pdu), 72u);
	EXPECT_EQ(r[3].t.error, 1);
	blk_io_trace_remap remap;
	ASSERT_EQ(r[4].pdu.size(), sizeof(remap));
	memcpy(&remap, r[4].pdu.data(), sizeof(remap));
	EXPECT_EQ(__builtin_bswap32(remap.device_from), (9u << 20) | 1);
	EXPECT_EQ(__builtin_bswap32(remap.device_to), DISK_DEV);
	EXPECT_EQ(__builtin_bswap64(remap.sector_from), 40u);
	EXPECT_EQ(r[5].t.action, (u32)(BLK_TA_ISSUE | BLK_TC_ACT(BLK_TC_READ | BLK_TC_PC)));
	EXPECT_EQ(r[5].t.sector, 0u);  // a command has no sector
	EXPECT_EQ(r[5].pdu.size(), 10u);
	EXPECT_EQ((unsigned char)r[5].pdu[0], 0x28);
}

TEST_F(BlkTrace, FullChannelCountsDroppedSubBuffers)
{
	// Two sub-buffers of 256 bytes hold 512 bytes. Forty records would need to average under 13
	// bytes to fit, less than a header alone, and nothing reads the channel to make room.
	blk_user_trace_setup b = buts_of(0, 2);
	b.buf_size = 256;
	ASSERT_EQ(setup(&b), 0);
	ASSERT_EQ(ctl(BLKTRACESTART), 0);
	for (int i = 0; i < 40; i++) {
		bio bi = bare_bio(1, 8 + 8 * i, 4096);
		trace_block_bio_queue(&d.q, &bi);
	}
	// Only a nonzero count is checked, as the exact number depends on how records pack into
	// sub-buffers.
	EXPECT_NE(read("/block/hostdisk/dropped"), "0\n");
}

}  // namespace
