// Datalink clients: protocols that send through a link-layer framing (802.2, SNAP).
#pragma once

#include <quorv/list.h>
#include <quorv/types.h>

struct llc_sap;
struct net_device;
struct packet_type;
struct sk_buff;

extern "C" {
struct datalink_proto {
	unsigned char type[8];  // protocol identifier: the SAP, or the 5-byte SNAP identifier
	llc_sap *sap;
	unsigned short header_length;
	int (*rcvfunc)(sk_buff *skb, net_device *dev, packet_type *pt, net_device *orig_dev);
	int (*request)(datalink_proto *dl, sk_buff *skb, unsigned char *dest_node);
	list_head node;
};

datalink_proto *register_8022_client(unsigned char type,
				     int (*func)(sk_buff *, net_device *, packet_type *, net_device *));
void unregister_8022_client(datalink_proto *proto);
// Null when a client with the same identifier exists or memory is short.
datalink_proto *register_snap_client(const unsigned char *desc,
				     int (*rcvfunc)(sk_buff *, net_device *, packet_type *, net_device *));
void unregister_snap_client(datalink_proto *proto);
// Opens SAP 0xAA for the SNAP clients (start-up): 0 or -EBUSY.
int snap_init(void);
// A client that sends Ethernet II frames of the IPX type; null when memory is short.
datalink_proto *make_EII_client(void);
void destroy_EII_client(datalink_proto *dl);
}
