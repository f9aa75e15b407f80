// Generic netlink: the family registry with ids, commands and groups from one shared group
// space, the request dispatcher, and the controller family that describes the others.
#include <quorv/genetlink.h>

#include <quorv/errno.h>
#include <quorv/gfp.h>
#include <quorv/init.h>
#include <quorv/mutex.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/panic.h>
#include <quorv/security.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>
#include <quorv/sock.h>
#include <quorv/string.h>

namespace {

// Guards the family chains, their op and group lists, the group bitmap and each family's attrbuf.
// It is also the dump mutex of the generic netlink sockets, and genl_rcv holds it while a doit
// handler runs, so such a handler must not call the register functions, which take it again.
DEFINE_MUTEX(genl_mutex);

const int GENL_FAM_TAB_SIZE = 16;
list_head family_ht[GENL_FAM_TAB_SIZE];
// Last id handed out, so a freed id is not reused until the search comes round again. Zero means
// none yet.
u16 id_gen_idx;

// Group 0 is never handed out.
unsigned long mc_group_start = 0x1;
// Starts on the static word, which must never reach krealloc or kfree; grow_groups copies it to
// the heap the first time it needs room.
unsigned long *mc_groups = &mc_group_start;
unsigned long mc_groups_longs = 1;

const u32 kCtrlGroup = 16;

// The low four bits of the id choose the chain: id 27 goes to chain 11.
list_head *chain_of(unsigned int id) { return &family_ht[id & (GENL_FAM_TAB_SIZE - 1)]; }

genl_family *family_by_id(unsigned int id)
{
	genl_family *f;
	list_for_each_entry(f, chain_of(id), family_list)
		if (f->id == id)
			return f;
	return nullptr;
}

genl_family *family_by_name(const char *name)
{
	// Chains are keyed by id, so a name has to be looked for in all of them.
	for (list_head &chain : family_ht) {
		genl_family *f;
		list_for_each_entry(f, &chain, family_list)
			if (!strcmp(f->name, name))
				return f;
	}
	return nullptr;
}

genl_ops *ops_of(genl_family *family, u8 cmd)
{
	genl_ops *ops;
	list_for_each_entry(ops, &family->ops_list, ops_list)
		if (ops->cmd == cmd)
			return ops;
	return nullptr;
}

u16 generate_id(void)
{
	bool wrapped = false;
	for (;;) {
		// The increment below comes before the test, so generated ids start one above GENL_MIN_ID.
		if (id_gen_idx == 0)
			id_gen_idx = GENL_MIN_ID;
		if (++id_gen_idx > GENL_MAX_ID) {
			// The first pass covers the ids above the last one given, the second all of them from
			// the bottom. Running off the end twice means none is free, and 0 reports that.
			if (wrapped)
				return 0;
			wrapped = true;
			id_gen_idx = GENL_MIN_ID + 1;
		}
		if (!family_by_id(id_gen_idx))
			return id_gen_idx;
	}
}

genl_family genl_ctrl = {
	.id = GENL_ID_CTRL,
	.hdrsize = 0,
	.name = "nlctrl",
	.version = 0x2,
	.maxattr = CTRL_ATTR_MAX,
	.netnsok = true,
};

// Nests each op and group under a running number from 1. On -EMSGSIZE the nests stay half open,
// and ctrl_fill_info cancels the whole message. Empty lists add no attribute.
int fill_ops_and_groups(sk_buff *skb, genl_family *family)
{
	if (!list_empty(&family->ops_list)) {
		nlattr *nla_ops = nla_nest_start(skb, CTRL_ATTR_OPS);
		if (!nla_ops)
			return -EMSGSIZE;
		int idx = 1;
		genl_ops *ops;
		list_for_each_entry(ops, &family->ops_list, ops_list) {
			nlattr *nest = nla_nest_start(skb, idx++);
			if (!nest || nla_put_u32(skb, CTRL_ATTR_OP_ID, ops->cmd) ||
			    nla_put_u32(skb, CTRL_ATTR_OP_FLAGS, ops->flags))
				return -EMSGSIZE;
			nla_nest_end(skb, nest);
		}
		nla_nest_end(skb, nla_ops);
	}
	if (!list_empty(&family->mcast_groups)) {
		nlattr *nla_grps = nla_nest_start(skb, CTRL_ATTR_MCAST_GROUPS);
		if (!nla_grps)
			return -EMSGSIZE;
		int idx = 1;
		genl_multicast_group *grp;
		list_for_each_entry(grp, &family->mcast_groups, list) {
			nlattr *nest = nla_nest_start(skb, idx++);
			if (!nest || nla_put_u32(skb, CTRL_ATTR_MCAST_GRP_ID, grp->id) ||
			    nla_put_string(skb, CTRL_ATTR_MCAST_GRP_NAME, grp->name))
				return -EMSGSIZE;
			nla_nest_end(skb, nest);
		}
		nla_nest_end(skb, nla_grps);
	}
	return 0;
}

int ctrl_fill_info(genl_family *family, u32 pid, u32 seq, u32 flags, sk_buff *skb, u8 cmd)
{
	// Noted before genlmsg_put, because that returns the place behind both headers while cancel
	// and end need the start of the message.
	auto *head = (unsigned char *)skb_tail_pointer(skb);
	void *hdr = genlmsg_put(skb, pid, seq, &genl_ctrl, (int)flags, cmd);
	if (!hdr)
		return -EMSGSIZE;
	auto *nlh = (nlmsghdr *)head;
	if (nla_put_string(skb, CTRL_ATTR_FAMILY_NAME, family->name) ||
	    nla_put_u16(skb, CTRL_ATTR_FAMILY_ID, (u16)family->id) ||
	    nla_put_u32(skb, CTRL_ATTR_VERSION, family->version) ||
	    nla_put_u32(skb, CTRL_ATTR_HDRSIZE, family->hdrsize) ||
	    nla_put_u32(skb, CTRL_ATTR_MAXATTR, family->maxattr) || fill_ops_and_groups(skb, family)) {
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	return nlmsg_end(skb, nlh);
}

int ctrl_fill_mcgrp_info(genl_multicast_group *grp, sk_buff *skb, u8 cmd)
{
	auto *head = (unsigned char *)skb_tail_pointer(skb);
	void *hdr = genlmsg_put(skb, 0, 0, &genl_ctrl, 0, cmd);
	if (!hdr)
		return -EMSGSIZE;
	auto *nlh = (nlmsghdr *)head;
	nlattr *grps, *nest;
	if (nla_put_string(skb, CTRL_ATTR_FAMILY_NAME, grp->family->name) ||
	    nla_put_u16(skb, CTRL_ATTR_FAMILY_ID, (u16)grp->family->id) ||
	    !(grps = nla_nest_start(skb, CTRL_ATTR_MCAST_GROUPS)) || !(nest = nla_nest_start(skb, 1)) ||
	    nla_put_u32(skb, CTRL_ATTR_MCAST_GRP_ID, grp->id) ||
	    nla_put_string(skb, CTRL_ATTR_MCAST_GRP_NAME, grp->name)) {
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	nla_nest_end(skb, nest);
	nla_nest_end(skb, grps);
	return nlmsg_end(skb, nlh);
}

// A family without netnsok exists only for the initial namespace; elsewhere it looks as if it were
// not there.
bool visible_in(genl_family *family, net *net) { return family->netnsok || net == &init_net; }

int ctrl_dumpfamily(sk_buff *skb, netlink_callback *cb)
{
	net *net = sock_net(skb->sk);
	int chains_to_skip = (int)cb->args[0], fams_to_skip = (int)cb->args[1];
	int i, n = 0;
	for (i = chains_to_skip; i < GENL_FAM_TAB_SIZE; i++) {
		n = 0;
		genl_family *f;
		list_for_each_entry(f, &family_ht[i], family_list) {
			if (!visible_in(f, net))
				continue;
			// n counts visible families from 1, and the saved value is the one that did not fit.
			// If the third failed, the next call skips two and tries the third again.
			if (++n < fams_to_skip)
				continue;
			if (ctrl_fill_info(f, NETLINK_CB(cb->skb)->pid, cb->nlh->nlmsg_seq, NLM_F_MULTI, skb,
					   CTRL_CMD_NEWFAMILY) < 0)
				goto out;
		}
		// The skip count belongs only to the chain where the last call stopped.
		fams_to_skip = 0;
	}
out:
	// After a full pass i equals the table size, so the next call adds nothing, returns 0 and the
	// dump ends.
	cb->args[0] = i;
	cb->args[1] = n;
	return (int)skb->len;
}

int ctrl_getfamily(sk_buff *skb, genl_info *info)
{
	genl_family *res = nullptr;
	if (info->attrs[CTRL_ATTR_FAMILY_ID])
		res = family_by_id(*(u16 *)nla_data(info->attrs[CTRL_ATTR_FAMILY_ID]));
	// If both attributes are given, the name decides and the id lookup is overwritten.
	if (info->attrs[CTRL_ATTR_FAMILY_NAME])
		res = family_by_name((const char *)nla_data(info->attrs[CTRL_ATTR_FAMILY_NAME]));
	else if (!info->attrs[CTRL_ATTR_FAMILY_ID])
		return -EINVAL;
	if (!res || !visible_in(res, info->_net))
		return -ENOENT;
	sk_buff *msg = alloc_skb(NLMSG_GOODSIZE, GFP_KERNEL);
	if (!msg)
		return -ENOBUFS;
	int err = ctrl_fill_info(res, info->snd_pid, info->snd_seq, 0, msg, CTRL_CMD_NEWFAMILY);
	if (err < 0) {
		kfree_skb(msg);
		return err;
	}
	// A positive result is the number of bytes sent, which the caller must not take for an error.
	err = netlink_unicast(info->_net->genl_sock, msg, info->snd_pid, MSG_DONTWAIT);
	return err > 0 ? 0 : err;
}

int genl_ctrl_event(int event, void *data)
{
	// During genl_init the controller registers itself before any socket exists; there is nobody
	// to tell yet.
	if (!init_net.genl_sock)
		return 0;
	sk_buff *msg = alloc_skb(NLMSG_GOODSIZE, GFP_KERNEL);
	if (!msg)
		return -ENOBUFS;
	genl_family *family;
	int err;
	switch (event) {
	case CTRL_CMD_NEWFAMILY:
	case CTRL_CMD_DELFAMILY:
		family = (genl_family *)data;
		err = ctrl_fill_info(family, 0, 0, 0, msg, (u8)event);
		break;
	case CTRL_CMD_NEWMCAST_GRP:
	case CTRL_CMD_DELMCAST_GRP:
		family = ((genl_multicast_group *)data)->family;
		err = ctrl_fill_mcgrp_info((genl_multicast_group *)data, msg, (u8)event);
		break;
	default:
		err = -EINVAL;
		family = nullptr;
	}
	if (err < 0) {
		kfree_skb(msg);
		return err;
	}
	NETLINK_CB(msg)->dst_group = kCtrlGroup;
	// Families visible everywhere are announced in every namespace, the others only in the initial
	// one.
	if (family->netnsok)
		return genlmsg_multicast_allns(msg, 0, kCtrlGroup, GFP_ATOMIC);
	err = netlink_broadcast(init_net.genl_sock, msg, 0, kCtrlGroup, GFP_KERNEL);
	return err > 0 ? 0 : err;
}

int genl_rcv_msg(sk_buff *skb, nlmsghdr *nlh)
{
	net *net = sock_net(skb->sk);
	genl_family *family = family_by_id(nlh->nlmsg_type);
	if (!family || !visible_in(family, net))
		return -ENOENT;
	// The family's own header follows the generic one, so the length check covers both before
	// either is read.
	int hdrlen = GENL_HDRLEN + (int)family->hdrsize;
	if (nlh->nlmsg_len < (u32)nlmsg_msg_size(hdrlen))
		return -EINVAL;
	auto *hdr = (genlmsghdr *)nlmsg_data(nlh);
	genl_ops *ops = ops_of(family, hdr->cmd);
	if (!ops)
		return -EOPNOTSUPP;
	if ((ops->flags & GENL_ADMIN_PERM) && cap_netlink_recv(skb, CAP_VE_ADMIN))
		return -EPERM;
	if (nlh->nlmsg_flags & NLM_F_DUMP) {
		if (!ops->dumpit)
			return -EOPNOTSUPP;
		// netlink_dump_start takes the socket's dump mutex, which is genl_mutex itself, so keeping
		// it here would deadlock. It is taken again because genl_rcv unlocks it at the end.
		mutex_unlock(&genl_mutex);
		int err = netlink_dump_start(net->genl_sock, skb, nlh, ops->dumpit, ops->done);
		mutex_lock(&genl_mutex);
		return err;
	}
	if (!ops->doit)
		return -EOPNOTSUPP;
	if (family->attrbuf) {
		int off = (int)NLMSG_ALIGN((unsigned)hdrlen);
		// The parsed pointers land in one buffer per family, which each request overwrites. That
		// works because genl_mutex is held until doit returns, so handlers must not keep
		// info->attrs.
		int err = nla_parse(family->attrbuf, (int)family->maxattr,
				    (nlattr *)((char *)nlmsg_data(nlh) + off), nlmsg_len(nlh) - off, ops->policy);
		if (err < 0)
			return err;
	}
	genl_info info = {};
	info.snd_seq = nlh->nlmsg_seq;
	info.snd_pid = NETLINK_CB(skb)->pid;
	info.nlhdr = nlh;
	info.genlhdr = hdr;
	info.userhdr = (char *)hdr + GENL_HDRLEN;
	// Null for a family with maxattr 0, whose attributes are not parsed at all.
	info.attrs = family->attrbuf;
	info._net = net;
	return ops->doit(skb, &info);
}

void genl_rcv(sk_buff *skb)
{
	mutex_lock(&genl_mutex);
	// Calls genl_rcv_msg for the messages in the buffer, all under one hold of the mutex.
	netlink_rcv_skb(skb, genl_rcv_msg);
	mutex_unlock(&genl_mutex);
}

unsigned int groups_bits(void) { return (unsigned int)(mc_groups_longs * 32); }

// Makes room for group id in the shared bitmap and on the sockets: 0 or an error.
int grow_groups(unsigned long id, genl_family *family)
{
	// One more word is enough: the search stops at the first id past the bitmap, so with one word
	// in use id is 32 at most.
	if (id >= mc_groups_longs * 32) {
		size_t nlen = (mc_groups_longs + 1) * sizeof(unsigned long);
		unsigned long *fresh;
		if (mc_groups == &mc_group_start) {
			fresh = (unsigned long *)kzalloc(nlen, GFP_KERNEL);
			if (!fresh)
				return -ENOMEM;
			fresh[0] = mc_group_start;
		} else {
			fresh = (unsigned long *)krealloc(mc_groups, nlen, GFP_KERNEL);
			if (!fresh)
				return -ENOMEM;
			// krealloc leaves the new word unset, and stray bits would make free ids look taken.
			fresh[mc_groups_longs] = 0;
		}
		mc_groups = fresh;
		mc_groups_longs++;
	}
	if (!family->netnsok)
		return netlink_change_ngroups(init_net.genl_sock, groups_bits());
	// The grab spans the whole walk, which is why the variant without its own locking is called.
	// All these sockets lead to the same nl_table entry, so after the first one the size already
	// fits.
	netlink_table_grab();
	int err = 0;
	net *net;
	for_each_net(net) {
		if (!net->genl_sock)
			continue;
		err = __netlink_change_ngroups(net->genl_sock, groups_bits());
		if (err)
			break;
	}
	netlink_table_ungrab();
	return err;
}

void __genl_unregister_mc_group(genl_family *family, genl_multicast_group *grp)
{
	BUG_ON(grp->family != family);
	// Subscribers are dropped before the id is freed; otherwise a later group with the same id
	// would inherit them.
	netlink_table_grab();
	net *net;
	for_each_net(net)
		if (net->genl_sock)
			__netlink_clear_multicast_users(net->genl_sock, grp->id);
	netlink_table_ungrab();
	clear_bit((long)grp->id, mc_groups);
	list_del(&grp->list);
	// Must come before the two resets, since the message is filled from the group's id and family.
	genl_ctrl_event(CTRL_CMD_DELMCAST_GRP, grp);
	grp->id = 0;
	grp->family = nullptr;
}

genl_ops genl_ctrl_ops = {
	.cmd = CTRL_CMD_GETFAMILY,
	.flags = 0,
	.policy = nullptr,
	.doit = ctrl_getfamily,
	.dumpit = ctrl_dumpfamily,
	.done = nullptr,
	.ops_list = {},
};

// Entries are found by position, so the order must follow the attribute numbers. ctrl_getfamily
// reads the id as a u16 and hands the name to string comparison, and these types make sure of the
// size and the ending NUL.
constinit const nla_policy ctrl_policy[CTRL_ATTR_MAX + 1] = {
	{}, // CTRL_ATTR_UNSPEC
	{NLA_U16, 0}, // CTRL_ATTR_FAMILY_ID
	{NLA_NUL_STRING, GENL_NAMSIZ - 1}, // CTRL_ATTR_FAMILY_NAME
	{}, // CTRL_ATTR_VERSION
	{}, // CTRL_ATTR_HDRSIZE
	{}, // CTRL_ATTR_MAXATTR
	{}, // CTRL_ATTR_OPS
	{}, // CTRL_ATTR_MCAST_GROUPS
};

// Told apart by its address in genl_register_mc_group, which gives it the fixed group kCtrlGroup
// instead of a searched one.
genl_multicast_group notify_grp = {.family = nullptr, .list = {}, .name = "notify", .id = 0};

int genl_pernet_init(net *net)
{
	// Passing 0 groups gives the minimum of 32. Passing genl_mutex makes dumps run under the same
	// lock as requests.
	net->genl_sock = netlink_kernel_create(net, NETLINK_GENERIC, 0, genl_rcv, &genl_mutex, nullptr);
	if (!net->genl_sock && net == &init_net)
		panic("GENL: Cannot initialize generic netlink\n");
	return net->genl_sock ? 0 : -ENOMEM;
}

void genl_pernet_exit(net *net)
{
	netlink_kernel_release(net->genl_sock);
	net->genl_sock = nullptr;
}

pernet_operations genl_pernet_ops = {
	.list = {},
	.init = genl_pernet_init,
	.exit = genl_pernet_exit,
};

}  // namespace

int genl_init(void)
{
	// The order matters: chains before the first family, the policy before the ops that derive a
	// flag from it, and the sockets before the notify group, so that its event can be sent.
	for (list_head &chain : family_ht)
		INIT_LIST_HEAD(&chain);
	genl_ctrl_ops.policy = ctrl_policy;
	int err = genl_register_family(&genl_ctrl);
	if (!err)
		err = genl_register_ops(&genl_ctrl, &genl_ctrl_ops);
	if (!err) {
		// Lets unprivileged sockets join groups; sending to groups still needs the capability.
		netlink_set_nonroot(NETLINK_GENERIC, NL_NONROOT_RECV);
		err = register_pernet_subsys(&genl_pernet_ops);
	}
	if (!err)
		err = genl_register_mc_group(&genl_ctrl, &notify_grp);
	if (err)
		panic("GENL: Cannot register controller: %d\n", err);
	return 0;
}

subsys_initcall(genl_init);

extern "C" {
void *genlmsg_put(sk_buff *skb, u32 pid, u32 seq, genl_family *family, int flags, u8 cmd)
{
	nlmsghdr *nlh = nlmsg_put(skb, pid, seq, (int)family->id, GENL_HDRLEN + (int)family->hdrsize, flags);
	if (!nlh)
		return nullptr;
	auto *hdr = (genlmsghdr *)nlmsg_data(nlh);
	hdr->cmd = cmd;
	hdr->version = (u8)family->version;
	hdr->reserved = 0;
	// Points behind the generic header, where the family's own header starts, or the attributes if
	// it has none.
	return (char *)hdr + GENL_HDRLEN;
}

int genl_register_mc_group(genl_family *family, genl_multicast_group *grp)
{
	BUG_ON(grp->name[0] == '\0');
	mutex_lock(&genl_mutex);
	unsigned long id;
	if (grp == &notify_grp) {
		id = kCtrlGroup;
	} else {
		// Takes the lowest free id: with 0 to 3 and 16 in use the next is 4. With all 32 taken the
		// loop ends at 32 and grow_groups adds a word.
		id = 1;
		while (id < mc_groups_longs * 32 && test_bit((long)id, mc_groups))
			id++;
	}
	// Room is made before the bit is set, as the new id may lie just past the present bitmap.
	int err = grow_groups(id, family);
	if (!err) {
		grp->id = (u32)id;
		set_bit((long)id, mc_groups);
		list_add_tail(&grp->list, &family->mcast_groups);
		grp->family = family;
		genl_ctrl_event(CTRL_CMD_NEWMCAST_GRP, grp);
	}
	mutex_unlock(&genl_mutex);
	return err;
}

void genl_unregister_mc_group(genl_family *family, genl_multicast_group *grp)
{
	mutex_lock(&genl_mutex);
	__genl_unregister_mc_group(family, grp);
	mutex_unlock(&genl_mutex);
}

int genl_register_ops(genl_family *family, genl_ops *ops)
{
	if (!ops->dumpit && !ops->doit)
		return -EINVAL;
	if (ops_of(family, ops->cmd))
		return -EEXIST;
	// The flags tell user space through CTRL_ATTR_OP_FLAGS what the command can do, so they are
	// set before the op is listed.
	if (ops->dumpit)
		ops->flags |= GENL_CMD_CAP_DUMP;
	if (ops->doit)
		ops->flags |= GENL_CMD_CAP_DO;
	if (ops->policy)
		ops->flags |= GENL_CMD_CAP_HASPOL;
	mutex_lock(&genl_mutex);
	list_add_tail(&ops->ops_list, &family->ops_list);
	mutex_unlock(&genl_mutex);
	genl_ctrl_event(CTRL_CMD_NEWOPS, ops);
	return 0;
}

int genl_unregister_ops(genl_family *family, genl_ops *ops)
{
	mutex_lock(&genl_mutex);
	genl_ops *rc;
	list_for_each_entry(rc, &family->ops_list, ops_list) {
		// Compares the address, so another op with the same command number is not removed by
		// mistake.
		if (rc == ops) {
			list_del(&ops->ops_list);
			mutex_unlock(&genl_mutex);
			genl_ctrl_event(CTRL_CMD_DELOPS, ops);
			return 0;
		}
	}
	mutex_unlock(&genl_mutex);
	return -ENOENT;
}

int genl_register_family(genl_family *family)
{
	if (family->id && (family->id < GENL_MIN_ID || family->id > GENL_MAX_ID))
		return -EINVAL;
	INIT_LIST_HEAD(&family->ops_list);
	INIT_LIST_HEAD(&family->mcast_groups);
	mutex_lock(&genl_mutex);
	int err = -EEXIST;
	if (family_by_name(family->name) || (family->id && family_by_id(family->id)))
		goto unlock;
	// A family that brings no fixed id gets one here, and a full id range ends in -ENOMEM.
	if (family->id == GENL_ID_GENERATE) {
		u16 id = generate_id();
		err = -ENOMEM;
		if (!id)
			goto unlock;
		family->id = id;
	}
	if (family->maxattr) {
		// Attribute numbers index the buffer directly and run from 0 to maxattr, hence the extra
		// slot.
		family->attrbuf = (nlattr **)kmalloc((family->maxattr + 1) * sizeof(nlattr *), GFP_KERNEL);
		err = -ENOMEM;
		if (!family->attrbuf)
			goto unlock;
	} else {
		family->attrbuf = nullptr;
	}
	list_add_tail(&family->family_list, chain_of(family->id));
	mutex_unlock(&genl_mutex);
	// Sent after the unlock, when the family can already be found.
	genl_ctrl_event(CTRL_CMD_NEWFAMILY, family);
	return 0;
unlock:
	mutex_unlock(&genl_mutex);
	return err;
}

int genl_register_family_with_ops(genl_family *family, genl_ops *ops, size_t n_ops)
{
	int err = genl_register_family(family);
	if (err)
		return err;
	for (size_t i = 0; i < n_ops; i++) {
		err = genl_register_ops(family, &ops[i]);
		if (err) {
			// Also takes back the ops added so far, because unregistering empties the family's op
			// list as a whole.
			genl_unregister_family(family);
			return err;
		}
	}
	return 0;
}

int genl_unregister_family(genl_family *family)
{
	mutex_lock(&genl_mutex);
	// Each call removes the first group from the list, so the loop ends when none is left.
	while (!list_empty(&family->mcast_groups))
		__genl_unregister_mc_group(family,
					   list_first_entry(&family->mcast_groups, genl_multicast_group, list));
	genl_family *rc;
	list_for_each_entry(rc, chain_of(family->id), family_list) {
		if (rc->id != family->id || strcmp(rc->name, family->name))
			continue;
		list_del(&rc->family_list);
		// Empties the op list in one step without touching the ops themselves. The DELFAMILY
		// message therefore names neither ops nor groups.
		INIT_LIST_HEAD(&family->ops_list);
		mutex_unlock(&genl_mutex);
		// The family is off its chain by now, so no new request can be parsed into this buffer.
		kfree(family->attrbuf);
		genl_ctrl_event(CTRL_CMD_DELFAMILY, family);
		return 0;
	}
	mutex_unlock(&genl_mutex);
	return -ENOENT;
}

int genlmsg_multicast_allns(sk_buff *skb, u32 pid, unsigned int group, gfp_t flags)
{
	// A namespace without a listener is no failure: the others still get the message.
	int err = -ESRCH;
	net *prev = nullptr;
	net *net;
	for_each_net(net) {
		if (!net->genl_sock)
			continue;
		// Sending lags one namespace behind, so the last one can have the buffer itself: three
		// namespaces need only two clones.
		if (prev) {
			sk_buff *tmp = skb_clone(skb, flags);
			if (!tmp) {
				kfree_skb(skb);
				return -ENOMEM;
			}
			NETLINK_CB(tmp)->dst_group = group;
			int one = netlink_broadcast(prev->genl_sock, tmp, pid, group, flags);
			// A real error ends the round, and the original buffer must be freed here because no
			// broadcast has consumed it yet.
			if (one && one != -ESRCH) {
				kfree_skb(skb);
				return one;
			}
			if (!one)
				err = 0;
		}
		prev = net;
	}
	if (!prev) {
		kfree_skb(skb);
		return err;
	}
	NETLINK_CB(skb)->dst_group = group;
	int last = netlink_broadcast(prev->genl_sock, skb, pid, group, flags);
	// If the last namespace had no listener, the earlier ones decide: 0 if one of them was
	// reached, else -ESRCH.
	if (last == -ESRCH)
		return err;
	return last > 0 ? 0 : last;
}
}
