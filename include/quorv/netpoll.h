// Netpoll: UDP sent and received over one Ethernet interface by driving its driver directly,
// for clients that cannot rely on the stack (consoles, debuggers).
#pragma once

#include <quorv/skbuff.h>
#include <quorv/spinlock.h>
#include <quorv/types.h>
#include <quorv/workqueue.h>

struct net_device;

extern "C" {
struct netpoll {
	net_device *dev;
	char dev_name[16];
	const char *name;
	void (*rx_hook)(netpoll *np, int port, char *msg, int len);
	__be32 local_ip, remote_ip;
	u16 local_port, remote_port;
	u8 remote_mac[6];
};

// One per device, shared by its clients.
struct netpoll_info {
	atomic_t refcnt;
	int rx_flags;
	spinlock_t rx_lock;
	netpoll *rx_np;  // the receiving client
	sk_buff_head arp_tx;
	sk_buff_head txq;
	delayed_work tx_work;
};
#define NETPOLL_RX_ENABLED 1
#define NETPOLL_RX_DROP 2

int netpoll_parse_options(netpoll *np, char *opt);
void netpoll_print_options(netpoll *np);
int netpoll_setup(netpoll *np);
void netpoll_cleanup(netpoll *np);
void netpoll_send_udp(netpoll *np, const char *msg, int len);
void netpoll_send_skb(netpoll *np, sk_buff *skb);
void netpoll_poll(netpoll *np);
int netpoll_trap(void);
void netpoll_set_trap(int trap);
// Whether a netpoll client receives on the buffer's device (or a poll drops what arrives).
bool netpoll_rx_on(const sk_buff *skb);
// The receive path's hook: whether netpoll took the frame.
int netpoll_rx(sk_buff *skb);
int __netpoll_rx(sk_buff *skb);
extern int netpoll_carrier_timeout;
// The buffer pool's queue, set up once at start-up.
int netpoll_init(void);
}
