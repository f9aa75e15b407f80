// Version-4 command headers made into requests and completed back, on a queue whose disk answers
// every command at once: refused headers, the command filter and raw rights, long commands,
// both directions, and the status, sense and residual the header gets.
#include <gtest/gtest.h>

#include "block_host.h"
#include "capable_host.h"
#include "host_kernel.h"

#include "../../../block/bsg_internal.h"

#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fs_types.h>
#include <quorv/mm.h>
#include <quorv/sg.h>

#include <vector>

namespace {

struct Seen {
	int commands;
	unsigned int cmd_len;
	std::vector<unsigned char> cmd;
	unsigned int bytes;
	bool write;
} seen;
int answer_status;

void bsg_disk_fn(request_queue *q)
{
	request *rq;
	while ((rq = blk_fetch_request(q)) != nullptr) {
		seen.commands++;
		seen.cmd_len = rq->cmd_len;
		seen.cmd.assign(rq->cmd, rq->cmd + rq->cmd_len);
		seen.bytes = blk_rq_bytes(rq);
		seen.write = rq_data_dir(rq) == WRITE;
		for (bio *b = rq->bio; b; b = b->bi_next)
			for (int i = b->bi_idx; i < b->bi_vcnt; i++)
				if (!seen.write)
					memset((char *)page_address(b->bi_io_vec[i].bv_page) + b->bi_io_vec[i].bv_offset,
					       0x5a, b->bi_io_vec[i].bv_len);
		rq->errors = answer_status;
		if (answer_status && rq->sense) {
			memset(rq->sense, 0x70, 18);
			rq->sense_len = 18;
		}
		rq->resid_len = 8;
		__blk_end_request_all(rq, 0);
	}
}

class Bsg : public ::testing::Test {
protected:
	void SetUp() override
	{
		pages_up();
		blk_scsi_ioctl_init();
		host_set_capable(false);
		seen = {};
		answer_status = 0;
		w = new Queue(bsg_disk_fn);
	}
	void TearDown() override { delete w; }
	sg_io_v4 header(const unsigned char *cdb, unsigned int len)
	{
		sg_io_v4 h{};
		h.guard = 'Q';
		h.request_len = len;
		h.request = (uintptr_t)cdb;
		h.response = (uintptr_t)sense;
		h.max_response_len = sizeof(sense);
		return h;
	}
	// Maps, runs and completes one header as SG_IO does: the result, the header updated.
	int run(sg_io_v4 *h, unsigned int write_perm = FMODE_WRITE)
	{
		char rq_sense[SCSI_SENSE_BUFFERSIZE];
		request *rq = bsg_map_hdr(w->q, h, write_perm, rq_sense);
		if (IS_ERR(rq))
			return (int)PTR_ERR(rq);
		bio *b = rq->bio;
		blk_execute_rq(w->q, nullptr, rq, 1);
		return blk_complete_sgv4_hdr_rq(rq, h, b, nullptr);
	}
	Queue *w;
	unsigned char sense[32];
};

TEST_F(Bsg, RefusedHeadersSendNothing)
{
	unsigned char tur[6] = {};
	unsigned char write10[10] = {0x2A};
	unsigned char vendor[10] = {0xC0};
	unsigned char data[512];
	struct Case {
		const char *what;
		void (*shape)(sg_io_v4 *h, unsigned char *data);
		const unsigned char *cdb;
		unsigned int write_perm;
		int expect;
	} cases[] = {
		{"version-3 guard", [](sg_io_v4 *h, unsigned char *) { h->guard = 'S'; }, tur, FMODE_WRITE, -EINVAL},
		{"protocol", [](sg_io_v4 *h, unsigned char *) { h->protocol = 1; }, tur, FMODE_WRITE, -EINVAL},
		{"subprotocol", [](sg_io_v4 *h, unsigned char *) { h->subprotocol = 1; }, tur, FMODE_WRITE, -EINVAL},
		{"command past 16 bits", [](sg_io_v4 *h, unsigned char *) { h->request_len = 0x10000; }, tur,
		 FMODE_WRITE, -EINVAL},
		{"write on a read-only open", nullptr, write10, 0, -EPERM},
		{"transport without raw rights",
		 [](sg_io_v4 *h, unsigned char *) { h->subprotocol = BSG_SUB_PROTOCOL_SCSI_TRANSPORT; }, tur,
		 FMODE_WRITE, -EPERM},
		{"vendor command", nullptr, vendor, FMODE_WRITE, -EPERM},
		{"both directions on a one-way queue",
		 [](sg_io_v4 *h, unsigned char *d) {
			 h->dout_xferp = h->din_xferp = (uintptr_t)d;
			 h->dout_xfer_len = h->din_xfer_len = 512;
		 },
		 write10, FMODE_WRITE, -EOPNOTSUPP},
	};
	for (const Case &c : cases) {
		sg_io_v4 h = header(c.cdb, 10);
		if (c.shape)
			c.shape(&h, data);
		EXPECT_EQ(run(&h, c.write_perm), c.expect) << c.what;
	}
	EXPECT_EQ(seen.commands, 0);
}

TEST_F(Bsg, CommandsRunWithTheirDataStatusAndSense)
{
	// A read of 512 bytes: the data, the residual in din_resid, no check condition.
	unsigned char read10[10] = {0x28, 0, 0, 0, 0, 8, 0, 0, 1, 0};
	// Off page alignment, the data are copied through the kernel's own pages.
	static unsigned char area[1024];
	unsigned char *buf = area + 1;
	sg_io_v4 h = header(read10, 10);
	h.din_xferp = (uintptr_t)buf;
	h.din_xfer_len = 512;
	ASSERT_EQ(run(&h, 0), 0);
	EXPECT_FALSE(seen.write);
	EXPECT_EQ(seen.bytes, 512u);
	EXPECT_EQ(buf[0], 0x5a);
	EXPECT_EQ(h.din_resid, 8);
	EXPECT_EQ(h.info, 0u);
	EXPECT_EQ(h.response_len, 0u);

	// A failing write: the status bytes split, the sense cut to max_response_len.
	answer_status = (3 << 24) | (7 << 16) | 2;
	unsigned char write10[10] = {0x2A, 0, 0, 0, 0, 8, 0, 0, 1, 0};
	h = header(write10, 10);
	h.dout_xferp = (uintptr_t)buf;
	h.dout_xfer_len = 512;
	h.max_response_len = 10;
	ASSERT_EQ(run(&h), 0);
	EXPECT_TRUE(seen.write);
	EXPECT_EQ(h.device_status, 2u);
	EXPECT_EQ(h.transport_status, 7u);
	EXPECT_EQ(h.driver_status, 3u);
	EXPECT_EQ(h.info, (u32)SG_INFO_CHECK);
	EXPECT_EQ(h.response_len, 10u);
	EXPECT_EQ(sense[0], 0x70);
	EXPECT_EQ(h.dout_resid, 8);

	// A command longer than the request's own room, with raw rights.
	host_set_capable(true);
	answer_status = 0;
	std::vector<unsigned char> longer(32, 0);
	longer[0] = 0x7F;
	longer[31] = 0xEE;
	h = header(longer.data(), (unsigned int)longer.size());
	ASSERT_EQ(run(&h), 0);
	EXPECT_EQ(seen.cmd_len, 32u);
	EXPECT_EQ(seen.cmd, longer);
}

}  // namespace
