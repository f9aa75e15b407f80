// Arbitrary bytes in the store's response ring, with arbitrary indexes, read by the store
// client's reader one message at a time: bad indexes and oversized bodies are refused, every
// reply is queued for a request (drained here as a raw request would take it), and a message
// cut short ends in an error (a pending signal ends the wait for the rest).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fake_sched.h"
#include "host_kernel.h"

#include <asm/current.h>
#include <quorv/err.h>
#include <quorv/slab.h>
#include <quorv/xen/xenbus.h>

namespace {

alignas(4096) xenstore_domain_interface ring;

// Takes one queued reply through a raw request, as a caller of the client would.
void drain_one(void)
{
	ring.req_cons = ring.req_prod = 0;
	struct {
		xsd_sockmsg hdr;
	} req = {{XS_READ, 0, 0, 0}};
	void *body = xenbus_dev_request_and_reply(&req.hdr);
	if (!IS_ERR(body))
		kfree(body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2)
		return 0;
	host_reset();
	memset(&ring, 0, sizeof(ring));
	xen_store_interface = &ring;
	fake_task_set_signal(current, true);
	// The first byte chooses the consumer index (the ring wraps anywhere); a set top bit makes
	// the producer run ahead of what the ring can hold.
	u32 cons = data[0] * 37u;
	size_t n = size - 1 < XENSTORE_RING_SIZE ? size - 1 : XENSTORE_RING_SIZE;
	for (size_t i = 0; i < n; i++)
		ring.rsp[(cons + i) & (XENSTORE_RING_SIZE - 1)] = (char)data[1 + i];
	ring.rsp_cons = cons;
	ring.rsp_prod = cons + (u32)n + ((data[0] & 0x80) ? XENSTORE_RING_SIZE : 0);

	for (int round = 0; round < 64 && xb_data_to_read(); round++) {
		u32 at = ring.rsp_cons;
		xsd_sockmsg hdr = {};
		bool whole_header = ring.rsp_prod - at >= sizeof(hdr) && ring.rsp_prod - at <= XENSTORE_RING_SIZE;
		for (size_t i = 0; whole_header && i < sizeof(hdr); i++)
			((char *)&hdr)[i] = ring.rsp[(at + i) & (XENSTORE_RING_SIZE - 1)];
		int err = process_msg();
		if (ring.rsp_prod - ring.rsp_cons > XENSTORE_RING_SIZE)
			__builtin_trap();  // a bad index pair is never left standing
		// No request waits here: a reply lost to a bad body is not answered for one.
		bool reply_queued = whole_header && hdr.type != XS_WATCH_EVENT && err == 0;
		if (reply_queued)
			drain_one();
		if (err)
			break;
	}
	fake_task_set_signal(current, false);
	return 0;
}
