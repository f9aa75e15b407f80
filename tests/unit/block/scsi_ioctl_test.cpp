// SCSI pass-through through a queue whose disk answers every command at once: the command
// filter, the SG_IO header checks, timeouts, data and status in both directions, a vector cut to
// the transfer length, the old send-command and packet records, and the sg-compatible queries.
#include <gtest/gtest.h>

#include "block_host.h"
#include "capable_host.h"
#include "host_kernel.h"

#include <quorv/errno.h>
#include <quorv/fs_types.h>
#include <quorv/jiffies.h>
#include <quorv/mm.h>
#include <quorv/sg.h>

#include <cstring>
#include <vector>

namespace {

// What the disk saw of the last command, and how it answers the next.
struct Seen {
	// Adds up over a test, while the other members describe the last command only.
	int commands;
	unsigned char opcode;
	// In jiffies, as the request carries it, not in the header's milliseconds.
	unsigned int timeout;
	unsigned int bytes;
	bool write;
	std::vector<unsigned char> data;  // what a write carried
} seen;
int answer_status;  // the SCSI status the disk reports
unsigned char answer_fill = 0xA5;

// Walks every segment of every bio in the request. A write's bytes are appended to seen.data in
// order; a read's segments are filled with answer_fill.
void each_byte(request *rq, bool write)
{
	for (bio *b = rq->bio; b; b = b->bi_next)
		for (int i = b->bi_idx; i < b->bi_vcnt; i++) {
			bio_vec *bv = &b->bi_io_vec[i];
			unsigned char *p = (unsigned char *)page_address(bv->bv_page) + bv->bv_offset;
			if (write)
				seen.data.insert(seen.data.end(), p, p + bv->bv_len);
			else
				memset(p, answer_fill, bv->bv_len);
		}
}

// Runs with the queue lock held, hence the double-underscore form of the ending call. It drains
// the queue, so a command has been answered by the time its sender looks.
void scsi_disk_fn(request_queue *q)
{
	request *rq;
	while ((rq = blk_fetch_request(q)) != nullptr) {
		seen.commands++;
		seen.opcode = rq->cmd[0];
		seen.timeout = rq->timeout;
		seen.bytes = blk_rq_bytes(rq);
		seen.write = rq_data_dir(rq) == WRITE;
		seen.data.clear();
		each_byte(rq, seen.write);
		// The SCSI status travels apart from the block-layer error: the request ends with 0 even
		// when the status reports a failure.
		rq->errors = answer_status;
		if (answer_status && rq->sense) {
			// All 18 bytes get the same value, so a test can see exactly how many were copied out.
			memset(rq->sense, 0x70, 18);
			rq->sense_len = 18;
		}
		// A fixed residue, unrelated to the real transfer, so that tests can recognise it where it
		// is reported.
		rq->resid_len = 100;
		__blk_end_request_all(rq, 0);
	}
}

class ScsiIoctl : public ::testing::Test {
protected:
	void SetUp() override
	{
		pages_up();
		blk_scsi_ioctl_init();
		// Without raw I/O rights the command filter applies; with them it would let anything pass.
		host_set_capable(false);
		seen = {};
		answer_status = 0;
		w = new Queue(scsi_disk_fn);
		d = new Disk(w->q);
		w->q->sg_timeout = 0;
	}
	// The disk goes first, as it was built on the queue.
	void TearDown() override
	{
		delete d;
		delete w;
	}
	// Opens for reading and writing unless told otherwise, so only tests about permissions need to
	// pass a mode.
	long ioctl(unsigned int cmd, void *arg, unsigned int mode = FMODE_READ | FMODE_WRITE)
	{
		return scsi_cmd_ioctl(w->q, d->disk, mode, cmd, arg);
	}
	// A header for cdb with the data buffer given.
	sg_io_hdr header(unsigned char *cdb, int len, int dir, void *buf, unsigned int bytes)
	{
		// Everything not set below stays zero: no timeout, no sense buffer and no vector, which a
		// test adds when it needs them.
		sg_io_hdr h{};
		h.interface_id = 'S';
		h.cmd_len = (unsigned char)len;
		h.cmdp = cdb;
		h.dxfer_direction = dir;
		h.dxferp = buf;
		h.dxfer_len = bytes;
		return h;
	}
	Queue *w;
	Disk *d;
};

TEST_F(ScsiIoctl, TheFilterLetsReadersReadAndWritersWrite)
{
	struct {
		unsigned char opcode;
		unsigned int write_perm;
		bool capable;
		int expect;
	} cases[] = {
		{0x12, 0, false, 0},            // INQUIRY
		{0x28, 0, false, 0},            // READ(10)
		{0x2A, 0, false, -EPERM},       // WRITE(10) on a read-only open
		{0x2A, FMODE_WRITE, false, 0},  // ... on a writable one
		{0x35, FMODE_WRITE, false, 0},  // SYNCHRONIZE CACHE(10)
		{0xA3, 0, false, 0},            // in both maps
		{0xC0, FMODE_WRITE, false, -EPERM},
		{0xC0, 0, true, 0},  // raw I/O rights pass anything
	};
	for (auto &c : cases) {
		// Set for each row, so the last row's rights do not reach the rows before it; SetUp takes
		// them away again for the next test.
		host_set_capable(c.capable);
		unsigned char cmd[16] = {c.opcode};
		EXPECT_EQ(blk_verify_command(cmd, c.write_perm), c.expect) << std::hex << (int)c.opcode;
	}
}

TEST_F(ScsiIoctl, BadHeadersSendNothing)
{
	unsigned char inquiry[6] = {0x12, 0, 0, 0, 36, 0};
	unsigned char write10[10] = {0x2A};
	static char buf[4096];
	struct {
		const char *what;
		sg_io_hdr h;
		unsigned int mode;
		long expect;
	} cases[] = {
		{"interface", header(inquiry, 6, SG_DXFER_FROM_DEV, buf + 1, 36), FMODE_READ, -EINVAL},
		{"command of 17 bytes", header(inquiry, 17, SG_DXFER_FROM_DEV, buf + 1, 36), FMODE_READ, -EINVAL},
		{"more than the queue takes", header(inquiry, 6, SG_DXFER_FROM_DEV, buf + 1, 0x80000000u), FMODE_READ,
		 -EIO},
		{"data with no direction", header(inquiry, 6, SG_DXFER_NONE, buf + 1, 36), FMODE_READ, -EINVAL},
		{"unknown direction", header(inquiry, 6, 3, buf + 1, 36), FMODE_READ, -EINVAL},
		{"command at a faulting address", header((unsigned char *)16, 6, SG_DXFER_FROM_DEV, buf + 1, 36),
		 FMODE_READ, -EFAULT},
		{"write on a read-only open", header(write10, 10, SG_DXFER_TO_DEV, buf + 1, 512), FMODE_READ, -EPERM},
		{"buffer at a faulting address", header(inquiry, 6, SG_DXFER_TO_DEV, (void *)16, 36), FMODE_READ,
		 -EFAULT},
	};
	// header() always writes 'S', so the wrong id has to be put in afterwards.
	cases[0].h.interface_id = 'Q';
	// 1024 sectors are 512 KiB; the row asking for 0x80000000 bytes wants 4194304 sectors and is
	// refused with -EIO.
	w->q->limits.max_hw_sectors = 1024;
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(ioctl(SG_IO, &c.h, c.mode), c.expect);
		// The count is never reset between rows, so it shows that no row so far has reached the
		// disk.
		EXPECT_EQ(seen.commands, 0);
	}
}

TEST_F(ScsiIoctl, TimeoutsHaveAFloorAndDefaults)
{
	unsigned char tur[6] = {0};
	struct {
		// ms is the header's timeout; the other two are in jiffies.
		unsigned int ms, queue_default, expect;
	} cases[] = {
		{1, 0, BLK_MIN_SG_TIMEOUT},
		{0, 0, BLK_DEFAULT_SG_TIMEOUT},
		{0, 3000, 3000},
		{100000, 3000, (unsigned int)msecs_to_jiffies(100000)},
	};
	// The header's own time wins if it is not 0, then the queue's, then the built-in default. 1 ms
	// comes out below the minimum and is raised to it.
	for (auto &c : cases) {
		w->q->sg_timeout = c.queue_default;
		sg_io_hdr h = header(tur, 6, SG_DXFER_NONE, nullptr, 0);
		h.timeout = c.ms;
		ASSERT_EQ(ioctl(SG_IO, &h), 0);
		EXPECT_EQ(seen.timeout, c.expect) << c.ms << " ms";
		EXPECT_FALSE(seen.write);  // no data reads
	}
}

TEST_F(ScsiIoctl, DataStatusAndSenseComeBack)
{
	static unsigned char buf[2048];
	// The command asks for 2 blocks, but the disk here does not read that: the size comes from
	// dxfer_len.
	unsigned char read10[10] = {0x28, 0, 0, 0, 0, 8, 0, 0, 2, 0};
	sg_io_hdr h = header(read10, 10, SG_DXFER_FROM_DEV, buf + 3, 1024);
	ASSERT_EQ(ioctl(SG_IO, &h), 0);
	EXPECT_EQ(seen.bytes, 1024u);
	EXPECT_EQ(buf[3], 0xA5);
	EXPECT_EQ(buf[3 + 1023], 0xA5);
	// The buffer is static and starts as zeros, so this byte shows that nothing was written past
	// the 1024 asked for.
	EXPECT_EQ(buf[3 + 1024], 0);
	EXPECT_EQ(h.status, 0);
	EXPECT_EQ(h.info, 0u);
	EXPECT_EQ(h.resid, 100);

	unsigned char write10[10] = {0x2A, 0, 0, 0, 0, 8, 0, 0, 1, 0};
	memset(buf, 0x3C, 512);
	unsigned char sense[32] = {};
	answer_status = 0x02;
	h = header(write10, 10, SG_DXFER_TO_DEV, buf + 1, 512);
	h.sbp = sense;
	// Less than the 18 bytes the disk supplies, so the copy stops at 8: sense[7] is filled and
	// sense[8] is not.
	h.mx_sb_len = 8;
	ASSERT_EQ(ioctl(SG_IO, &h), 0);  // a SCSI status is no error of the call
	EXPECT_TRUE(seen.write);
	ASSERT_EQ(seen.data.size(), 512u);
	EXPECT_EQ(seen.data[0], 0x3C);
	EXPECT_EQ(h.status, 2);
	// The status shifted right by one: 2 becomes 1.
	EXPECT_EQ(h.masked_status, 1);
	EXPECT_EQ(h.info, (unsigned int)SG_INFO_CHECK);
	EXPECT_EQ(h.sb_len_wr, 8);
	EXPECT_EQ(sense[7], 0x70);
	EXPECT_EQ(sense[8], 0);
}

TEST_F(ScsiIoctl, AVectorIsCutToTheTransferLength)
{
	static unsigned char a[1024], b[2048];
	memset(b, 0, sizeof(b));
	// The vector has room for 1536 bytes and the transfer is 1024, so the first piece is used
	// whole and the second only for 512, from b[1] to b[512].
	sg_iovec iov[2] = {{a + 1, 512}, {b + 1, 1024}};
	unsigned char read10[10] = {0x28, 0, 0, 0, 0, 0, 0, 0, 2, 0};
	sg_io_hdr h = header(read10, 10, SG_DXFER_FROM_DEV, iov, 1024);
	h.iovec_count = 2;
	ASSERT_EQ(ioctl(SG_IO, &h), 0);
	EXPECT_EQ(seen.bytes, 1024u);
	EXPECT_EQ(b[1], 0xA5);
	EXPECT_EQ(b[512], 0xA5);
	EXPECT_EQ(b[513], 0);
	EXPECT_EQ(iov[1].iov_len, 1024u) << "the caller's vector is not touched";
}

TEST_F(ScsiIoctl, TheOldSendCommand)
{
	// data is used both ways: it holds the command on entry, and the answer or the sense
	// overwrites it. It is therefore filled anew before the second call.
	struct {
		unsigned int inlen, outlen;
		unsigned char data[64];
	} sic = {0, 36, {0x12, 0, 0, 0, 36, 0}};
	host_log_clear();
	EXPECT_EQ(ioctl(SCSI_IOC_SEND_COMMAND, &sic), 0);
	EXPECT_NE(host_log().find("is using a deprecated SCSI ioctl, please convert it to SG_IO"), std::string::npos);
	EXPECT_EQ(seen.opcode, 0x12);
	EXPECT_EQ(sic.data[0], 0xA5);  // the answer over the command bytes
	EXPECT_EQ(sic.data[35], 0xA5);

	answer_status = 0x02;
	sic = {0, 36, {0x12, 0, 0, 0, 36, 0}};
	// A failing SCSI status comes back as a positive result, not as an error number.
	EXPECT_EQ(ioctl(SCSI_IOC_SEND_COMMAND, &sic), 2);
	EXPECT_EQ(sic.data[0], 0x70);  // sense, at most 16 bytes of it
	EXPECT_EQ(sic.data[15], 0x70);
	EXPECT_EQ(sic.data[16], 0);

	// Remembered because the commands above did reach the disk; the refusals below must not add to
	// it.
	int sent = seen.commands;
	sic.inlen = 4097;
	EXPECT_EQ(ioctl(SCSI_IOC_SEND_COMMAND, &sic), -EINVAL);
	// A write command on a read-only open: the filter applies on this older path too.
	sic = {0, 0, {0x2A}};
	EXPECT_EQ(ioctl(SCSI_IOC_SEND_COMMAND, &sic, FMODE_READ), -EPERM);
	EXPECT_EQ(ioctl(SCSI_IOC_SEND_COMMAND, nullptr), -EINVAL);
	EXPECT_EQ(seen.commands, sent);
}

TEST_F(ScsiIoctl, PacketCommands)
{
	static unsigned char buf[256];
	cdrom_generic_command cgc{};
	cgc.cmd[0] = 0x12;
	cgc.buffer = buf + 1;
	cgc.buflen = 36;
	cgc.data_direction = CGC_DATA_UNKNOWN;
	EXPECT_EQ(ioctl(CDROM_IOC_PACKET, &cgc), -EINVAL);  // refused by the SG_IO checks: reported back
	EXPECT_EQ(cgc.stat, -EINVAL);
	EXPECT_EQ(cgc.buflen, 0u);
	// The refused call set the length to 0, so it has to be given again. buflen is the size on
	// entry and the residue on return.
	cgc.buflen = 36;
	cgc.data_direction = 7;
	EXPECT_EQ(ioctl(CDROM_IOC_PACKET, &cgc), -EINVAL);
	EXPECT_EQ(seen.commands, 0);
	cgc.data_direction = CGC_DATA_READ;
	EXPECT_EQ(ioctl(CDROM_IOC_PACKET, &cgc), 0);
	EXPECT_EQ(seen.bytes, 36u);
	EXPECT_FALSE(seen.write);
	EXPECT_EQ(buf[1], 0xA5);
	EXPECT_EQ(cgc.buflen, 100u);  // the residue
	answer_status = 0x02;
	// The length is now the 100 left by the call before, which still fits in buf. The failing
	// status becomes -EIO here, unlike with SG_IO.
	EXPECT_EQ(ioctl(CDROM_IOC_PACKET, &cgc), -EIO);
	EXPECT_EQ(cgc.stat, -EIO);
}

TEST_F(ScsiIoctl, Queries)
{
	int v = 0;
	EXPECT_EQ(ioctl(SGIO_IOC_GET_VERSION, &v), 0);
	EXPECT_EQ(v, 30527);
	EXPECT_EQ(ioctl(SGIO_IOC_EMULATED_HOST, &v), 0);
	EXPECT_EQ(v, 1);
	v = 700;
	EXPECT_EQ(ioctl(SGIO_IOC_SET_TIMEOUT, &v), 0);
	// The timeout is the call's result and not stored through the pointer, so null will do.
	EXPECT_EQ(ioctl(SGIO_IOC_GET_TIMEOUT, nullptr), 700);
	v = -1;
	EXPECT_EQ(ioctl(SGIO_IOC_SET_RESERVED, &v), -EINVAL);
	// Accepted although it is far too big; what reads back is the queue's limit, max_sectors * 512
	// bytes.
	v = 1 << 30;
	EXPECT_EQ(ioctl(SGIO_IOC_SET_RESERVED, &v), 0);
	EXPECT_EQ(ioctl(SGIO_IOC_GET_RESERVED, &v), 0);
	EXPECT_EQ((unsigned int)v, w->q->limits.max_sectors << 9);
	EXPECT_EQ(ioctl(SGIO_IOC_GET_VERSION, (void *)16), -EFAULT);
	EXPECT_EQ(ioctl(0x1234, &v), -ENOTTY);
	EXPECT_EQ(scsi_cmd_ioctl(nullptr, d->disk, 0, SG_IO, &v), -ENXIO);
}

}  // namespace
