// Version-4 command headers into pass-through requests and back: checks, the command bytes,
// the timeout, the data in one or both directions, the status, sense and residuals.
#include "bsg_internal.h"

#include <quorv/blkdev.h>
#include <quorv/capability.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/sg.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

namespace {

// Turns a version-4 header from user space into a block request and later folds the finished
// request back into the same header. bsg_map_hdr checks the header, copies the command and maps
// the user's buffers; with data in both directions a second READ request hangs off next_rq.
// blk_complete_sgv4_hdr_rq runs once the request is done and releases what the mapping took. The
// command sits in the request's own __cmd array or in a heap buffer, and free_cmd tells the two
// apart by comparing pointers.
void __user *user_ptr(u64 addr) { return (void __user *)(unsigned long)addr; }

int bsg_validate_sgv4_hdr(const sg_io_v4 *hdr)
{
	if (hdr->guard != 'Q')
		return -EINVAL;
	if (hdr->protocol != BSG_PROTOCOL_SCSI)
		return -EINVAL;
	if (hdr->subprotocol != BSG_SUB_PROTOCOL_SCSI_CMD &&
	    hdr->subprotocol != BSG_SUB_PROTOCOL_SCSI_TRANSPORT)
		return -EINVAL;
	// The request keeps the command's length in 16 bits.
	if (hdr->request_len > 0xffff)
		return -EINVAL;
	return 0;
}

int blk_fill_sgv4_hdr_rq(request_queue *q, request *rq, const sg_io_v4 *hdr,
			 unsigned int has_write_perm)
{
	// A command that fits BLK_MAX_CDB uses the array inside the request; a longer one gets its own
	// buffer, which free_cmd releases on both the error and the completion path.
	if (hdr->request_len > BLK_MAX_CDB) {
		rq->cmd = (unsigned char *)kzalloc(hdr->request_len, GFP_KERNEL);
		if (!rq->cmd)
			return -ENOMEM;
	}
	if (copy_from_user(rq->cmd, user_ptr(hdr->request), hdr->request_len))
		return -EFAULT;
	// A SCSI command is judged by its bytes and the caller's write permission; a transport request
	// has no such check here, so it needs CAP_SYS_RAWIO.
	if (hdr->subprotocol == BSG_SUB_PROTOCOL_SCSI_CMD) {
		if (blk_verify_command(rq->cmd, has_write_perm))
			return -EPERM;
	} else if (!capable(CAP_SYS_RAWIO))
		return -EPERM;
	rq->cmd_len = (u16)hdr->request_len;
	rq->cmd_type = REQ_TYPE_BLOCK_PC;
	rq->timeout = sg_io_timeout(q, hdr->timeout);
	return 0;
}

void free_cmd(request *rq)
{
	if (rq->cmd != rq->__cmd) {
		kfree(rq->cmd);
		rq->cmd = rq->__cmd;
	}
}

}  // namespace

extern "C" {

request *bsg_map_hdr(request_queue *q, sg_io_v4 *hdr, unsigned int has_write_perm, void *sense)
{
	int ret = bsg_validate_sgv4_hdr(hdr);
	if (ret)
		return (request *)ERR_PTR(ret);
	int rw = hdr->dout_xfer_len ? WRITE : READ;
	request *rq = blk_get_request(q, rw, GFP_KERNEL);
	if (!rq)
		return (request *)ERR_PTR(-ENOMEM);
	request *next_rq = nullptr;
	ret = blk_fill_sgv4_hdr_rq(q, rq, hdr, has_write_perm);
	if (ret)
		goto out;
	if (rw == WRITE && hdr->din_xfer_len) {
		if (!queue_flag_is_set(q, QF_BIDIRECTIONAL)) {
			ret = -EOPNOTSUPP;
			goto out;
		}
		next_rq = blk_get_request(q, READ, GFP_KERNEL);
		if (!next_rq) {
			ret = -ENOMEM;
			goto out;
		}
		rq->next_rq = next_rq;
		next_rq->cmd_type = rq->cmd_type;
		ret = blk_rq_map_user(q, next_rq, nullptr, user_ptr(hdr->din_xferp), hdr->din_xfer_len,
				      GFP_KERNEL);
		if (ret)
			goto out;
	}
	if (hdr->dout_xfer_len)
		ret = blk_rq_map_user(q, rq, nullptr, user_ptr(hdr->dout_xferp), hdr->dout_xfer_len,
				      GFP_KERNEL);
	else if (hdr->din_xfer_len)
		ret = blk_rq_map_user(q, rq, nullptr, user_ptr(hdr->din_xferp), hdr->din_xfer_len,
				      GFP_KERNEL);
	if (ret)
		goto out;
	rq->sense = sense;
	rq->sense_len = 0;
	return rq;
out:
	// The command buffer goes before blk_put_request, because free_cmd still reads and writes rq.
	free_cmd(rq);
	rq->next_rq = nullptr;
	blk_put_request(rq);
	if (next_rq) {
		blk_rq_unmap_user(next_rq->bio);
		blk_put_request(next_rq);
	}
	return (request *)ERR_PTR(ret);
}

int blk_complete_sgv4_hdr_rq(request *rq, sg_io_v4 *hdr, bio *b, bio *bidi_bio)
{
	int ret = 0;
	hdr->device_status = (u32)rq->errors & 0xff;
	hdr->transport_status = ((u32)rq->errors >> 16) & 0xff;
	hdr->driver_status = ((u32)rq->errors >> 24) & 0xff;
	hdr->info = (hdr->device_status || hdr->transport_status || hdr->driver_status) ? SG_INFO_CHECK : 0;
	hdr->response_len = 0;
	if (rq->sense_len && hdr->response) {
		unsigned int len = hdr->max_response_len < rq->sense_len ? hdr->max_response_len : rq->sense_len;
		if (copy_to_user(user_ptr(hdr->response), rq->sense, len))
			ret = -EFAULT;
		else
			hdr->response_len = len;
	}
	if (rq->next_rq) {
		hdr->dout_resid = (s32)rq->resid_len;
		hdr->din_resid = (s32)rq->next_rq->resid_len;
		blk_rq_unmap_user(bidi_bio);
		blk_put_request(rq->next_rq);
		rq->next_rq = nullptr;
	} else if (rq_data_dir(rq) == READ)
		hdr->din_resid = (s32)rq->resid_len;
	else
		hdr->dout_resid = (s32)rq->resid_len;
	// A failed copy wins over the request's own error. A positive value is not returned, as the
	// status bytes already carry it: 0x00080002 gives device status 2, transport status 8 and a
	// result of 0.
	if (!ret && rq->errors < 0)
		ret = rq->errors;
	blk_rq_unmap_user(b);
	free_cmd(rq);
	blk_put_request(rq);
	return ret;
}

}  // extern "C"
