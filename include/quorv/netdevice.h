// Network devices: the interface record, its driver operations and transmit queues, the
// per-namespace registry, the device event chain and the packet handlers of the receive path.
#pragma once

#include <quorv/bitops.h>
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/list.h>
#include <quorv/mutex.h>
#include <quorv/rcupdate.h>
#include <quorv/spinlock.h>
#include <quorv/timer.h>
#include <quorv/types.h>

#define IFNAMSIZ 16
#define MAX_ADDR_LEN 32

struct ethtool_ops;
struct dcbnl_rtnl_ops;
struct ifmap;
struct ifreq;
struct sockaddr;
struct net;
struct notifier_block;
struct Qdisc;
struct sk_buff;
struct ve_struct;

extern "C" {
// Link state bits of net_device::state.
enum {
	__LINK_STATE_START = 0,  // running: set by open
	__LINK_STATE_PRESENT = 1,
	__LINK_STATE_NOCARRIER = 2,
	__LINK_STATE_LINKWATCH_PENDING = 3,
	__LINK_STATE_DORMANT = 4,
};

// Operational states.
enum { IF_OPER_UNKNOWN, IF_OPER_NOTPRESENT, IF_OPER_DOWN, IF_OPER_LOWERLAYERDOWN,
       IF_OPER_TESTING, IF_OPER_DORMANT, IF_OPER_UP };

enum netdev_reg_state {
	NETREG_UNINITIALIZED = 0,
	NETREG_REGISTERED = 1,
	NETREG_UNREGISTERING = 2,  // unlinked, waiting in the todo list
	NETREG_UNREGISTERED = 3,   // references gone
	NETREG_RELEASED = 4,
	NETREG_DUMMY = 5,
};

// Feature bits.
#define NETIF_F_SG 0x1
#define NETIF_F_IP_CSUM 0x2
#define NETIF_F_NO_CSUM 0x4
#define NETIF_F_HW_CSUM 0x8
#define NETIF_F_IPV6_CSUM 0x10
#define NETIF_F_HIGHDMA 0x20
#define NETIF_F_FRAGLIST 0x40
#define NETIF_F_GSO 0x800
#define NETIF_F_LLTX 0x1000
#define NETIF_F_NETNS_LOCAL 0x2000
#define NETIF_F_GRO 0x4000
// Segmentation offloads: bit 16 + k takes buffers of segmentation type bit k.
#define NETIF_F_GSO_SHIFT 16
#define NETIF_F_TSO 0x10000
#define NETIF_F_UFO 0x20000
#define NETIF_F_GSO_ROBUST 0x40000
#define NETIF_F_TSO_ECN 0x80000
#define NETIF_F_TSO6 0x100000
#define NETIF_F_FCOE_CRC 0x1000000
#define NETIF_F_CONTAINER_OK 0x10000000
// The container virtual network device.
#define NETIF_F_VENET 0x08000000
#define NETIF_F_ALL_CSUM 0x1e
#define NETIF_F_GEN_CSUM (NETIF_F_NO_CSUM | NETIF_F_HW_CSUM)
// What a master offers once any of its slaves does.
#define NETIF_F_ONE_FOR_ALL                                                                         \
	(NETIF_F_SG | NETIF_F_HIGHDMA | NETIF_F_FRAGLIST | NETIF_F_TSO | NETIF_F_GSO_ROBUST |       \
	 NETIF_F_TSO_ECN | NETIF_F_TSO6)

// Private flags.
#define IFF_XMIT_DST_RELEASE 0x400
// An IPv6-in-IPv4 tunnel that follows the ISATAP addressing scheme.
#define IFF_ISATAP 0x80
// Bonding and VLAN devices' private flags the receive path reads.
#define IFF_802_1Q_VLAN 0x1
#define IFF_SLAVE_INACTIVE 0x4
#define IFF_MASTER_8023AD 0x8
#define IFF_MASTER_ALB 0x10
#define IFF_SLAVE_NEEDARP 0x40
#define IFF_MASTER_ARPMON 0x100

// User-visible interface flags.
#define IFF_UP 0x1
#define IFF_BROADCAST 0x2
#define IFF_LOOPBACK 0x8
#define IFF_POINTOPOINT 0x10
#define IFF_RUNNING 0x40
#define IFF_NOARP 0x80
#define IFF_PROMISC 0x100
#define IFF_ALLMULTI 0x200
#define IFF_MULTICAST 0x1000
#define IFF_SLAVE 0x800
#define IFF_LOWER_UP 0x10000
#define IFF_DORMANT 0x20000

// Hardware types.
#define ARPHRD_ETHER 1
#define ARPHRD_LOOPBACK 772
#define ARPHRD_ARCNET 7
#define ARPHRD_TUNNEL 768
#define ARPHRD_TUNNEL6 769
#define ARPHRD_SIT 776
#define ARPHRD_NONE 0xFFFE

// Results of ndo_start_xmit.
enum netdev_tx { NETDEV_TX_OK = 0, NETDEV_TX_BUSY = 1, NETDEV_TX_LOCKED = -1 };

// Device events.
enum {
	NETDEV_UP = 1,
	NETDEV_DOWN = 2,
	NETDEV_REBOOT = 3,
	NETDEV_CHANGE = 4,
	NETDEV_REGISTER = 5,
	NETDEV_UNREGISTER = 6,
	NETDEV_CHANGEMTU = 7,
	NETDEV_CHANGEADDR = 8,
	NETDEV_GOING_DOWN = 9,
	NETDEV_CHANGENAME = 10,
	NETDEV_FEAT_CHANGE = 11,
	NETDEV_BONDING_FAILOVER = 12,
	NETDEV_PRE_UP = 13,
	NETDEV_BONDING_OLDTYPE = 14,
	NETDEV_BONDING_NEWTYPE = 15,
	NETDEV_NOTIFY_PEERS = 19,
};

// How the link's operational state reads when it has carrier: up, or dormant until told.
enum { IF_LINK_MODE_DEFAULT = 0, IF_LINK_MODE_DORMANT = 1 };

struct net_device_stats {
	unsigned long rx_packets, tx_packets, rx_bytes, tx_bytes, rx_errors, tx_errors, rx_dropped,
		tx_dropped, multicast, collisions, rx_length_errors, rx_over_errors, rx_crc_errors,
		rx_frame_errors, rx_fifo_errors, rx_missed_errors, tx_aborted_errors,
		tx_carrier_errors, tx_fifo_errors, tx_heartbeat_errors, tx_window_errors,
		rx_compressed, tx_compressed;
};
static_assert(sizeof(net_device_stats) == 23 * 4);

struct netdev_hw_addr {
	list_head list;
	u8 addr[MAX_ADDR_LEN];
	u8 type;  // 1 LAN, 4 unicast
	int refcount;
	bool synced;  // copied into another device's list
	rcu_head rcu_head;
};
#define NETDEV_HW_ADDR_T_LAN 1
#define NETDEV_HW_ADDR_T_UNICAST 4

struct netdev_hw_addr_list {
	list_head list;
	int count;
};

struct dev_addr_list {
	dev_addr_list *next;
	u8 da_addr[MAX_ADDR_LEN];
	u8 da_addrlen;
	u8 da_synced;
	int da_users;
	int da_gusers;  // 1 while user space holds the address
};

struct net_device;

// One transmit queue, or the ingress queue.
struct netdev_queue {
	net_device *dev;
	Qdisc *qdisc;
	unsigned long state;  // bit 0: stopped by the driver, bit 1: frozen
	Qdisc *qdisc_sleeping;
	spinlock_t _xmit_lock;
	int xmit_lock_owner;  // CPU holding _xmit_lock, -1 when free
	unsigned long trans_start;
	unsigned long tx_bytes, tx_packets, tx_dropped;
};
enum { __QUEUE_STATE_XOFF = 0, __QUEUE_STATE_FROZEN = 1 };

struct net_device_ops {
	int (*ndo_init)(net_device *dev);
	void (*ndo_uninit)(net_device *dev);
	int (*ndo_open)(net_device *dev);
	int (*ndo_stop)(net_device *dev);
	int (*ndo_start_xmit)(sk_buff *skb, net_device *dev);  // required
	u16 (*ndo_select_queue)(net_device *dev, sk_buff *skb);
	void (*ndo_change_rx_flags)(net_device *dev, int flags);
	void (*ndo_set_rx_mode)(net_device *dev);
	void (*ndo_set_multicast_list)(net_device *dev);
	int (*ndo_set_mac_address)(net_device *dev, void *addr);
	int (*ndo_validate_addr)(net_device *dev);
	int (*ndo_do_ioctl)(net_device *dev, ifreq *ifr, int cmd);
	int (*ndo_set_config)(net_device *dev, ifmap *map);
	int (*ndo_change_mtu)(net_device *dev, int new_mtu);
	int (*ndo_neigh_setup)(net_device *dev, void *parms);
	void (*ndo_tx_timeout)(net_device *dev);
	net_device_stats *(*ndo_get_stats)(net_device *dev);
	void (*ndo_vlan_rx_register)(net_device *dev, void *grp);
	void (*ndo_vlan_rx_add_vid)(net_device *dev, unsigned short vid);
	void (*ndo_vlan_rx_kill_vid)(net_device *dev, unsigned short vid);
	void (*ndo_poll_controller)(net_device *dev);
	int (*ndo_fcoe_enable)(net_device *dev);
	int (*ndo_fcoe_disable)(net_device *dev);
	int (*ndo_fcoe_ddp_setup)(net_device *dev, u16 xid, void *sgl, unsigned int sgc);
	int (*ndo_fcoe_ddp_done)(net_device *dev, u16 xid);
	int (*ndo_cpt)(net_device *dev, void *ops, void *ctx);  // checkpoint hook
};

struct hh_cache;
struct neighbour;

// How a device's link-layer header is built and read.
struct header_ops {
	int (*create)(sk_buff *skb, net_device *dev, unsigned short type, const void *daddr,
		      const void *saddr, unsigned int len);
	int (*parse)(const sk_buff *skb, unsigned char *haddr);
	int (*rebuild)(sk_buff *skb);
	int (*cache)(const neighbour *neigh, hh_cache *hh);
	void (*cache_update)(hh_cache *hh, const net_device *dev, const unsigned char *haddr);
};

struct user_beancounter;

// What a device is charged to: the beancounter charged for work done for it, and its owner's;
// each holds a reference (none: not accounted).
struct netdev_bc {
	user_beancounter *exec_ub;
	user_beancounter *owner_ub;
};

// Fields in the order of the interface record; those of subsystems not present yet are
// opaque pointers.
struct net_device {
	char name[IFNAMSIZ];  // unique within its namespace
	hlist_node name_hlist;
	char *ifalias;
	unsigned long mem_end, mem_start, base_addr;
	unsigned int irq;
	unsigned char if_port, dma;
	unsigned long state;
	list_head dev_list;  // namespace's devices in registration order
	list_head napi_list;
	unsigned long features;
	int ifindex;
	int iflink;
	net_device_stats stats;
	void *wireless_handlers, *wireless_data;
	const net_device_ops *netdev_ops;
	const struct ethtool_ops *ethtool_ops;
	const header_ops *header_ops;
	unsigned int flags;
	unsigned short gflags;
	unsigned short priv_flags;
	unsigned short padded;  // bytes skipped to align the record
	unsigned char operstate;
	unsigned char link_mode;
	unsigned int mtu;
	unsigned short type;
	unsigned short hard_header_len;
	unsigned short needed_headroom, needed_tailroom;
	net_device *master;
	unsigned char perm_addr[MAX_ADDR_LEN];
	unsigned char addr_len;
	unsigned short dev_id;
	netdev_hw_addr_list uc;
	int uc_promisc;
	spinlock_t addr_list_lock;
	dev_addr_list *mc_list;
	int mc_count;
	unsigned int promiscuity, allmulti;
	void *atalk_ptr, *ip_ptr, *dn_ptr, *ip6_ptr, *ec_ptr, *ax25_ptr;
	void *ieee80211_ptr;
	const struct dcbnl_rtnl_ops *dcbnl_ops;  // data-centre bridging, from the driver
	unsigned long last_rx;
	unsigned char *dev_addr;  // the first entry of dev_addrs
	netdev_hw_addr_list dev_addrs;
	unsigned char broadcast[MAX_ADDR_LEN];
	netdev_queue rx_queue;
	netdev_queue *_tx;
	unsigned int num_tx_queues;
	unsigned int real_num_tx_queues;
	Qdisc *qdisc;
	unsigned long tx_queue_len;
	spinlock_t tx_global_lock;
	unsigned long trans_start;
	int watchdog_timeo;
	timer_list watchdog_timer;
	atomic_t refcnt;
	list_head todo_list;
	hlist_node index_hlist;
	net_device *link_watch_next;
	netdev_reg_state reg_state;
	void (*destructor)(net_device *dev);
	void *npinfo;
	net *nd_net;
	void *ml_priv;  // mid-layer data
	void *br_port, *macvlan_port, *garp_port;
	ve_struct *owner_env;
	netdev_bc dev_bc;
	device dev;  // in class "net"
	const attribute_group *sysfs_groups[3];  // "statistics" first
	const void *rtnl_link_ops;
	unsigned long vlan_features;
	unsigned int gso_max_size;
};

#define NETDEV_ALIGN 32

inline void *netdev_priv(const net_device *dev)
{
	return (char *)dev + ((sizeof(net_device) + NETDEV_ALIGN - 1) & ~(NETDEV_ALIGN - 1));
}
inline net *dev_net(const net_device *dev) { return dev->nd_net; }
inline void dev_net_set(net_device *dev, net *net) { dev->nd_net = net; }
inline void dev_hold(net_device *dev) { __atomic_add_fetch(&dev->refcnt.counter, 1, __ATOMIC_SEQ_CST); }
inline void dev_put(net_device *dev) { __atomic_sub_fetch(&dev->refcnt.counter, 1, __ATOMIC_SEQ_CST); }
inline netdev_queue *netdev_get_tx_queue(const net_device *dev, unsigned int index)
{
	return &dev->_tx[index];
}
inline bool netif_running(const net_device *dev) { return dev->state & (1UL << __LINK_STATE_START); }
inline bool netif_device_present(const net_device *dev)
{
	return dev->state & (1UL << __LINK_STATE_PRESENT);
}
inline bool netif_carrier_ok(const net_device *dev)
{
	return !(dev->state & (1UL << __LINK_STATE_NOCARRIER));
}

inline bool netif_dormant(const net_device *dev)
{
	return dev->state & (1UL << __LINK_STATE_DORMANT);
}

// A driver's flow control of its transmit queue: stopped while it has no room for a frame;
// waking it schedules the queue's discipline again.
inline void netif_tx_start_queue(netdev_queue *txq) { clear_bit(__QUEUE_STATE_XOFF, &txq->state); }
inline void netif_tx_stop_queue(netdev_queue *txq) { set_bit(__QUEUE_STATE_XOFF, &txq->state); }
inline bool netif_tx_queue_stopped(const netdev_queue *txq)
{
	return test_bit(__QUEUE_STATE_XOFF, &txq->state);
}
void netif_tx_wake_queue(netdev_queue *txq);
inline void netif_start_queue(net_device *dev) { netif_tx_start_queue(netdev_get_tx_queue(dev, 0)); }
inline void netif_stop_queue(net_device *dev) { netif_tx_stop_queue(netdev_get_tx_queue(dev, 0)); }
inline void netif_wake_queue(net_device *dev) { netif_tx_wake_queue(netdev_get_tx_queue(dev, 0)); }
inline bool netif_queue_stopped(const net_device *dev)
{
	return netif_tx_queue_stopped(netdev_get_tx_queue(dev, 0));
}

// Carrier reported by the driver: the operational state and the queues follow through the
// link watch.
void netif_carrier_on(net_device *dev);
void netif_carrier_off(net_device *dev);
// Asks the protocols to announce the device's addresses again (after a failover).
void netif_notify_peers(net_device *dev);
// Link events: queued from any context, handled under RTNL at most once a second unless the
// link came up while its queues are still off.
void linkwatch_fire_event(net_device *dev);
void linkwatch_run_queue(void);

// Room a sender reserves before the data for the link header, and in all.
#define LL_RESERVED_SPACE(dev) \
	((((dev)->hard_header_len + (dev)->needed_headroom) & ~15) + 16)
#define LL_ALLOCATED_SPACE(dev) \
	((((dev)->hard_header_len + (dev)->needed_headroom + (dev)->needed_tailroom) & ~15) + 16)

// Builds the link header in front of the data: its length, or a negative value.
inline int dev_hard_header(sk_buff *skb, net_device *dev, unsigned short type, const void *daddr,
			   const void *saddr, unsigned int len)
{
	if (!dev->header_ops || !dev->header_ops->create)
		return 0;
	return dev->header_ops->create(skb, dev, type, daddr, saddr, len);
}

// The sender's hardware address of a received frame: its length, 0 when unknown.
inline int dev_parse_header(const sk_buff *skb, const net_device *dev, unsigned char *haddr)
{
	if (!dev->header_ops || !dev->header_ops->parse)
		return 0;
	return dev->header_ops->parse(skb, haddr);
}

// Allocation and registration.
net_device *alloc_netdev_mq(int sizeof_priv, const char *name, void (*setup)(net_device *),
			    unsigned int queue_count);
inline net_device *alloc_netdev(int sizeof_priv, const char *name, void (*setup)(net_device *))
{
	return alloc_netdev_mq(sizeof_priv, name, setup, 1);
}
void free_netdev(net_device *dev);
void init_dummy_netdev(net_device *dev);
int dev_valid_name(const char *name);
int __dev_alloc_name(net *net, const char *name, char *buf);
int dev_alloc_name(net_device *dev, const char *name);
int dev_change_name(net_device *dev, const char *newname);
int register_netdevice(net_device *dev);
int register_netdev(net_device *dev);
void unregister_netdevice(net_device *dev);
void unregister_netdev(net_device *dev);
void netdev_run_todo(void);
void synchronize_net(void);
// Moves a registered device to another namespace; pat names it there when its name is taken.
// The plain form charges the work done for the device to the caller's beancounter from then on.
int dev_change_net_namespace(net_device *dev, net *net, const char *pat);
int __dev_change_net_namespace(net_device *dev, net *net, const char *pat, user_beancounter *exec_ub);
unsigned long netdev_fix_features(unsigned long features, const char *name);
// Folds a slave's features one into a master's aggregate all, as far as mask allows.
unsigned long netdev_increment_features(unsigned long all, unsigned long one, unsigned long mask);
// Puts a slave under a master, or takes it from its master (none): 0 or -EBUSY (RTNL held).
int netdev_set_master(net_device *slave, net_device *master);

// What the outside checkpoint machinery restores devices of one image object kind with.
struct netdev_rst {
	int cpt_object;
	int (*ndo_rst)(void *image, void *ops, void *ctx);
	list_head list;
};
void register_netdev_rst(netdev_rst *ops);
void unregister_netdev_rst(netdev_rst *ops);
// The first entry after ops (from the start for none) for that object kind, or none.
netdev_rst *netdev_find_rst(int cpt_object, netdev_rst *ops);

// Look-ups: the __ forms need RTNL or dev_base_lock and take no reference.
net_device *__dev_get_by_name(net *net, const char *name);
net_device *dev_get_by_name(net *net, const char *name);
net_device *__dev_get_by_index(net *net, int ifindex);
net_device *dev_get_by_index(net *net, int ifindex);
// The first device of that hardware type with this address (RTNL held, no reference).
net_device *dev_getbyhwaddr(net *net, unsigned short type, const unsigned char *ha);
// The first device of a hardware type: RTNL held and no reference, or with both taken inside.
net_device *__dev_getfirstbyhwtype(net *net, unsigned short type);
net_device *dev_getfirstbyhwtype(net *net, unsigned short type);
// The first device whose low 16 flag bits agree with if_flags wherever mask is set, held.
net_device *dev_get_by_flags(net *net, unsigned short if_flags, unsigned short mask);
// The name of the driver of the device's parent (empty without one), in buffer.
char *netdev_drivername(const net_device *dev, char *buffer, int len);
extern rwlock_t dev_base_lock;
#define for_each_netdev(net, d) list_for_each_entry(d, &(net)->dev_base_head, dev_list)

// Device events.
int register_netdevice_notifier(notifier_block *nb);
int unregister_netdevice_notifier(notifier_block *nb);
int call_netdevice_notifiers(unsigned long val, net_device *dev);
void netdev_state_change(net_device *dev);
// Tells the notifier chain the device's features changed.
void netdev_features_change(net_device *dev);
// Tells the notifier chain of a bonding event on the device.
void netdev_bonding_change(net_device *dev, unsigned long event);
// Asks for a module named after an interface no device has (network administrators only).
void dev_load(net *net, const char *name);

// The device-model side: class "net" and each interface's directory in it.
int netdev_kobject_init(void);
void netdev_initialize_kobject(net_device *dev);
int netdev_register_kobject(net_device *dev);
void netdev_unregister_kobject(net_device *dev);
// A class-wide file of the host's class "net".
int netdev_class_create_file(class_attribute *attr);
void netdev_class_remove_file(class_attribute *attr);
// A container's own class "net" (its settings read-only), made and dropped in its context by the
// container management code.
extern device_attribute ve_net_class_attributes[];
int init_ve_netclass(void);
void fini_ve_netclass(void);
int dev_set_alias(net_device *dev, const char *alias, size_t len);

// Configuration.
int dev_open(net_device *dev);
int dev_close(net_device *dev);
int dev_change_flags(net_device *dev, unsigned int flags);
unsigned int dev_get_flags(const net_device *dev);
int dev_set_promiscuity(net_device *dev, int inc);
int dev_set_allmulti(net_device *dev, int inc);
int dev_set_mtu(net_device *dev, int new_mtu);
// A new hardware address through the driver, announced: 0, -EOPNOTSUPP, -EINVAL or -ENODEV.
int dev_set_mac_address(net_device *dev, sockaddr *sa);
const net_device_stats *dev_get_stats(net_device *dev);
void dev_set_rx_mode(net_device *dev);
void __dev_set_rx_mode(net_device *dev);

// Address lists. Own addresses (RTNL): 0, -EINVAL, -ENOENT or -ENOMEM; success tells the chain.
int dev_addr_add(net_device *dev, const unsigned char *addr, unsigned char addr_type);
int dev_addr_del(net_device *dev, const unsigned char *addr, unsigned char addr_type);
int dev_addr_add_multiple(net_device *to_dev, net_device *from_dev, unsigned char addr_type);
int dev_addr_del_multiple(net_device *to_dev, net_device *from_dev, unsigned char addr_type);
// Secondary unicast addresses (add and delete under RTNL); sync copies from's into to.
int dev_unicast_add(net_device *dev, const void *addr);
int dev_unicast_delete(net_device *dev, const void *addr);
int dev_unicast_sync(net_device *to, net_device *from);
void dev_unicast_unsync(net_device *to, net_device *from);
// Multicast addresses, also from softirq context; glbl marks user space's single reference.
int dev_mc_add(net_device *dev, const void *addr, int alen, int glbl);
int dev_mc_delete(net_device *dev, const void *addr, int alen, int glbl);
int dev_mc_sync(net_device *to, net_device *from);
void dev_mc_unsync(net_device *to, net_device *from);
// At unregistration: the secondary unicast and multicast entries go.
void dev_unicast_flush(net_device *dev);
void dev_mc_discard(net_device *dev);

// Protocol receive handlers.
struct packet_type {
	__be16 type;      // network byte order; 0x0003: every frame (a tap)
	net_device *dev;  // only this device's frames; null: all
	int (*func)(sk_buff *skb, net_device *dev, packet_type *pt, net_device *orig_dev);
	sk_buff *(*gso_segment)(sk_buff *skb, int features);
	int (*gso_send_check)(sk_buff *skb);
	sk_buff **(*gro_receive)(sk_buff **head, sk_buff *skb);
	int (*gro_complete)(sk_buff *skb);
	void *af_packet_priv;
	list_head list;
};
#define ETH_P_ALL 0x0003
#define NET_RX_SUCCESS 0
#define NET_RX_DROP 1

void dev_add_pack(packet_type *pt);
void __dev_remove_pack(packet_type *pt);
void dev_remove_pack(packet_type *pt);
int netif_rx(sk_buff *skb);
int netif_rx_ni(sk_buff *skb);
int netif_receive_skb(sk_buff *skb);
// Drops the device's frames from every CPU's backlog.
void dev_flush_backlog(net_device *dev);

// Results of queueing a packet for transmission: sent or queued, dropped, dropped as a sign of
// congestion, dropped by policy.
#define NET_XMIT_SUCCESS 0
#define NET_XMIT_DROP 1
#define NET_XMIT_CN 2
#define NET_XMIT_POLICED 3
#define NET_XMIT_MASK 0xffff
inline int net_xmit_errno(int e) { return e != NET_XMIT_CN ? -ENOBUFS : 0; }

// Transmission.
int dev_queue_xmit(sk_buff *skb);
int dev_hard_start_xmit(sk_buff *skb, net_device *dev, netdev_queue *txq);
// Set by an outside bridge: shown each frame a bridge port sends that the bridge has not seen.
extern int (*br_hard_xmit_hook)(sk_buff *skb, void *port);
// Segments a large buffer in software, data at its link-layer header: the list, null when
// the headers were only checked, or an error pointer.
sk_buff *skb_gso_segment(sk_buff *skb, int features);
// Completes a deferred checksum in software: 0 or -ENOMEM.
int skb_checksum_help(sk_buff *skb);
// The features take the buffer's segmentation type (and its fragment list) as it is.
bool skb_gso_ok(const sk_buff *skb, int features);
// A large buffer the device cannot take as it is.
bool netif_needs_gso(const net_device *dev, const sk_buff *skb);

// A polling context: the driver's, or a CPU's backlog.
struct napi_struct {
	list_head poll_list;  // in the CPU's poll list while scheduled
	unsigned long state;
	int weight;
	int (*poll)(napi_struct *napi, int budget);
	net_device *dev;
	list_head dev_list;
	unsigned int gro_count;
	sk_buff *gro_list;  // held for merging, newest first
	sk_buff *skb;       // the spare buffer of page-fragment reception
	// Around poll when netpoll may poll the device too: the CPU holding it, or -1.
	spinlock_t poll_lock;
	int poll_owner;
};
enum { NAPI_STATE_SCHED = 0, NAPI_STATE_DISABLE = 1, NAPI_STATE_NPSVC = 2 };
void __napi_schedule(napi_struct *napi);
void __napi_complete(napi_struct *napi);
void napi_complete(napi_struct *napi);
// A driver's context, created disabled (scheduled bit set).
void netif_napi_add(net_device *dev, napi_struct *napi, int (*poll)(napi_struct *, int), int weight);
void netif_napi_del(napi_struct *napi);
// Frees from interrupt context (the last reference defers the free to NET_TX), or from any.
void dev_kfree_skb_irq(sk_buff *skb);
void dev_kfree_skb_any(sk_buff *skb);
// The transmit queue for a buffer on a multi-queue device without its own choice.
extern u32 skb_tx_hashrnd;
u16 skb_tx_hash(const net_device *dev, const sk_buff *skb);
// A driver's suspend and resume of the device's presence.
void netif_device_detach(net_device *dev);
void netif_device_attach(net_device *dev);
// This CPU's buffers waiting for NET_TX to free them, taken whole (interrupts off).
sk_buff *dev_take_completion_queue(void);
// Moves a dead CPU's buffers freed from interrupt context and its rescheduled disciplines to
// this CPU (interrupts off), for its NET_TX softirq.
void dev_tx_adopt_dead_cpu(int cpu);

// Receive merging: a buffer's control block while it is inside it.
struct napi_gro_cb {
	void *frag0;  // the first fragment's bytes when the frame starts there
	unsigned int frag0_len;
	int data_offset;  // how far the protocols have parsed
	int same_flow;
	int flush;  // deliver the held packet now
	int count;  // segments merged
	int free;   // the merged buffer's shell may go
	int proto;  // the transport a network layer found behind its headers
};
#define NAPI_GRO_CB(skb) ((napi_gro_cb *)(skb)->cb)
enum { GRO_MERGED = 0, GRO_MERGED_FREE = 1, GRO_HELD = 2, GRO_NORMAL = 3, GRO_DROP = 4 };
// At most this many packets held per context.
#define MAX_GRO_SKBS 8

int napi_gro_receive(napi_struct *napi, sk_buff *skb);
void napi_gro_flush(napi_struct *napi);
int dev_gro_receive(napi_struct *napi, sk_buff *skb);
int napi_skb_finish(int ret, sk_buff *skb);
void skb_gro_reset_offset(sk_buff *skb);
// Page-fragment reception: the driver fills the context's spare buffer with page fragments
// holding the whole frame, then hands it to merging.
sk_buff *napi_get_frags(napi_struct *napi);
int napi_gro_frags(napi_struct *napi);
void napi_reuse_skb(napi_struct *napi, sk_buff *skb);
sk_buff *napi_frags_skb(napi_struct *napi);
int napi_frags_finish(napi_struct *napi, sk_buff *skb, int ret);

// Per-CPU receive counters.
struct netif_rx_stats {
	unsigned int total, dropped, time_squeeze, cpu_collision;
};
const netif_rx_stats *netdev_rx_stat(int cpu);
// Counts, on this CPU, a transmission that found the driver's lock taken.
void netdev_count_cpu_collision(void);

// Start-up, once the namespaces exist: registers the loopback device of each.
int net_dev_init(void);
int net_dev_rx_init(void);
// Takes over a dead CPU's receive backlog and transmit work (once, at start-up).
void net_dev_cpu_init(void);
// Each namespace's /proc/net/dev.
int dev_proc_init(void);
// The frame taps of the receive path, which also see what is sent.
list_head *netdev_ptype_all(void);
// The protocol handlers' lists, 16 of them by type.
#define PTYPE_HASH_SIZE 16
list_head *netdev_ptype_hash(unsigned int i);
int loopback_net_register(void);

// Users of received buffers' time stamps: while there is none, buffers are not stamped.
void net_enable_timestamp(void);
void net_disable_timestamp(void);
int net_timestamp_needed(void);
// Large receive offload off for a forwarding device (IPv4 and IPv6 forwarding switch it).
void dev_disable_lro(net_device *dev);

// The taps of the buffer's device and of every device see the frame (before a stacked device
// takes it over).
void netif_nit_deliver(sk_buff *skb);
// A device's checksum of a received frame did not match its data (logged, rate-limited).
void netdev_rx_csum_fault(net_device *dev);
// Whether a bonding slave's frame is for handlers bound to the slave alone.
int skb_bond_should_drop(sk_buff *skb);
// Set by a bridge or macvlan driver; a device with such a port implies the hook is set. A
// null result means the driver took the frame.
extern sk_buff *(*br_handle_frame_hook)(void *port, sk_buff *skb);
extern sk_buff *(*macvlan_handle_frame_hook)(sk_buff *skb);

// Boot settings of old bus-probed cards ("netdev=" and "ether="), looked up by interface name.
#define NETDEV_BOOT_SETUP_MAX 8
int netdev_boot_setup_check(net_device *dev);
unsigned long netdev_boot_base(const char *prefix, int unit);
}
