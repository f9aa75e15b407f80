// Generic netlink: many small kernel services, each a family with an id used as the message
// type, its commands and its groups, over netlink protocol 16; the controller "nlctrl" finds
// them by name.
#pragma once

#include <quorv/list.h>
#include <quorv/netlink.h>
#include <quorv/nlattr.h>
#include <quorv/types.h>

struct net;

#define GENL_NAMSIZ 16
#define GENL_MIN_ID NLMSG_MIN_TYPE
#define GENL_MAX_ID 1023
#define GENL_ID_GENERATE 0
#define GENL_ID_CTRL NLMSG_MIN_TYPE

#define GENL_HDRLEN 4

// Bits of genl_ops::flags: the owner's, then those registration sets.
#define GENL_ADMIN_PERM 0x01
#define GENL_CMD_CAP_DO 0x02
#define GENL_CMD_CAP_DUMP 0x04
#define GENL_CMD_CAP_HASPOL 0x08

enum {
	CTRL_CMD_UNSPEC,
	CTRL_CMD_NEWFAMILY,
	CTRL_CMD_DELFAMILY,
	CTRL_CMD_GETFAMILY,
	CTRL_CMD_NEWOPS,
	CTRL_CMD_DELOPS,
	CTRL_CMD_GETOPS,
	CTRL_CMD_NEWMCAST_GRP,
	CTRL_CMD_DELMCAST_GRP,
};

enum {
	CTRL_ATTR_UNSPEC,
	CTRL_ATTR_FAMILY_ID,
	CTRL_ATTR_FAMILY_NAME,
	CTRL_ATTR_VERSION,
	CTRL_ATTR_HDRSIZE,
	CTRL_ATTR_MAXATTR,
	CTRL_ATTR_OPS,
	CTRL_ATTR_MCAST_GROUPS,
};
#define CTRL_ATTR_MAX CTRL_ATTR_MCAST_GROUPS

enum { CTRL_ATTR_OP_UNSPEC, CTRL_ATTR_OP_ID, CTRL_ATTR_OP_FLAGS };
enum { CTRL_ATTR_MCAST_GRP_UNSPEC, CTRL_ATTR_MCAST_GRP_NAME, CTRL_ATTR_MCAST_GRP_ID };

extern "C" {
struct genlmsghdr {
	u8 cmd;
	u8 version;
	u16 reserved;
};
static_assert(sizeof(genlmsghdr) == 4);

struct genl_family;

struct genl_multicast_group {
	genl_family *family;
	list_head list;
	char name[GENL_NAMSIZ];
	u32 id;
};

struct genl_family {
	unsigned int id;
	unsigned int hdrsize;
	char name[GENL_NAMSIZ];
	unsigned int version;
	unsigned int maxattr;
	bool netnsok;
	nlattr **attrbuf;
	list_head ops_list;
	list_head family_list;
	list_head mcast_groups;
};

struct genl_info {
	u32 snd_seq;
	u32 snd_pid;
	nlmsghdr *nlhdr;
	genlmsghdr *genlhdr;
	void *userhdr;
	nlattr **attrs;
	net *_net;
};

struct genl_ops {
	u8 cmd;
	unsigned int flags;
	const nla_policy *policy;
	int (*doit)(sk_buff *skb, genl_info *info);
	int (*dumpit)(sk_buff *skb, netlink_callback *cb);
	int (*done)(netlink_callback *cb);
	list_head ops_list;
};

int genl_register_family(genl_family *family);
int genl_register_family_with_ops(genl_family *family, genl_ops *ops, size_t n_ops);
int genl_unregister_family(genl_family *family);
int genl_register_ops(genl_family *family, genl_ops *ops);
int genl_unregister_ops(genl_family *family, genl_ops *ops);
int genl_register_mc_group(genl_family *family, genl_multicast_group *grp);
void genl_unregister_mc_group(genl_family *family, genl_multicast_group *grp);
// The family header of a new message at the tail, or none without room.
void *genlmsg_put(sk_buff *skb, u32 pid, u32 seq, genl_family *family, int flags, u8 cmd);
// Sends to the group in every namespace: 0 or the first error.
int genlmsg_multicast_allns(sk_buff *skb, u32 pid, unsigned int group, gfp_t flags);
// The registry and its controller, at start-up.
int genl_init(void);
}
