// IPv6 multicast groups of devices and sockets: joining and leaving, with the device's
// link-layer filter following, the source filters of sockets merged into each device group's
// filter, and the device's group state across its life.
#pragma once

#include <quorv/igmp.h>
#include <quorv/ipv6.h>
#include <quorv/spinlock_types.h>
#include <quorv/timer.h>

struct inet6_dev;
struct net_device;
struct sk_buff;
struct sock;

extern "C" {
// Flags of a group (mca_flags).
#define MAF_TIMER_RUNNING 0x01
#define MAF_LAST_REPORTER 0x02
#define MAF_LOADED 0x04  // in the device's link-layer filter
#define MAF_NOREPORT 0x08
#define MAF_GSQUERY 0x10  // a query naming sources is pending
// Filter modes of a group (mca_sfmode) and the indexes of mca_sfcount: MCAST_EXCLUDE and
// MCAST_INCLUDE of igmp.h.

// The most sources one socket's filter of a group may hold (net.ipv6.mld_max_msf).
extern int sysctl_mld_max_msf;

// A source of one device group: how many joins exclude and include it, and its reporting state.
struct ip6_sf_list {
	ip6_sf_list *sf_next;
	in6_addr sf_addr;
	unsigned long sf_count[2];  // joins excluding it, including it
	unsigned char sf_gsresp;    // named in a pending group-and-source query
	unsigned char sf_oldin;     // in the filter before the change under way
	unsigned char sf_crcount;   // change-report retransmissions left
};

struct ifmcaddr6 {
	in6_addr mca_addr;
	inet6_dev *idev;
	ifmcaddr6 *next;
	ip6_sf_list *mca_sources;
	ip6_sf_list *mca_tomb;  // sources that left the filter, still to be reported
	unsigned int mca_sfmode;
	unsigned char mca_crcount;
	unsigned long mca_sfcount[2];
	timer_list mca_timer;
	unsigned int mca_flags;
	int mca_users;
	atomic_t mca_refcnt;
	spinlock_t mca_lock;
	unsigned long mca_cstamp;
	unsigned long mca_tstamp;
};

// A socket's source list of one membership, grown IP6_SFBLOCK addresses at a time from the
// socket's option memory.
struct ip6_sf_socklist {
	unsigned int sl_max;
	unsigned int sl_count;
	in6_addr sl_addr[];
};
#define IP6_SFLSIZE(count) ((int)(sizeof(ip6_sf_socklist) + (count) * sizeof(in6_addr)))
#define IP6_SFBLOCK 10

// A socket's membership of a group on one interface (the socket's ipv6_mc_list, newest first).
struct ipv6_mc_socklist {
	in6_addr addr;
	int ifindex;
	ipv6_mc_socklist *next;
	rwlock_t sflock;
	unsigned int sfmode;
	ip6_sf_socklist *sflist;
};

// The socket option record of the IPv6 join and leave options.
struct ipv6_mreq {
	in6_addr ipv6mr_multiaddr;
	int ipv6mr_ifindex;
};
static_assert(sizeof(ipv6_mreq) == 20);

// Sockets (the socket locked by the option layer): 0 or an error.
int ipv6_sock_mc_join(sock *sk, int ifindex, const in6_addr *addr);
int ipv6_sock_mc_drop(sock *sk, int ifindex, const in6_addr *addr);
// Adds (add) or drops one source of the socket's membership in mode omode.
int ip6_mc_source(int add, int omode, sock *sk, group_source_req *pgsr);
int ip6_mc_msfilter(sock *sk, group_filter *gsf);
int ip6_mc_msfget(sock *sk, group_filter *gsf, group_filter __user *optval, int __user *optlen);

// The filter of a device group: one join of mode sfmode with its sources added or taken away
// (delta: only the sources of a join already counted). 0, or -ENODEV, -ESRCH, -EINVAL, -ENOBUFS.
int ip6_mc_add_src(inet6_dev *idev, const in6_addr *pmca, int sfmode, int sfcount, const in6_addr *psfsrc,
		   int delta);
int ip6_mc_del_src(inet6_dev *idev, const in6_addr *pmca, int sfmode, int sfcount, const in6_addr *psfsrc,
		   int delta);
// Back to one exclude join without sources; the sources and tombstones are freed.
void ip6_mc_clear_src(ifmcaddr6 *mc);
void ip6_sf_free_list(ip6_sf_list *psf);
// Whether the source is in the group's filter now.
bool ip6_sf_in_filter(const ifmcaddr6 *mc, const ip6_sf_list *psf);

int ipv6_dev_mc_inc(net_device *dev, const in6_addr *addr);
int __ipv6_dev_mc_dec(inet6_dev *idev, const in6_addr *addr);
int ipv6_dev_mc_dec(net_device *dev, const in6_addr *addr);
void ipv6_mc_init_dev(inet6_dev *idev);
void ipv6_mc_destroy_dev(inet6_dev *idev);
void ipv6_mc_up(inet6_dev *idev);
void ipv6_mc_down(inet6_dev *idev);
void ipv6_mc_unmap(inet6_dev *idev);
void ipv6_mc_remap(inet6_dev *idev);
void ma_put(ifmcaddr6 *mc);

// Multicast Listener Discovery: a group's join and leave told to the link, queries and other
// listeners' reports heard, and the state of a device's groups.
void igmp6_group_added(ifmcaddr6 *mc);
void igmp6_group_dropped(ifmcaddr6 *mc);
void igmp6_group_init(ifmcaddr6 *mc);
int igmp6_event_query(sk_buff *skb);
int igmp6_event_report(sk_buff *skb);
// Whether the device speaks version 1 now; a change report scheduled (version 2 only).
bool mld_in_v1(const inet6_dev *idev);
void mld_ifc_event(inet6_dev *idev);
void mld_dev_init(inet6_dev *idev);
void mld_dev_down(inet6_dev *idev);
// A join of a group this device left a moment ago: its pending leave records go.
void mld_del_delrec(inet6_dev *idev, const in6_addr *addr);
void mld_clear_delrec(inet6_dev *idev);
}
