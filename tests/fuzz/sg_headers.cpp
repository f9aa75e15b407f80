// SCSI command headers from outside, on a queue whose disk answers every command at once: the
// SG_IO header (lengths, directions, vectors), the version-4 header of the bsg nodes and the old
// send-command record. The first byte chooses the kind, the opener's rights and the disk's
// answer; the next ones
// fill the header; its addresses are pointed at buffers large enough for any length the kernel
// accepts, so that every copy stays inside them and the request is always given back.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "host_kernel.h"

#include "../unit/block/block_host.h"
#include "capable_host.h"

#include "../../block/bsg_internal.h"

#include <quorv/err.h>
#include <quorv/fs_types.h>
#include <quorv/mm.h>
#include <quorv/sg.h>

namespace {

constexpr size_t DATA = 128 << 10;  // at least the queue's largest transfer
constexpr size_t MAX_IOV = 64;
unsigned char data[DATA + 1];
unsigned char cdb[64 << 10];
unsigned char sense[256];
sg_iovec iov[MAX_IOV];
unsigned char send[8 + 16 + 4096 + 64];
int answer_status;

void answer_fn(request_queue *q)
{
	request *rq;
	while ((rq = blk_fetch_request(q)) != nullptr) {
		rq->errors = answer_status;
		if (answer_status && rq->sense) {
			memset(rq->sense, 0x70, 18);
			rq->sense_len = 18;
		}
		__blk_end_request_all(rq, 0);
	}
}

struct World {
	World()
	{
		host_reset();
		pages_up();
		blk_scsi_ioctl_init();
		w = new Queue(answer_fn);
		d = new Disk(w->q);
	}
	Queue *w;
	Disk *d;
};

// The input's next N bytes (zeros past its end).
void take(const uint8_t *&p, const uint8_t *end, void *out, size_t n)
{
	size_t have = (size_t)(end - p) < n ? (size_t)(end - p) : n;
	memcpy(out, p, have);
	memset((char *)out + have, 0, n - have);
	p += have;
}

void v3(World &wld, unsigned int mode, const uint8_t *p, const uint8_t *end)
{
	sg_io_hdr h;
	take(p, end, &h, sizeof(h));
	take(p, end, cdb, 32);
	h.cmdp = cdb;
	h.sbp = sense;
	if (h.iovec_count) {
		if (h.iovec_count > MAX_IOV)
			h.iovec_count = MAX_IOV;
		for (unsigned int i = 0; i < h.iovec_count; i++) {
			uint32_t at = 0, len = 0;
			take(p, end, &at, 2);
			take(p, end, &len, 2);
			at %= DATA;
			iov[i].iov_base = data + at;
			iov[i].iov_len = len % (DATA - at + 1);
		}
		h.dxferp = iov;
	} else
		h.dxferp = data + (h.dxfer_len < DATA ? (size_t)(DATA - h.dxfer_len) % 7 : 0);
	// Anything past the buffer is refused by the queue's limits before it is read.
	scsi_cmd_ioctl(wld.w->q, wld.d->disk, mode, SG_IO, &h);
}

void v4(World &wld, unsigned int mode, const uint8_t *p, const uint8_t *end)
{
	sg_io_v4 h;
	take(p, end, &h, sizeof(h));
	take(p, end, cdb, 32);
	h.request = (uintptr_t)cdb;
	h.response = (uintptr_t)sense;
	h.max_response_len %= sizeof(sense) + 1;
	h.dout_xfer_len %= DATA + 1;
	h.din_xfer_len %= DATA + 1;
	h.dout_xferp = h.din_xferp = (uintptr_t)data;
	request *rq = bsg_map_hdr(wld.w->q, &h, mode & FMODE_WRITE, sense);
	if (IS_ERR(rq))
		return;
	bio *b = rq->bio;
	blk_execute_rq(wld.w->q, nullptr, rq, 1);
	blk_complete_sgv4_hdr_rq(rq, &h, b, nullptr);
}

void send_command(World &wld, unsigned int mode, const uint8_t *p, const uint8_t *end)
{
	take(p, end, send, sizeof(send));
	// The kernel takes lengths of at most a page, which the record holds with the command.
	scsi_cmd_ioctl(wld.w->q, wld.d->disk, mode, SCSI_IOC_SEND_COMMAND, send);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
	static World wld;
	if (size < 1 || size > 8192)
		return 0;
	const uint8_t *p = input + 1, *end = input + size;
	unsigned int mode = (input[0] & 4) ? FMODE_READ | FMODE_WRITE : FMODE_READ;
	host_set_capable(input[0] & 8);
	answer_status = (input[0] & 16) ? 2 : 0;
	switch (input[0] % 3) {
	case 0:
		v3(wld, mode, p, end);
		break;
	case 1:
		v4(wld, mode, p, end);
		break;
	default:
		send_command(wld, mode, p, end);
		break;
	}
	return 0;
}
