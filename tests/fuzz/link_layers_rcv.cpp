// Frames of the link layers with receive classifiers as drivers hand them in: Token Ring (whose
// routing field teaches the source-route cache), FDDI and HIPPI. The first byte picks the
// device and its promiscuity; nothing may be read past the frame.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host_kernel.h"

#include <quorv/fddidevice.h>
#include <quorv/gfp.h>
#include <quorv/hippidevice.h>
#include <quorv/netdevice.h>
#include <quorv/skbuff.h>
#include <quorv/trdevice.h>

namespace {

net_device *devs[3];

bool up()
{
	host_reset();
	skb_init();
	devs[0] = alloc_trdev(0);
	devs[1] = alloc_fddidev(0);
	devs[2] = alloc_hippi_dev(0);
	for (net_device *d : devs) {
		if (!d)
			return false;
		static const u8 addr[6] = {0x40, 0, 0, 0, 0, 1};
		memcpy(d->dev_addr, addr, 6);
	}
	return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const bool ready = up();
	if (!ready)
		__builtin_trap();
	if (size < 1 || size > 2048)
		return 0;
	net_device *dev = devs[data[0] % 3];
	dev->flags = (data[0] & 0x10) ? dev->flags | IFF_PROMISC : dev->flags & ~IFF_PROMISC;
	// The frame alone in the buffer's data, so that reading past it is caught.
	sk_buff *skb = alloc_skb((unsigned int)size - 1, GFP_ATOMIC);
	memcpy(skb_put(skb, (unsigned int)size - 1), data + 1, size - 1);
	__be16 (*classify[])(sk_buff *, net_device *) = {tr_type_trans, fddi_type_trans, hippi_type_trans};
	classify[data[0] % 3](skb, dev);
	kfree_skb(skb);
	return 0;
}
