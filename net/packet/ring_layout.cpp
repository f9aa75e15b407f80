// The shape of packet sockets' rings: which requests make a ring, and where a received frame
// lies in its slot. The program chooses every number here, so nothing may wrap.
#include <quorv/errno.h>
#include <quorv/if_packet.h>
#include <quorv/mm.h>

extern "C" int packet_ring_check(const tpacket_req *req, unsigned int hdrlen, unsigned int reserve)
{
	// Every sum and product in 64 bits: the program's numbers must not wrap into a small ring.
	if ((int)req->tp_block_size <= 0 || req->tp_block_size % PAGE_SIZE)
		return -EINVAL;
	if ((u64)req->tp_frame_size < (u64)hdrlen + reserve || req->tp_frame_size % TPACKET_ALIGNMENT)
		return -EINVAL;
	unsigned int frames_per_block = req->tp_block_size / req->tp_frame_size;
	if (!frames_per_block)
		return -EINVAL;
	if ((u64)frames_per_block * req->tp_block_nr != req->tp_frame_nr)
		return -EINVAL;
	// The mapping's length is an unsigned long.
	if ((u64)req->tp_block_size * req->tp_block_nr > 0x7fffffffULL)
		return -EINVAL;
	return 0;
}

extern "C" bool tpacket_place_frame(bool dgram, unsigned int hdrlen, unsigned int reserve,
				    unsigned int maclen, unsigned int len, unsigned int frame_size,
				    tpacket_place *out)
{
	u64 mac, net;
	if (dgram) {
		mac = net = (u64)TPACKET_ALIGN(hdrlen) + 16 + reserve;
	} else {
		u64 room = (u64)hdrlen + (maclen < 16 ? 16 : maclen);
		net = ((room + TPACKET_ALIGNMENT - 1) & ~(u64)(TPACKET_ALIGNMENT - 1)) + reserve;
		mac = net - maclen;
	}
	// The header fields are 16 bits and the data must start inside the slot.
	if (net > 0xffff || mac > frame_size)
		return false;
	out->mac = (unsigned int)mac;
	out->net = (unsigned int)net;
	out->snaplen = mac + len > frame_size ? frame_size - (unsigned int)mac : len;
	return true;
}
