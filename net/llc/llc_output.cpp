// Unnumbered-information frames: the 3-byte LLC header behind the MAC header of the device.
#include <quorv/arp.h>
#include <quorv/byteorder.h>
#include <quorv/errno.h>
#include <quorv/etherdevice.h>
#include <quorv/llc.h>
#include <quorv/netdevice.h>
#include <quorv/printk.h>
#include <quorv/skbuff.h>
#include <quorv/string.h>

#define TR_AC 0x10       // access control of a frame
#define TR_LLC_FRAME 0x40 // frame control: an LLC frame

struct trh_hdr {
	u8 ac;
	u8 fc;
	u8 daddr[6];
	u8 saddr[6];
	__be16 rcf;
	__be16 rseg[8];
} __attribute__((packed));
static_assert(sizeof(trh_hdr) == TR_HLEN);

extern "C" int llc_mac_hdr_init(sk_buff *skb, const unsigned char *sa, const unsigned char *da)
{
	switch (skb->dev->type) {
	case ARPHRD_IEEE802_TR: {
		// Source routing through bridges is not kept: the frame goes on the local ring.
		auto *trh = (trh_hdr *)skb_push(skb, TR_HLEN);
		memset(trh, 0, TR_HLEN);
		skb->mac_header = skb->data;
		trh->ac = TR_AC;
		trh->fc = TR_LLC_FRAME;
		if (sa)
			memcpy(trh->saddr, sa, 6);
		if (da)
			memcpy(trh->daddr, da, 6);
		return 0;
	}
	case ARPHRD_ETHER:
	case ARPHRD_LOOPBACK: {
		unsigned short len = (unsigned short)skb->len;
		auto *eth = (ethhdr *)skb_push(skb, ETH_HLEN);
		skb->mac_header = skb->data;
		eth->h_proto = htons(len);
		memcpy(eth->h_dest, da, ETH_ALEN);
		memcpy(eth->h_source, sa, ETH_ALEN);
		return 0;
	}
	}
	pr_warning("device type not supported: %d\n", skb->dev->type);
	return -EINVAL;
}

extern "C" int llc_build_and_send_ui_pkt(llc_sap *sap, sk_buff *skb, unsigned char *dmac,
					 unsigned char dsap)
{
	auto *pdu = (llc_pdu_un *)skb_push(skb, sizeof(llc_pdu_un));
	skb->network_header = skb->data;
	pdu->dsap = dsap;
	pdu->ssap = sap->laddr.lsap;
	pdu->ctrl_1 = LLC_PDU_TYPE_U | LLC_1_PDU_CMD_UI;
	int rc = llc_mac_hdr_init(skb, skb->dev->dev_addr, dmac);
	if (rc) {
		kfree_skb(skb);  // the caller gave it away; nobody else would release it
		return rc;
	}
	return dev_queue_xmit(skb);
}
