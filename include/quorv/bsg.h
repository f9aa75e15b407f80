// Block SCSI generic nodes: a character device per request queue that takes version-4 SCSI
// command headers synchronously (SG_IO) or queued by write and collected by read.
#pragma once

#include <quorv/types.h>

extern "C" {
struct request_queue;
struct device;

#define BSG_PROTOCOL_SCSI 0
#define BSG_SUB_PROTOCOL_SCSI_CMD 0
#define BSG_SUB_PROTOCOL_SCSI_TRANSPORT 2
// Queue the command at the tail instead of the head.
#define BSG_FLAG_Q_AT_TAIL 0x10

// The version-4 command header; the outputs follow spare_in.
struct sg_io_v4 {
	s32 guard;  // 'Q'
	u32 protocol;
	u32 subprotocol;
	u32 request_len;
	u64 request;  // the command bytes
	u64 request_tag;
	u32 request_attr;
	u32 request_priority;
	u32 request_extra;
	u32 max_response_len;
	u64 response;  // the sense buffer
	u32 dout_iovec_count;
	u32 dout_xfer_len;
	u32 din_iovec_count;
	u32 din_xfer_len;
	u64 dout_xferp;
	u64 din_xferp;
	u32 timeout;  // milliseconds
	u32 flags;
	u64 usr_ptr;
	u32 spare_in;
	u32 driver_status;
	u32 transport_status;
	u32 device_status;
	u32 retry_delay;
	u32 info;
	u32 duration;  // milliseconds
	u32 response_len;
	s32 din_resid;
	s32 dout_resid;
	u64 generated_tag;
	u32 spare_out;
	u32 padding;
};
static_assert(sizeof(sg_io_v4) == 160 && __builtin_offsetof(sg_io_v4, driver_status) == 108 &&
	      __builtin_offsetof(sg_io_v4, generated_tag) == 144);

// Gives the queue a node "bsg/NAME" (NAME, else the parent's name) below PARENT; RELEASE runs
// with PARENT when the last reference goes. 0, or the error.
int bsg_register_queue(request_queue *q, device *parent, const char *name, void (*release)(device *));
void bsg_unregister_queue(request_queue *q);
// The driver's start-up (a device initcall).
int bsg_init(void);

}  // extern "C"
