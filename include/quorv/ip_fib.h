// The IPv4 forwarding information base: routing tables, the shared route information with its
// next hops, lookup results, the route requests and the IPv4 policy rules.
#pragma once

#include <quorv/fib_rules.h>
#include <quorv/flow.h>
#include <quorv/inetdevice.h>
#include <quorv/list.h>
#include <quorv/netlink.h>
#include <quorv/nlattr.h>
#include <quorv/rtnetlink.h>
#include <quorv/types.h>

// Declares how IPv4 routes are requested, stored and looked up. A netlink or legacy ioctl request
// is expressed as a fib_config, which a table's insert and delete operations take and from which
// fib_create_info makes a fib_info. Aliases in the tables point to these records and add their own
// TOS, type and scope. A lookup turns a flow into a fib_result, whose fi and nh_sel together name
// one next hop. Client references to a fib_info are counted, and the inline put at the end frees
// it with the last one.
struct net;
struct net_device;
struct seq_file;

// Route table ids.
enum {
	RT_TABLE_UNSPEC = 0,
	RT_TABLE_COMPAT = 252,
	RT_TABLE_DEFAULT = 253,
	RT_TABLE_MAIN = 254,
	RT_TABLE_LOCAL = 255,
};
// Unsigned because table ids are 32 bits wide in fc_table and tb_id. The message field rtm_table
// has only eight bits: id 1000 would be cut to 232 there.
#define RT_TABLE_MAX 0xFFFFFFFFu

// Route types.
enum {
	RTN_UNSPEC,
	RTN_UNICAST,
	RTN_LOCAL,
	RTN_BROADCAST,
	RTN_ANYCAST,
	RTN_MULTICAST,
	RTN_BLACKHOLE,
	RTN_UNREACHABLE,
	RTN_PROHIBIT,
	RTN_THROW,
	RTN_NAT,
	RTN_XRESOLVE,
};
#define RTN_MAX RTN_XRESOLVE

// Route protocols.
#define RTPROT_UNSPEC 0
#define RTPROT_REDIRECT 1
#define RTPROT_KERNEL 2
#define RTPROT_BOOT 3
#define RTPROT_STATIC 4

// Route attributes.
enum {
	RTA_UNSPEC,
	RTA_DST,
	RTA_SRC,
	RTA_IIF,
	RTA_OIF,
	RTA_GATEWAY,
	RTA_PRIORITY,
	RTA_PREFSRC,
	RTA_MULTIPATH = 9,  // 8 is RTA_METRICS, named by rtnetlink.h
	RTA_PROTOINFO,
	RTA_FLOW,
	RTA_CACHEINFO,
	RTA_SESSION,
	RTA_MP_ALGO,
	RTA_TABLE,
};
// The numbering resumes at 9 after the gap, so RTA_TABLE is 15 and an array indexed by attribute
// needs RTA_MAX + 1, or 16, entries.
#define RTA_MAX RTA_TABLE

// Next-hop flags.
#define RTNH_F_DEAD 0x01
#define RTNH_F_PERVASIVE 0x02
#define RTNH_F_ONLINK 0x04
// The RTM_F bits need the 32-bit rtm_flags; 0x200 would be lost in the 8-bit rtnh_flags.
#define RTM_F_CLONED 0x200
#define RTM_F_PREFIX 0x800  // a dump of prefix routes only

// The legacy route ioctls.
#define SIOCADDRT 0x890B
#define SIOCDELRT 0x890C
#define SIOCRTMSG 0x890D

// The legacy route request's flags.
#define RTF_UP 0x0001
// Bits 0x0010 and 0x0020 are left out here because the IPv6 route header defines them as
// RTF_DYNAMIC and RTF_MODIFIED. These values must stay within the 16 bits of rt_flags.
#define RTF_GATEWAY 0x0002
#define RTF_HOST 0x0004
#define RTF_MTU 0x0040
#define RTF_WINDOW 0x0080
#define RTF_IRTT 0x0100
#define RTF_REJECT 0x0200

extern "C" {
struct rtmsg {
	u8 rtm_family;
	u8 rtm_dst_len;
	u8 rtm_src_len;
	u8 rtm_tos;
	u8 rtm_table;
	u8 rtm_protocol;
	u8 rtm_scope;
	u8 rtm_type;
	u32 rtm_flags;
};
static_assert(sizeof(rtmsg) == 12);

struct rtnexthop {
	u16 rtnh_len;
	u8 rtnh_flags;
	u8 rtnh_hops;
	int rtnh_ifindex;
};
static_assert(sizeof(rtnexthop) == 8);

struct nl_info {
	nlmsghdr *nlh;
	net *nl_net;
	u32 pid;
};

struct fib_config {
	u8 fc_dst_len;
	u8 fc_tos;
	u8 fc_protocol;
	u8 fc_scope;
	u8 fc_type;
	u32 fc_table;
	__be32 fc_dst;
	__be32 fc_gw;
	int fc_oif;
	u32 fc_flags;
	u32 fc_priority;
	__be32 fc_prefsrc;
	nlattr *fc_mx;
	rtnexthop *fc_mp;
	int fc_mx_len;
	// A length in bytes, not a count of hops, since each rtnexthop record gives its own length in
	// rtnh_len.
	int fc_mp_len;
	u32 fc_flow;
	u32 fc_nlflags;
	nl_info fc_nlinfo;
};

struct fib_info;

struct fib_nh {
	net_device *nh_dev;
	hlist_node nh_hash;
	fib_info *nh_parent;
	unsigned nh_flags;
	unsigned char nh_scope;
	int nh_weight;
	int nh_power;
	u32 nh_tclassid;
	int nh_oif;
	__be32 nh_gw;
};

struct fib_info {
	hlist_node fib_hash;
	hlist_node fib_lhash;
	net *fib_net;
	int fib_treeref;
	// Counted apart from the plain integer fib_treeref. This count is atomic, and fib_info_put
	// lowers it without taking a lock.
	atomic_t fib_clntref;
	int fib_dead;
	unsigned fib_flags;
	int fib_protocol;
	__be32 fib_prefsrc;
	u32 fib_priority;
	// Valid indexes end at RTAX_MAX - 1.
	u32 fib_metrics[RTAX_MAX];
	int fib_nhs;
	int fib_power;
	// Takes no room in sizeof(fib_info), so an allocation must add sizeof(fib_nh) for each next
	// hop. It has to remain the last member.
	fib_nh fib_nh[0];
};

struct fib_result {
	unsigned char prefixlen;
	// Index into fi->fib_nh; eight bits reach hops 0 to 255 only.
	unsigned char nh_sel;
	unsigned char type;
	unsigned char scope;
	fib_info *fi;
	fib_rule *r;
};

struct fib_result_nl {
	__be32 fl_addr;
	u32 fl_mark;
	unsigned char fl_tos;
	unsigned char fl_scope;
	unsigned char tb_id_in;
	unsigned char tb_id;
	unsigned char prefixlen;
	unsigned char nh_sel;
	unsigned char type;
	unsigned char scope;
	int err;
};
// Two 32-bit fields, eight single bytes and the error make 4 + 4 + 8 + 4 = 20 bytes, without
// padding.
static_assert(sizeof(fib_result_nl) == 20);

struct fib_alias {
	list_head fa_list;
	fib_info *fa_info;
	u8 fa_tos;
	u8 fa_type;
	u8 fa_scope;
	u8 fa_state;
};
#define FA_S_ACCESSED 0x01

struct fib_table {
	hlist_node tb_hlist;
	u32 tb_id;
	int tb_default;
	int (*tb_lookup)(fib_table *tb, const flowi *flp, fib_result *res);
	int (*tb_insert)(fib_table *tb, fib_config *cfg);
	int (*tb_delete)(fib_table *tb, fib_config *cfg);
	int (*tb_dump)(fib_table *tb, sk_buff *skb, netlink_callback *cb);
	int (*tb_flush)(fib_table *tb);
	void (*tb_select_default)(fib_table *tb, const flowi *flp, fib_result *res);
	// Private storage of the table implementation, allocated directly behind the structure.
	unsigned char tb_data[0];
};

struct fib4_rule {
	// Being first, it shares its address with the whole rule, so a fib_rule pointer can be
	// converted to a fib4_rule pointer.
	fib_rule common;
	u8 dst_len;
	u8 src_len;
	u8 tos;
	__be32 src;
	__be32 srcmask;
	__be32 dst;
	__be32 dstmask;
	u32 tclassid;
};

// The legacy route request as user space passes it.
struct rtentry {
	unsigned long rt_pad1;
	sockaddr rt_dst;
	sockaddr rt_gateway;
	sockaddr rt_genmask;
	unsigned short rt_flags;
	short rt_pad2;
	unsigned long rt_pad3;
	void *rt_pad4;
	short rt_metric;
	char __user *rt_dev;
	unsigned long rt_mtu;
	unsigned long rt_window;
	unsigned short rt_irtt;
};
// Holds only with 4-byte longs and pointers, and includes two bytes of padding after rt_metric and
// two after rt_irtt.
static_assert(sizeof(rtentry) == 84);

// Table storage.
fib_table *fib_hash_table(u32 id);
// Frees the zones of a table whose routes are gone.
void fib_hash_free_zones(fib_table *tb);
void fib_hash_init(void);
int fib_proc_init(net *net);
void fib_proc_exit(net *net);

// Route information.
fib_info *fib_create_info(fib_config *cfg);
void fib_release_info(fib_info *fi);
void free_fib_info(fib_info *fi);
fib_alias *fib_find_alias(list_head *fah, u8 tos, u32 prio);
int fib_nh_match(fib_config *cfg, fib_info *fi);
int fib_semantic_match(list_head *head, const flowi *flp, fib_result *res, int prefixlen);
__be32 __fib_res_prefsrc(fib_result *res);
void fib_select_multipath(const flowi *flp, fib_result *res);
int fib_sync_down_dev(net_device *dev, int force);
int fib_sync_down_addr(net *net, __be32 local);
int fib_sync_up(net_device *dev);
int fib_detect_death(fib_info *fi, int order, fib_info **last_resort, int *last_idx, int dflt);
int ip_fib_check_default(__be32 gw, net_device *dev);
int fib_dump_info(sk_buff *skb, u32 pid, u32 seq, int event, u32 tb_id, u8 type, u8 scope,
		  __be32 dst, int dst_len, u8 tos, fib_info *fi, unsigned int flags);
void rtmsg_fib(int event, __be32 key, fib_alias *fa, int dst_len, u32 tb_id, nl_info *info,
	       unsigned int nlm_flags);
void fib_info_put_final(fib_info *fi);

// Front end.
fib_table *fib_get_table(net *net, u32 id);
fib_table *fib_new_table(net *net, u32 id);
int fib_lookup(net *net, const flowi *flp, fib_result *res);
void fib_res_put(fib_result *res);
void fib_select_default(net *net, const flowi *flp, fib_result *res);
int fib_validate_source(__be32 src, __be32 dst, u8 tos, int oif, net_device *dev, __be32 *spec_dst,
			u32 *itag, u32 mark);
unsigned int inet_addr_type(net *net, __be32 addr);
unsigned int inet_dev_addr_type(net *net, const net_device *dev, __be32 addr);
net_device *ip_dev_find(net *net, __be32 addr);
int ip_rt_ioctl(net *net, unsigned int cmd, void __user *arg);
// The attributes of IPv4 route requests.
extern const nla_policy rtm_ipv4_policy[RTA_MAX + 1];
int inet_rtm_newroute(sk_buff *skb, nlmsghdr *nlh, void *arg);
int inet_rtm_delroute(sk_buff *skb, nlmsghdr *nlh, void *arg);
int inet_dump_fib(sk_buff *skb, netlink_callback *cb);
void fib_flush(net *net);
void fib_add_ifaddr(in_ifaddr *ifa);
void ip_fib_init(void);

// IPv4 rules.
int fib4_rules_init(net *net);
void fib4_rules_exit(net *net);
u32 fib_rules_tclass(const fib_result *res);
}

// Drops one client reference. The decrement and the zero test use one atomic result, so of several
// concurrent callers just one sees zero and frees: from 2, one gets 1 and the other 0. The caller
// must not use fi afterwards.
inline void fib_info_put(fib_info *fi)
{
	if (__atomic_sub_fetch(&fi->fib_clntref.counter, 1, __ATOMIC_SEQ_CST) == 0)
		free_fib_info(fi);
}
// Needs a result whose fi is set and whose nh_sel is within the allocated hops, as neither is
// checked. The reference points into the shared fib_info, so it lasts no longer than that record.
inline fib_nh &fib_res_nh(fib_result &res) { return res.fi->fib_nh[res.nh_sel]; }
// A zero fib_prefsrc means the route names no preferred source, and __fib_res_prefsrc then
// supplies the address from the result.
inline __be32 fib_res_prefsrc(fib_result &res) { return res.fi->fib_prefsrc ? res.fi->fib_prefsrc : __fib_res_prefsrc(&res); }
