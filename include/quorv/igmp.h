// IGMP and IPv4 multicast membership: the wire records of the protocol, the group and source
// records of interfaces and sockets, and the calls that address changes, routing, socket
// options and the transports make.
#pragma once

#include <quorv/byteorder.h>
#include <quorv/net.h>
#include <quorv/spinlock.h>
#include <quorv/timer.h>
#include <quorv/types.h>

struct in_device;
struct sk_buff;
struct sock;

// Message types.
#define IGMP_HOST_MEMBERSHIP_QUERY 0x11
#define IGMP_HOST_MEMBERSHIP_REPORT 0x12
#define IGMP_PIM 0x14
#define IGMPV2_HOST_MEMBERSHIP_REPORT 0x16
#define IGMP_HOST_LEAVE_MESSAGE 0x17
#define IGMPV3_HOST_MEMBERSHIP_REPORT 0x22

// Group record types of a version-3 report.
#define IGMPV3_MODE_IS_INCLUDE 1
#define IGMPV3_MODE_IS_EXCLUDE 2
#define IGMPV3_CHANGE_TO_INCLUDE 3
#define IGMPV3_CHANGE_TO_EXCLUDE 4
#define IGMPV3_ALLOW_NEW_SOURCES 5
#define IGMPV3_BLOCK_OLD_SOURCES 6

// Filter modes, as sockets give them and as sfcount is indexed.
#define MCAST_EXCLUDE 0
#define MCAST_INCLUDE 1

#define IGMP_ALL_HOSTS htonl(0xE0000001u)
#define IGMP_ALL_ROUTER htonl(0xE0000002u)
#define IGMPV3_ALL_MCR htonl(0xE0000016u)

extern "C" {
struct igmphdr {
	u8 type;
	u8 code;
	__sum16 csum;
	__be32 group;
};
static_assert(sizeof(igmphdr) == 8);

struct igmpv3_grec {
	u8 grec_type;
	u8 grec_auxwords;
	__be16 grec_nsrcs;
	__be32 grec_mca;
	__be32 grec_src[];
};
static_assert(sizeof(igmpv3_grec) == 8);

struct igmpv3_report {
	u8 type;
	u8 resv1;
	__sum16 csum;
	__be16 resv2;
	__be16 ngrec;
	igmpv3_grec grec[];
};
static_assert(sizeof(igmpv3_report) == 8);

struct igmpv3_query {
	u8 type;
	u8 code;
	__sum16 csum;
	__be32 group;
	u8 qrv : 3, suppress : 1, resv : 4;
	u8 qqic;
	__be16 nsrcs;
	__be32 srcs[];
};
static_assert(sizeof(igmpv3_query) == 12);

// A version-3 maximum response code in tenths of a second: small codes are the value, larger
// ones a mantissa and an exponent.
inline unsigned int igmpv3_mrc(u8 code)
{
	if (code < 128)
		return code;
	return ((code & 0x0fu) | 0x10u) << (((code >> 4) & 7) + 3);
}

// The socket option records.
struct ip_mreqn {
	__be32 imr_multiaddr;
	__be32 imr_address;
	int imr_ifindex;
};
static_assert(sizeof(ip_mreqn) == 12);

struct ip_mreq_source {
	__be32 imr_multiaddr;
	__be32 imr_interface;
	__be32 imr_sourceaddr;
};
static_assert(sizeof(ip_mreq_source) == 12);

struct ip_msfilter {
	__be32 imsf_multiaddr;
	__be32 imsf_interface;
	u32 imsf_fmode;
	u32 imsf_numsrc;
	__be32 imsf_slist[1];
};
#define IP_MSFILTER_SIZE(numsrc) (sizeof(ip_msfilter) - sizeof(__be32) + (numsrc) * sizeof(__be32))

// The protocol-independent forms.
struct group_req {
	u32 gr_interface;
	sockaddr_storage gr_group;
};
static_assert(sizeof(group_req) == 132);

struct group_source_req {
	u32 gsr_interface;
	sockaddr_storage gsr_group;
	sockaddr_storage gsr_source;
};
static_assert(sizeof(group_source_req) == 260);

struct group_filter {
	u32 gf_interface;
	sockaddr_storage gf_group;
	u32 gf_fmode;
	u32 gf_numsrc;
	sockaddr_storage gf_slist[1];
};
#define GROUP_FILTER_SIZE(numsrc) \
	(sizeof(group_filter) - sizeof(sockaddr_storage) + (numsrc) * sizeof(sockaddr_storage))

// A source of one group on one interface.
struct ip_sf_list {
	ip_sf_list *sf_next;
	__be32 sf_inaddr;
	unsigned long sf_count[2];  // filters naming it: exclude, include
	unsigned char sf_gsresp;    // named in a pending group-and-source query
	unsigned char sf_oldin;     // was forwarded before the current change
	unsigned char sf_crcount;   // state-change retransmissions left
};

// A group joined on an interface.
struct ip_mc_list {
	in_device *interface;
	__be32 multiaddr;
	ip_sf_list *sources;
	ip_sf_list *tomb;
	unsigned int sfmode;
	unsigned long sfcount[2];
	ip_mc_list *next;
	timer_list timer;
	int users;
	atomic_t refcnt;
	spinlock_t lock;
	char tm_running;
	char reporter;
	char unsolicit_count;
	char loaded;
	unsigned char gsquery;
	unsigned char crcount;
};

// A socket's source list of one membership, grown in blocks.
struct ip_sf_socklist {
	unsigned int sl_max;
	unsigned int sl_count;
	__be32 sl_addr[];
};
#define IP_SFLSIZE(count) ((int)(sizeof(ip_sf_socklist) + (count) * sizeof(__be32)))
#define IP_SFBLOCK 10

// A socket's membership of one group on one interface.
struct ip_mc_socklist {
	ip_mc_socklist *next;
	ip_mreqn multi;
	unsigned int sfmode;
	ip_sf_socklist *sflist;
};

// Interfaces (routing-netlink lock held).
void ip_mc_init_dev(in_device *in_dev);
void ip_mc_up(in_device *in_dev);
void ip_mc_down(in_device *in_dev);
void ip_mc_destroy_dev(in_device *in_dev);
void ip_mc_unmap(in_device *in_dev);
void ip_mc_remap(in_device *in_dev);
void ip_mc_inc_group(in_device *in_dev, __be32 addr);
void ip_mc_dec_group(in_device *in_dev, __be32 addr);
void ip_mc_rejoin_group(ip_mc_list *im);

// Sockets.
int ip_mc_join_group(sock *sk, ip_mreqn *imr);
int ip_mc_leave_group(sock *sk, ip_mreqn *imr);
int ip_mc_source(int add, int omode, sock *sk, ip_mreq_source *mreqs, int ifindex);
int ip_mc_msfilter(sock *sk, ip_msfilter *msf, int ifindex);
int ip_mc_msfget(sock *sk, ip_msfilter *msf, ip_msfilter __user *optval, int __user *optlen);
int ip_mc_gsfget(sock *sk, group_filter *gsf, group_filter __user *optval, int __user *optlen);
void ip_mc_drop_socket(sock *sk);
// Whether a datagram to group loc_addr from rmt_addr arriving on interface dif reaches sk.
int ip_mc_sf_allow(sock *sk, __be32 loc_addr, __be32 rmt_addr, int dif);

// Whether this host is a member of group mc_addr on the device (for source and protocol).
int ip_check_mc(in_device *in_dev, __be32 mc_addr, __be32 src_addr, u16 proto);
int igmp_rcv(sk_buff *skb);
int igmp_mc_proc_init(void);
}
