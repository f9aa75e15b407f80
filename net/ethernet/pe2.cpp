// Ethernet II datalink clients: frames of the IPX type sent straight to the device.
#include <quorv/byteorder.h>
#include <quorv/datalink.h>
#include <quorv/netdevice.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>

namespace {
constexpr unsigned short ETH_P_IPX = 0x8137;

int pEII_request(datalink_proto *, sk_buff *skb, unsigned char *dest_node)
{
	net_device *dev = skb->dev;
	skb->protocol = htons(ETH_P_IPX);
	dev_hard_header(skb, dev, ETH_P_IPX, dest_node, nullptr, skb->len);
	return dev_queue_xmit(skb);
}
}  // namespace

extern "C" datalink_proto *make_EII_client(void)
{
	auto *proto = (datalink_proto *)kzalloc(sizeof(datalink_proto), GFP_ATOMIC);
	if (proto) {
		proto->header_length = 0;
		proto->request = pEII_request;
	}
	return proto;
}

extern "C" void destroy_EII_client(datalink_proto *dl)
{
	kfree(dl);
}
