// Quota warnings: a line on the offender's terminal and a generic-netlink multicast.
#include <quorv/cred.h>
#include <quorv/genetlink.h>
#include <quorv/net_namespace.h>
#include <quorv/netlink.h>
#include <quorv/nlattr.h>
#include <quorv/printk.h>
#include <quorv/quota.h>
#include <quorv/sched.h>
#include <quorv/sprintf.h>
#include <quorv/tty.h>

#include "dquot_internal.h"

// Turns a quota event into up to two messages: text for the caller's terminal, if the id is the
// caller's own, and a netlink message for listeners. quota_send_warning tries both and returns
// nothing, so a lost warning does not fail the file operation behind it. quota_netlink_init has to
// register the family first, because sending uses the family's id as the multicast group.
#define QUOTA_NL_C_WARNING 1
#define QUOTA_NL_A_QTYPE 1
#define QUOTA_NL_A_EXCESS_ID 2
#define QUOTA_NL_A_WARNING 3
#define QUOTA_NL_A_DEV_MAJOR 4
#define QUOTA_NL_A_DEV_MINOR 5
#define QUOTA_NL_A_CAUSED_ID 6
#define QUOTA_NL_A_MAX 6

extern "C" {
int flag_print_warnings = 1;
}

genl_family quota_genl_family = {
	.id = GENL_ID_GENERATE,
	.hdrsize = 0,
	.name = "VFS_DQUOT",
	.version = 1,
	.maxattr = QUOTA_NL_A_MAX,
};

static unsigned int quota_warn_seq;

extern "C" {

// The line goes only to someone the id belongs to: a process writing with another fsuid than the
// record's user gets none.
static bool need_print_warning(dquot *dq)
{
	if (!flag_print_warnings)
		return false;
	if (dq->dq_type == USRQUOTA)
		return current->cred->fsuid == dq->dq_id;
	return in_group_p(dq->dq_id);
}

static void print_warning(dquot *dq, int warntype)
{
	static const char *const what[] = {
		nullptr,
		" file limit reached.\r\n",
		" file quota exceeded too long.\r\n",
		" file quota exceeded.\r\n",
		" block limit reached.\r\n",
		" block quota exceeded too long.\r\n",
		" block quota exceeded.\r\n",
	};
	// warntype indexes what, so this range and the table's order must match. Other types go out
	// over netlink alone. A soft block warning for a user on sda1 prints "sda1: warning, user
	// block quota exceeded."
	if (warntype < QUOTA_NL_IHARDWARN || warntype > QUOTA_NL_BSOFTWARN || !need_print_warning(dq))
		return;
	tty_struct *tty = get_current_tty();
	if (!tty)
		return;
	char line[128];
	bool soft = warntype == QUOTA_NL_ISOFTWARN || warntype == QUOTA_NL_BSOFTWARN;
	snprintf(line, sizeof(line), "%s%s%s%s", dq->dq_sb->s_id,
		 soft ? ": warning, " : ": write failed, ",
		 dq->dq_type == USRQUOTA ? "user" : "group", what[warntype]);
	tty_write_message(tty, line);
	tty_kref_put(tty);
}

static void send_netlink_warning(dquot *dq, int warntype)
{
	// Four u32 and two u64 attributes: 56 bytes after the family header.
	const size_t attrs = 4 * nla_total_size(sizeof(u32)) + 2 * nla_total_size(sizeof(u64));
	// GFP_NOFS keeps the allocation from calling back into the file system, whose own work may
	// have led here.
	sk_buff *skb = nlmsg_new(GENL_HDRLEN + attrs, GFP_NOFS);
	if (!skb) {
		printk(KERN_ERR "VFS: Not enough memory to send quota warning.\n");
		return;
	}
	void *hdr = genlmsg_put(skb, 0, quota_warn_seq++, &quota_genl_family, 0, QUOTA_NL_C_WARNING);
	if (!hdr) {
		printk(KERN_ERR "VFS: Cannot store netlink header in quota warning.\n");
		kfree_skb(skb);
		return;
	}
	u64 id = dq->dq_id, caused = current->cred->uid;
	u32 dev = dq->dq_sb->s_dev;
	// s_dev holds the major number above 20 minor bits: 0x800001 is sent as major 8, minor 1.
	if (nla_put_u32(skb, QUOTA_NL_A_QTYPE, dq->dq_type) ||
	    nla_put(skb, QUOTA_NL_A_EXCESS_ID, sizeof(id), &id) ||
	    nla_put_u32(skb, QUOTA_NL_A_WARNING, warntype) ||
	    nla_put_u32(skb, QUOTA_NL_A_DEV_MAJOR, dev >> 20) ||
	    nla_put_u32(skb, QUOTA_NL_A_DEV_MINOR, dev & 0xfffff) ||
	    nla_put(skb, QUOTA_NL_A_CAUSED_ID, sizeof(caused), &caused)) {
		printk(KERN_ERR "VFS: Not enough space to compose quota message!\n");
		kfree_skb(skb);
		return;
	}
	nlmsg_end(skb, reinterpret_cast<nlmsghdr *>(skb->data));
	// netlink_broadcast takes over skb, so it is freed here just when there is no socket.
	if (init_net.genl_sock)
		netlink_broadcast(init_net.genl_sock, skb, 0, quota_genl_family.id, GFP_NOFS);
	else
		kfree_skb(skb);
}

void quota_send_warning(dquot *dq, int warntype)
{
	print_warning(dq, warntype);
	send_netlink_warning(dq, warntype);
}

void quota_netlink_init(void)
{
	if (genl_register_family(&quota_genl_family) != 0)
		printk(KERN_ERR "VFS: Failed to create quota netlink interface.\n");
}

}
