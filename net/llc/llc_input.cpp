// Received 802.2 frames: checked, trimmed to their 802.3 length and handed by destination SAP
// to the station, the SAP's raw receiver and the handler of the frame's class.
#include <quorv/byteorder.h>
#include <quorv/etherdevice.h>
#include <quorv/gfp.h>
#include <quorv/init.h>
#include <quorv/llc.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/skbuff.h>

// Takes 802.2 frames from the device layer through two packet types that share llc_rcv. A frame is
// made private, stripped of its LLC header and trimmed, then goes to the station handler if its
// DSAP is zero, or else to the SAP found for it. Dispatch offers a clone to the SAP's own receiver
// and gives the original to the handler registered for its class. Frames nobody takes are freed.
enum { LLC_CLASS_CONNLESS, LLC_CLASS_CONN, LLC_CLASS_INVALID };

static void (*llc_type_handlers[2])(llc_sap *sap, sk_buff *skb);
static void (*llc_station_handler)(sk_buff *skb);

extern "C" void llc_add_pack(int type, void (*handler)(llc_sap *sap, sk_buff *skb))
{
	// The class values start at 0 and index the same array, hence the minus one; other types are
	// ignored.
	if (type == LLC_DEST_SAP || type == LLC_DEST_CONN)
		llc_type_handlers[type - 1] = handler;
}

extern "C" void llc_remove_pack(int type) { llc_add_pack(type, nullptr); }

extern "C" void llc_set_station_handler(void (*handler)(sk_buff *skb)) { llc_station_handler = handler; }

static bool llc_is_unnumbered(u8 ctrl_1) { return (ctrl_1 & LLC_PDU_TYPE_U) == LLC_PDU_TYPE_U; }

static int llc_classify(u8 ctrl_1)
{
	if (!llc_is_unnumbered(ctrl_1))
		return LLC_CLASS_CONN;  // information and supervisory frames
	// The mask leaves only the command bits, so the poll/final bit does not affect the class.
	switch (ctrl_1 & LLC_PDU_CMD_MASK) {
	case LLC_1_PDU_CMD_UI:
	case LLC_1_PDU_CMD_XID:
	case LLC_1_PDU_CMD_TEST:
		return LLC_CLASS_CONNLESS;
	case LLC_2_PDU_CMD_SABME:
	case LLC_2_PDU_CMD_DISC:
	case LLC_2_PDU_RSP_UA:
	case LLC_2_PDU_RSP_DM:
	case LLC_2_PDU_RSP_FRMR:
		return LLC_CLASS_CONN;
	}
	return LLC_CLASS_INVALID;
}

// Pulls the LLC header and trims an 802.3 frame to its length field: false to drop.
static bool llc_fixup_skb(sk_buff *skb)
{
	if (!pskb_may_pull(skb, sizeof(llc_pdu_un)))
		return false;
	skb->network_header = skb->data;
	// An unnumbered frame has one control byte after DSAP and SSAP, the other kinds have two.
	unsigned int hlen = llc_is_unnumbered(((llc_pdu_un *)skb->data)->ctrl_1) ? 3 : 4;
	if (!pskb_may_pull(skb, hlen))
		return false;
	// Set again because the second pull may have moved the packet data to a new buffer.
	skb->network_header = skb->data;
	skb->transport_header = skb->data + hlen;
	skb_pull(skb, hlen);
	if (skb->protocol != htons(ETH_P_802_2))
		return true;
	if (!skb->mac_header)
		return false;
	// For 802.3 the h_proto field holds a length that counts the LLC header. With length 10 and a
	// 3-byte header, 7 bytes are payload; if 43 remain in the packet, the other 36 are padding and
	// are cut.
	int data_size = (int)ntohs(((ethhdr *)skb->mac_header)->h_proto) - (int)hlen;
	if (data_size < 0 || (unsigned int)data_size > skb->len)
		return false;
	if ((unsigned int)data_size < skb->len) {
		// The hardware's sum still covers the bytes about to be cut, so it no longer fits the
		// packet.
		if (skb->ip_summed == CHECKSUM_COMPLETE)
			skb->ip_summed = CHECKSUM_NONE;
		if (pskb_trim(skb, (unsigned int)data_size))
			return false;
	}
	return true;
}

static void llc_dispatch(llc_sap *sap, sk_buff *skb, net_device *dev, packet_type *pt,
			 net_device *orig_dev)
{
	if (sap->rcv_func) {
		// The receiver gets its own clone because the original goes on below. If cloning fails,
		// only this receiver misses the frame.
		sk_buff *cskb = skb_clone(skb, GFP_ATOMIC);
		if (cskb)
			sap->rcv_func(cskb, dev, pt, orig_dev);
	}
	int cls = llc_classify(((llc_pdu_un *)skb->network_header)->ctrl_1);
	if (cls == LLC_CLASS_INVALID || !llc_type_handlers[cls]) {
		kfree_skb(skb);
		return;
	}
	llc_type_handlers[cls](sap, skb);
}

extern "C" int llc_rcv(sk_buff *skb, net_device *dev, packet_type *pt, net_device *orig_dev)
{
	if (dev_net(dev) != &init_net || skb->pkt_type == PACKET_OTHERHOST)
		goto drop;
	// Other holders of a shared packet must not see the header pulled, so work goes on with a
	// clone and this reference is given up.
	if (skb_shared(skb)) {
		sk_buff *nskb = skb_clone(skb, GFP_ATOMIC);
		kfree_skb(skb);
		if (!nskb)
			return 0;
		skb = nskb;
	}
	if (!llc_fixup_skb(skb))
		goto drop;
	{
		u8 dsap = ((llc_pdu_un *)skb->network_header)->dsap;
		if (!dsap) {
			if (!llc_station_handler)
				goto drop;
			llc_station_handler(skb);
			return 0;
		}
		llc_sap *sap = llc_sap_find(dsap);
		if (!sap)
			goto drop;
		llc_dispatch(sap, skb, dev, pt, orig_dev);
		// Returns the reference llc_sap_find took, which kept the SAP counted during dispatch.
		llc_sap_put(sap);
	}
	return 0;
drop:
	kfree_skb(skb);
	return 0;
}

static packet_type llc_packet_type = {.type = htons(ETH_P_802_2), .func = llc_rcv};
static packet_type llc_tr_packet_type = {.type = htons(ETH_P_TR_802_2), .func = llc_rcv};

extern "C" int llc_init(void)
{
	dev_add_pack(&llc_packet_type);
	dev_add_pack(&llc_tr_packet_type);
	return 0;
}
device_initcall(llc_init);
