// 802.2 logical link control: service access points, the receive dispatch by destination SAP
// and frame class, and unnumbered-information frames for sending.
#pragma once

#include <quorv/list.h>
#include <quorv/types.h>

struct net_device;
struct packet_type;
struct sk_buff;

#define ETH_P_TR_802_2 0x0011
#define LLC_SAP_STATE_ACTIVE 2
#define LLC_PDU_TYPE_U 3     // both low control bits set: unnumbered, 3-byte header
#define LLC_PDU_CMD_MASK 0xec
#define LLC_1_PDU_CMD_UI 0x00
#define LLC_1_PDU_CMD_XID 0xac
#define LLC_1_PDU_CMD_TEST 0xe0
#define LLC_2_PDU_CMD_SABME 0x6c
#define LLC_2_PDU_CMD_DISC 0x40
#define LLC_2_PDU_RSP_UA 0x60
#define LLC_2_PDU_RSP_DM 0x0c
#define LLC_2_PDU_RSP_FRMR 0x84
#define LLC_DEST_SAP 1   // connectionless class (llc_add_pack type)
#define LLC_DEST_CONN 2  // connection class
#define LLC_SAP_SNAP 0xaa
#define TR_HLEN 32

extern "C" {
struct llc_addr {
	u8 lsap;
	u8 mac[6];
};

struct llc_pdu_un {
	u8 dsap;
	u8 ssap;
	u8 ctrl_1;
};

typedef int (*llc_rcv_fn)(sk_buff *skb, net_device *dev, packet_type *pt, net_device *orig_dev);

struct llc_sap {
	u8 state;
	u8 p_bit;
	u8 f_bit;
	atomic_t refcnt;
	llc_rcv_fn rcv_func;
	llc_addr laddr;
	list_head node;
	list_head sk_list;  // sockets bound to the SAP
};

// Opens a SAP: null when it is already open or memory is short.
llc_sap *llc_sap_open(unsigned char lsap, llc_rcv_fn func);
void llc_sap_close(llc_sap *sap);
// The open SAP with a reference taken, or null.
llc_sap *llc_sap_find(unsigned char sap_value);
void llc_sap_put(llc_sap *sap);
void llc_add_pack(int type, void (*handler)(llc_sap *sap, sk_buff *skb));
void llc_remove_pack(int type);
void llc_set_station_handler(void (*handler)(sk_buff *skb));
int llc_rcv(sk_buff *skb, net_device *dev, packet_type *pt, net_device *orig_dev);
// Pushes the MAC header of the device's type: 0, or -EINVAL for a type without one.
int llc_mac_hdr_init(sk_buff *skb, const unsigned char *sa, const unsigned char *da);
// Adds the receive handler of both 802.2 packet types (start-up).
int llc_init(void);
int llc_build_and_send_ui_pkt(llc_sap *sap, sk_buff *skb, unsigned char *dmac, unsigned char dsap);
}
