// 802.2 datalink clients: a SAP of their own whose frames reach the client's receiver.
#include <quorv/datalink.h>
#include <quorv/llc.h>
#include <quorv/slab.h>

// Gives a client an 802.2 SAP of its own: registration opens it with the client's receiver,
// requests send UI frames from it, and unregistering releases it.
static int p8022_request(datalink_proto *dl, sk_buff *skb, unsigned char *dest)
{
	llc_build_and_send_ui_pkt(dl->sap, skb, dest, dl->sap->laddr.lsap);
	return 0;
}

extern "C" datalink_proto *register_8022_client(unsigned char type,
						int (*func)(sk_buff *, net_device *, packet_type *, net_device *))
{
	auto *proto = (datalink_proto *)kzalloc(sizeof(datalink_proto), GFP_ATOMIC);
	if (!proto)
		return nullptr;
	proto->type[0] = type;
	proto->header_length = 3;
	proto->request = p8022_request;
	proto->sap = llc_sap_open(type, func);
	// The SAP cannot be opened while another user has it, for instance.
	if (!proto->sap) {
		kfree(proto);
		return nullptr;
	}
	return proto;
}

extern "C" void unregister_8022_client(datalink_proto *proto)
{
	llc_sap_put(proto->sap);
	kfree(proto);
}
