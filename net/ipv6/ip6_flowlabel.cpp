// Flow labels leased to sockets: one table of labels over every namespace, each bound to a
// destination (and, optionally, non-fragmentable options), shared between sockets by its share
// mode, kept for its linger time after the last holder lets go, and listed in
// /proc/net/ip6_flowlabel.
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/errno.h>
#include <quorv/flow.h>
#include <quorv/ipv6_addr.h>
#include <quorv/ipv6_flowlabel.h>
#include <quorv/ipv6_sock.h>
#include <quorv/jiffies.h>
#include <quorv/net.h>
#include <quorv/net_namespace.h>
#include <quorv/proc_fs.h>
#include <quorv/random.h>
#include <quorv/sched.h>
#include <quorv/seq_file.h>
#include <quorv/seq_file_net.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/timer.h>
#include <quorv/uaccess.h>

namespace {
// check_linger() applies this floor and the ceiling below to the linger time and the expiry alike,
// before either becomes ticks.
constexpr int FL_MIN_LINGER = 6;  // seconds
constexpr int FL_MAX_LINGER = 60;  // seconds, without network administration
constexpr int FL_MAX_PER_SOCK = 32;
constexpr int FL_MAX_SIZE = 4096;
constexpr unsigned int FL_HASH_MASK = 255;
// The request's options start at the next control-message boundary after it.
constexpr unsigned int REQ_ALIGNED = (sizeof(in6_flowlabel_req) + 3) & ~3u;
// Checked before the option length is added to the record size, so neither the allocation size nor
// tot_len can overflow.
constexpr int MAX_OPTION_BYTES = 64 * 1024;

// The label is kept in network byte order; ntohl() makes the low bits of its value pick the
// bucket. Label 0x12345 gives 0x45, bucket 69.
unsigned int fl_hash(__be32 label) { return ntohl(label) & FL_HASH_MASK; }

ip6_flowlabel *fl_ht[FL_HASH_MASK + 1];
atomic_t fl_size;
// Guards the hash chains. The gc timer takes it in softirq context, so code in process context
// must use the _bh variants or the timer could deadlock against its own CPU.
rwlock_t ip6_fl_lock = __RW_LOCK_UNLOCKED(ip6_fl_lock);
// Guards the sockets' lists of leases. The code here releases it before taking the table lock, so
// the two are not nested.
rwlock_t ip6_sk_fl_lock = __RW_LOCK_UNLOCKED(ip6_sk_fl_lock);
timer_list ip6_fl_gc_timer;  // armed for the earliest expiry of a label without holders

int users_of(ip6_flowlabel *fl) { return __atomic_load_n(&fl->users.counter, __ATOMIC_SEQ_CST); }
// The count may rise from zero here, because lingering labels stay in the table. Callers therefore
// hold the table lock, or the socket-list lock while the list entry's own reference keeps the
// label alive.
void hold(ip6_flowlabel *fl) { __atomic_add_fetch(&fl->users.counter, 1, __ATOMIC_SEQ_CST); }

// Takes no reference. The table lock must be held for the call and for as long as the result is
// used without one. The same label value may exist once in each namespace.
ip6_flowlabel *__fl_lookup(net *net, __be32 label)
{
	for (ip6_flowlabel *fl = fl_ht[fl_hash(label)]; fl; fl = fl->next)
		if (fl->label == label && fl->fl_net == net)
			return fl;
	return nullptr;
}

void fl_free(ip6_flowlabel *fl)
{
	if (!fl)
		return;
	kfree(fl->opt);
	kfree(fl);
}

// Unlinks and frees every label without holders that pred accepts; the table lock is held.
template <class Pred> void drop_unused(Pred pred)
{
	for (unsigned int i = 0; i <= FL_HASH_MASK; i++) {
		// flp points at the link that leads to the current label, so unlinking the head of a
		// bucket and unlinking a later entry are the same store. After a removal the link already
		// names the next label and must not advance.
		ip6_flowlabel **flp = &fl_ht[i];
		while (ip6_flowlabel *fl = *flp) {
			// pred runs only for labels without holders, which lets the gc predicate adjust the
			// expiry as a side effect.
			if (users_of(fl) == 0 && pred(fl)) {
				*flp = fl->next;
				fl_free(fl);
				__atomic_sub_fetch(&fl_size.counter, 1, __ATOMIC_SEQ_CST);
				continue;
			}
			flp = &fl->next;
		}
	}
}

void ip6_fl_gc(unsigned long)
{
	unsigned long now = jiffies, sched = 0;
	write_lock(&ip6_fl_lock);
	drop_unused([&](ip6_flowlabel *fl) {
		// A label lives until the later of its expiry and its last use plus linger. With linger 6
		// s and last use at 100 s, an expiry of 103 s becomes 106 s, while one of 150 s stays.
		unsigned long ttd = fl->lastuse + fl->linger;
		if (time_after(ttd, fl->expires))
			fl->expires = ttd;
		ttd = fl->expires;
		if (time_after_eq(now, ttd))
			return true;
		// The survivors' earliest expiry becomes the next run; zero stands for "none seen yet".
		if (!sched || time_before(ttd, sched))
			sched = ttd;
		return false;
	});
	if (!sched && __atomic_load_n(&fl_size.counter, __ATOMIC_SEQ_CST))
		sched = now + FL_MAX_LINGER;
	if (sched)
		mod_timer(&ip6_fl_gc_timer, sched);
	write_unlock(&ip6_fl_lock);
}

// A time in seconds as ticks: short ones raised to the minimum, long ones only for network
// administrators; 0 when refused.
unsigned long check_linger(unsigned long ttl)
{
	if (ttl < (unsigned long)FL_MIN_LINGER)
		return FL_MIN_LINGER * HZ;
	if (ttl > (unsigned long)FL_MAX_LINGER && !capable(CAP_NET_ADMIN))
		return 0;
	return ttl * HZ;
}

// A new label record from the request and the options after it, held once, not yet in the table.
ip6_flowlabel *fl_create(net *net, const in6_flowlabel_req *freq, const char __user *optval, int optlen, int *err_p)
{
	// Zero or negative when the caller sent no options, since the aligned offset can exceed the
	// bare request size; then opt stays null.
	int olen = optlen - (int)REQ_ALIGNED;
	int err = -EINVAL;
	ip6_flowlabel *fl = nullptr;
	if (olen > MAX_OPTION_BYTES)
		goto done;
	err = -ENOMEM;
	fl = (ip6_flowlabel *)kzalloc(sizeof(*fl), GFP_KERNEL);
	if (!fl)
		goto done;
	if (olen > 0) {
		// The raw control messages go straight after the structure in one allocation, so a single
		// kfree() releases both.
		fl->opt = (ipv6_txoptions *)kmalloc(sizeof(ipv6_txoptions) + (size_t)olen, GFP_KERNEL);
		if (!fl->opt)
			goto done;
		memset(fl->opt, 0, sizeof(*fl->opt));
		fl->opt->tot_len = (int)sizeof(ipv6_txoptions) + olen;
		err = -EFAULT;
		if (copy_from_user(fl->opt + 1, optval + REQ_ALIGNED, (unsigned long)olen))
			goto done;
		msghdr msg = {};
		msg.msg_control = fl->opt + 1;
		msg.msg_controllen = (size_t)olen;
		flowi flowi = {};
		int junk;
		err = datagram_send_ctl(net, &msg, &flowi, fl->opt, &junk, &junk);
		if (err)
			goto done;
		err = -EINVAL;
		// A label can bind only the non-fragmentable part, so a request that sets fragmentable
		// options is refused.
		if (fl->opt->opt_flen)
			goto done;
		// Control data that produced no options is stored as null, which opt_cmp() then matches
		// with a label created without any.
		if (fl->opt->opt_nflen == 0) {
			kfree(fl->opt);
			fl->opt = nullptr;
		}
	}
	fl->fl_net = net;
	// fl6_renew() only moves the expiry forward, by wrapping comparison. The zero left by
	// kzalloc() could count as later than now, so the expiry starts at the present.
	fl->expires = jiffies;
	err = fl6_renew(fl, freq->flr_linger, freq->flr_expires);
	if (err)
		goto done;
	fl->share = freq->flr_share;
	{
		int addr_type = ipv6_addr_type(&freq->flr_dst);
		err = -EINVAL;
		if ((addr_type & IPV6_ADDR_MAPPED) || addr_type == IPV6_ADDR_ANY)
			goto done;
	}
	fl->dst = freq->flr_dst;
	// This reference becomes the socket's once the record is linked; without it drop_unused()
	// could free the label as soon as it was in the table.
	fl->users.counter = 1;
	// The owner stays zero for the exclusive and any modes, so the owner comparison in
	// share_check() tells labels apart only in the process and user modes.
	switch (fl->share) {
	case IPV6_FL_S_EXCL:
	case IPV6_FL_S_ANY:
		break;
	case IPV6_FL_S_PROCESS:
		fl->owner = (int)current->tgid;
		break;
	case IPV6_FL_S_USER:
		fl->owner = (int)current->cred->euid;
		break;
	default:
		err = -EINVAL;
		goto done;
	}
	return fl;

done:
	fl_free(fl);
	*err_p = err;
	return nullptr;
}

int hdr_cmp(const void *a, const void *b)
{
	if (a == b)
		return 0;
	if (!a || !b)
		return 1;
	auto *ha = (const ipv6_opt_hdr *)a, *hb = (const ipv6_opt_hdr *)b;
	// hdrlen counts 8-byte units after the first, so hdrlen 1 compares 16 bytes. The lengths must
	// match before memcmp() runs, or it could read past the shorter header.
	return ha->hdrlen != hb->hdrlen || memcmp(a, b, (ha->hdrlen + 1u) * 8) != 0;
}

int opt_cmp(const ipv6_txoptions *o1, const ipv6_txoptions *o2)
{
	if (o1 == o2)
		return 0;
	if (!o1 || !o2)
		return 1;
	if (o1->opt_nflen != o2->opt_nflen)
		return 1;
	// dst1opt is left out because fl_create() refuses fragmentable options.
	return hdr_cmp(o1->hopopt, o2->hopopt) || hdr_cmp(o1->dst0opt, o2->dst0opt) || hdr_cmp(o1->srcrt, o2->srcrt);
}

// The new record joins the table, unless its label appeared meanwhile: then that one, held.
ip6_flowlabel *fl_intern(net *net, ip6_flowlabel *fl, __be32 label)
{
	fl->label = label & IPV6_FLOWLABEL_MASK;
	write_lock_bh(&ip6_fl_lock);
	// Zero asks for a label to be chosen. Zero itself and labels already used in this namespace
	// are drawn again, and the write lock stays held so that the chosen one cannot be taken before
	// it is inserted.
	if (label == 0) {
		for (;;) {
			fl->label = htonl(random32()) & IPV6_FLOWLABEL_MASK;
			if (fl->label && !__fl_lookup(net, fl->label))
				break;
		}
	} else {
		// The lookup is repeated under the write lock, since the caller's earlier one ran under a
		// lock since dropped. A returned label is held for the caller, who still owns fl; null
		// means that fl itself went in.
		ip6_flowlabel *lfl = __fl_lookup(net, fl->label);
		if (lfl) {
			hold(lfl);
			write_unlock_bh(&ip6_fl_lock);
			return lfl;
		}
	}
	fl->lastuse = jiffies;
	unsigned int h = fl_hash(fl->label);
	fl->next = fl_ht[h];
	fl_ht[h] = fl;
	__atomic_add_fetch(&fl_size.counter, 1, __ATOMIC_SEQ_CST);
	write_unlock_bh(&ip6_fl_lock);
	return nullptr;
}

// Whether the socket may lease one more label.
int mem_check(sock *sk)
{
	int room = FL_MAX_SIZE - __atomic_load_n(&fl_size.counter, __ATOMIC_SEQ_CST);
	// With fewer than 32 labels in the table everyone passes, without counting the socket's own.
	if (room > FL_MAX_SIZE - FL_MAX_PER_SOCK)
		return 0;
	int count = 0;
	for (ipv6_fl_socklist *sfl = inet6_sk(sk)->ipv6_fl_list; sfl; sfl = sfl->next)
		count++;
	// With 3000 labels room is 1096: a socket without leases passes, but one that has any needs
	// CAP_NET_ADMIN, as 1096 is below 2048. From 3073 labels on, room is below 1024 and every
	// socket needs it. At 4096 even administrators are refused.
	if (room <= 0 || ((count >= FL_MAX_PER_SOCK || (count > 0 && room < FL_MAX_SIZE / 2) ||
			   room < FL_MAX_SIZE / 4) &&
			  !capable(CAP_NET_ADMIN)))
		return -ENOBUFS;
	return 0;
}

// Takes over the caller's reference on fl; flowlabel_put() or fl6_free_socklist() gives it back.
void fl_link(ipv6_pinfo *np, ipv6_fl_socklist *sfl, ip6_flowlabel *fl)
{
	write_lock_bh(&ip6_sk_fl_lock);
	sfl->fl = fl;
	sfl->next = np->ipv6_fl_list;
	np->ipv6_fl_list = sfl;
	write_unlock_bh(&ip6_sk_fl_lock);
}

int flowlabel_put(sock *sk, const in6_flowlabel_req *freq)
{
	ipv6_pinfo *np = inet6_sk(sk);
	write_lock_bh(&ip6_sk_fl_lock);
	for (ipv6_fl_socklist **sflp = &np->ipv6_fl_list, *sfl; (sfl = *sflp) != nullptr; sflp = &sfl->next) {
		if (sfl->fl->label != freq->flr_label)
			continue;
		// The socket must not go on sending with a label it no longer leases, so its current one
		// is cleared if it is this one.
		if (freq->flr_label == (np->flow_label & IPV6_FLOWLABEL_MASK))
			np->flow_label &= ~IPV6_FLOWLABEL_MASK;
		*sflp = sfl->next;
		// The entry is already unlinked and private to this call, so the release can take the
		// table lock without this one.
		write_unlock_bh(&ip6_sk_fl_lock);
		fl_release(sfl->fl);
		kfree(sfl);
		return 0;
	}
	write_unlock_bh(&ip6_sk_fl_lock);
	return -ESRCH;
}

int flowlabel_renew(sock *sk, const in6_flowlabel_req *freq)
{
	read_lock_bh(&ip6_sk_fl_lock);
	for (ipv6_fl_socklist *sfl = inet6_sk(sk)->ipv6_fl_list; sfl; sfl = sfl->next) {
		if (sfl->fl->label == freq->flr_label) {
			// The list lock keeps the entry, and with it the label's reference, in place during
			// the renewal.
			int err = fl6_renew(sfl->fl, freq->flr_linger, freq->flr_expires);
			read_unlock_bh(&ip6_sk_fl_lock);
			return err;
		}
	}
	read_unlock_bh(&ip6_sk_fl_lock);
	// Without a lease, only a network administrator who names the "none" share mode may renew, and
	// then any label in the namespace. The lookup's reference keeps it from being collected
	// meanwhile.
	if (freq->flr_share == IPV6_FL_S_NONE && capable(CAP_NET_ADMIN)) {
		ip6_flowlabel *fl = fl_lookup(sock_net(sk), freq->flr_label);
		if (fl) {
			int err = fl6_renew(fl, freq->flr_linger, freq->flr_expires);
			fl_release(fl);
			return err;
		}
	}
	return -ESRCH;
}

// Whether the socket may share the existing label fl1 as the new record fl asks.
int share_check(const in6_flowlabel_req *freq, const ip6_flowlabel *fl1, const ip6_flowlabel *fl)
{
	if (freq->flr_flags & IPV6_FL_F_EXCL)
		return -EEXIST;
	if (fl1->share == IPV6_FL_S_EXCL || fl1->share != fl->share || fl1->owner != fl->owner)
		return -EPERM;
	if (!ipv6_addr_equal(&fl1->dst, &fl->dst) || opt_cmp(fl1->opt, fl->opt))
		return -EINVAL;
	return 0;
}

int flowlabel_get(sock *sk, const in6_flowlabel_req *freq, char __user *optval, int optlen)
{
	net *net = sock_net(sk);
	ipv6_pinfo *np = inet6_sk(sk);
	if (freq->flr_label & ~IPV6_FLOWLABEL_MASK)
		return -EINVAL;
	int err;
	ip6_flowlabel *fl = fl_create(net, freq, optval, optlen, &err);
	if (!fl)
		return err;
	// A failed allocation is not reported at once: refusals by share_check() and a missing create
	// flag take precedence over -ENOMEM.
	auto *sfl1 = (ipv6_fl_socklist *)kmalloc(sizeof(ipv6_fl_socklist), GFP_KERNEL);
	ip6_flowlabel *fl1 = nullptr;

	if (freq->flr_label) {
		err = -EEXIST;
		read_lock_bh(&ip6_sk_fl_lock);
		for (ipv6_fl_socklist *sfl = np->ipv6_fl_list; sfl; sfl = sfl->next) {
			if (sfl->fl->label != freq->flr_label)
				continue;
			if (freq->flr_flags & IPV6_FL_F_EXCL) {
				read_unlock_bh(&ip6_sk_fl_lock);
				goto done;
			}
			fl1 = sfl->fl;
			// Each list entry needs its own reference, even when this socket already leases the
			// label.
			hold(fl1);
			break;
		}
		read_unlock_bh(&ip6_sk_fl_lock);
		if (!fl1)
			fl1 = fl_lookup(net, freq->flr_label);
	}
	// Runs at most twice: a pass that starts with fl1 set always leaves, and fl_intern() can send
	// control back only with fl1 set.
	for (;;) {
		if (fl1) {
			err = share_check(freq, fl1, fl);
			if (!err && !sfl1)
				err = -ENOMEM;
			if (err) {
				fl_release(fl1);
				goto done;
			}
			// Sharing can lengthen the label's times but not shorten them for the other holders.
			// The signed difference keeps the expiry comparison right when the tick counter wraps.
			if (fl->linger > fl1->linger)
				fl1->linger = fl->linger;
			if ((long)(fl->expires - fl1->expires) > 0)
				fl1->expires = fl->expires;
			fl_link(np, sfl1, fl1);
			// Here fl served only as the template for the comparison and never entered the table.
			fl_free(fl);
			return 0;
		}
		err = -ENOENT;
		if (!(freq->flr_flags & IPV6_FL_F_CREATE))
			goto done;
		err = -ENOMEM;
		if (!sfl1)
			goto done;
		if ((err = mem_check(sk)) != 0)
			goto done;
		fl1 = fl_intern(net, fl, freq->flr_label);
		if (!fl1)
			break;
		// Another socket made the label meanwhile: share it if allowed.
	}
	// Done before linking, while the reference still belongs to this call; once linked, another
	// thread using the socket could put the label and let it be freed.
	if (!freq->flr_label) {
		auto *ureq = (in6_flowlabel_req __user *)optval;
		// The label is leased whether or not the caller can be told.
		unsigned long left = copy_to_user(&ureq->flr_label, &fl->label, sizeof(fl->label));
		(void)left;
	}
	fl_link(np, sfl1, fl);
	return 0;

done:
	fl_free(fl);
	kfree(sfl1);
	return err;
}

// /proc/net/ip6_flowlabel: the namespace's labels, bucket by bucket.
struct fl_iter_state {
	seq_net_private p;
	int bucket;
};

fl_iter_state *fl_state(seq_file *seq) { return (fl_iter_state *)seq->private_; }

// Returns fl itself if it belongs to the namespace, otherwise the next one that does, moving
// through the buckets; null after the last. The table lock must be held.
ip6_flowlabel *fl_from(seq_file *seq, ip6_flowlabel *fl)
{
	fl_iter_state *state = fl_state(seq);
	net *net = seq_file_net(seq);
	for (;;) {
		while (fl && fl->fl_net != net)
			fl = fl->next;
		if (fl || ++state->bucket > (int)FL_HASH_MASK)
			return fl;
		fl = fl_ht[state->bucket];
	}
}

ip6_flowlabel *fl_idx(seq_file *seq, loff_t pos)
{
	fl_state(seq)->bucket = 0;
	ip6_flowlabel *fl = fl_from(seq, fl_ht[0]);
	while (fl && pos-- > 0)
		fl = fl_from(seq, fl->next);
	return fl;
}

void *ip6fl_seq_start(seq_file *seq, loff_t *pos)
{
	read_lock_bh(&ip6_fl_lock);
	// Position 0 is the heading, so labels are counted from 1: position 3 asks fl_idx() for index
	// 2, the third label.
	return *pos ? fl_idx(seq, *pos - 1) : SEQ_START_TOKEN;
}

void *ip6fl_seq_next(seq_file *seq, void *v, loff_t *pos)
{
	++*pos;
	// The start at position 0 leaves the bucket unset; fl_idx() resets it before the walk.
	if (v == SEQ_START_TOKEN)
		return fl_idx(seq, 0);
	return fl_from(seq, ((ip6_flowlabel *)v)->next);
}

// seq_file calls stop even when start returned null, so the lock taken in start is always released
// here.
void ip6fl_seq_stop(seq_file *, void *) { read_unlock_bh(&ip6_fl_lock); }

int ip6fl_seq_show(seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_printf(seq, "%-5s %-1s %-6s %-6s %-6s %-8s %-32s %s\n", "Label", "S", "Owner", "Users", "Linger",
			   "Expires", "Dst", "Opt");
		return 0;
	}
	auto *fl = (ip6_flowlabel *)v;
	// The expiry is shown as seconds left, signed, so a label past its time but not yet collected
	// can show a negative number.
	seq_printf(seq, "%05X %-1d %-6d %-6d %-6ld %-8ld %pi6 %-4d\n", (unsigned)ntohl(fl->label), fl->share,
		   fl->owner, users_of(fl), (long)(fl->linger / HZ), (long)(fl->expires - jiffies) / HZ, &fl->dst,
		   fl->opt ? fl->opt->opt_nflen : 0);
	return 0;
}

const seq_operations ip6fl_seq_ops = {
	.start = ip6fl_seq_start,
	.stop = ip6fl_seq_stop,
	.next = ip6fl_seq_next,
	.show = ip6fl_seq_show,
};

int ip6fl_seq_open(inode *inode, file *file)
{
	return seq_open_net(inode, file, &ip6fl_seq_ops, sizeof(fl_iter_state));
}

const file_operations ip6fl_seq_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = ip6fl_seq_open,
	.release = seq_release_net,
};

int ip6_flowlabel_net_init(net *net)
{
	return proc_net_fops_create(net, "ip6_flowlabel", 0444, &ip6fl_seq_fops) ? 0 : -ENOMEM;
}

void ip6_flowlabel_net_exit(net *net)
{
	write_lock_bh(&ip6_fl_lock);
	// Expiry is not considered here: a label without holders goes even if it would still linger.
	drop_unused([net](ip6_flowlabel *fl) { return fl->fl_net == net; });
	write_unlock_bh(&ip6_fl_lock);
	proc_net_remove(net, "ip6_flowlabel");
}

pernet_operations ip6_flowlabel_net_ops = {
	.list = {},
	.init = ip6_flowlabel_net_init,
	.exit = ip6_flowlabel_net_exit,
};
}  // namespace

extern "C" {

int fl6_renew(ip6_flowlabel *fl, unsigned long linger, unsigned long expires)
{
	// Both times are checked before anything is written, so a refusal leaves the label unchanged.
	linger = check_linger(linger);
	if (!linger)
		return -EPERM;
	expires = check_linger(expires);
	if (!expires)
		return -EPERM;
	fl->lastuse = jiffies;
	if (time_before(fl->linger, linger))
		fl->linger = linger;
	// The expiry is never shorter than the linger time. A request for linger 10 and expiry 3 has
	// the expiry raised to 6 by check_linger(), then to 10 here.
	if (time_before(expires, fl->linger))
		expires = fl->linger;
	if (time_before(fl->expires, fl->lastuse + expires))
		fl->expires = fl->lastuse + expires;
	return 0;
}

// The reference is taken before the lock is dropped, so the label cannot be collected in between.
// The caller gives it back with fl_release().
ip6_flowlabel *fl_lookup(net *net, __be32 label)
{
	label &= IPV6_FLOWLABEL_MASK;
	read_lock_bh(&ip6_fl_lock);
	ip6_flowlabel *fl = __fl_lookup(net, label);
	if (fl)
		hold(fl);
	read_unlock_bh(&ip6_fl_lock);
	return fl;
}

void fl_release(ip6_flowlabel *fl)
{
	write_lock_bh(&ip6_fl_lock);
	fl->lastuse = jiffies;
	// The count drops under the write lock, so the collector cannot free the label between the
	// drop to zero and the expiry update.
	if (__atomic_sub_fetch(&fl->users.counter, 1, __ATOMIC_SEQ_CST) == 0) {
		unsigned long ttd = fl->lastuse + fl->linger;
		if (time_after(ttd, fl->expires))
			fl->expires = ttd;
		ttd = fl->expires;
		// share_check() refuses every new sharer of an exclusive label, so its options need not
		// linger with it.
		if (fl->opt && fl->share == IPV6_FL_S_EXCL) {
			kfree(fl->opt);
			fl->opt = nullptr;
		}
		// An earlier pending run is left alone; the collector rearms itself for whatever remains.
		if (!timer_pending(&ip6_fl_gc_timer) || time_after(ip6_fl_gc_timer.expires, ttd))
			mod_timer(&ip6_fl_gc_timer, ttd);
	}
	write_unlock_bh(&ip6_fl_lock);
}

// Finds only labels this socket leases. The result carries a reference that the caller must
// release.
ip6_flowlabel *fl6_sock_lookup(sock *sk, __be32 label)
{
	label &= IPV6_FLOWLABEL_MASK;
	read_lock_bh(&ip6_sk_fl_lock);
	for (ipv6_fl_socklist *sfl = inet6_sk(sk)->ipv6_fl_list; sfl; sfl = sfl->next) {
		ip6_flowlabel *fl = sfl->fl;
		if (fl->label == label) {
			fl->lastuse = jiffies;
			hold(fl);
			read_unlock_bh(&ip6_sk_fl_lock);
			return fl;
		}
	}
	read_unlock_bh(&ip6_sk_fl_lock);
	return nullptr;
}

void fl6_free_socklist(sock *sk)
{
	ipv6_pinfo *np = inet6_sk(sk);
	for (;;) {
		// Entries are popped one at a time, so the list lock is free again before fl_release()
		// takes the table lock.
		write_lock_bh(&ip6_sk_fl_lock);
		ipv6_fl_socklist *sfl = np->ipv6_fl_list;
		if (sfl)
			np->ipv6_fl_list = sfl->next;
		write_unlock_bh(&ip6_sk_fl_lock);
		if (!sfl)
			return;
		fl_release(sfl->fl);
		kfree(sfl);
	}
}

// Non-fragmentable options come from the label, fragmentable ones from fopt. The result may be the
// label's options, fopt, opt_space or null, and opt_space only borrows pointers, so the label must
// stay held while it is used.
ipv6_txoptions *fl6_merge_options(ipv6_txoptions *opt_space, ip6_flowlabel *fl, ipv6_txoptions *fopt)
{
	ipv6_txoptions *fl_opt = fl->opt;
	if (!fopt || fopt->opt_flen == 0)
		return fl_opt;
	if (fl_opt) {
		opt_space->hopopt = fl_opt->hopopt;
		opt_space->dst0opt = fl_opt->dst0opt;
		opt_space->srcrt = fl_opt->srcrt;
		opt_space->opt_nflen = fl_opt->opt_nflen;
	} else {
		// With nothing non-fragmentable to strip, fopt serves unchanged; otherwise those fields
		// are cleared so that only its fragmentable part is sent.
		if (fopt->opt_nflen == 0)
			return fopt;
		opt_space->hopopt = nullptr;
		opt_space->dst0opt = nullptr;
		opt_space->srcrt = nullptr;
		opt_space->opt_nflen = 0;
	}
	opt_space->dst1opt = fopt->dst1opt;
	opt_space->opt_flen = fopt->opt_flen;
	return opt_space;
}

int ipv6_flowlabel_opt(sock *sk, char __user *optval, int optlen)
{
	in6_flowlabel_req freq;
	// A longer buffer is allowed, because options for a new label may follow the request. Only the
	// get action needs optval again, to read them and to write back a chosen label.
	if (optlen < (int)sizeof(freq))
		return -EINVAL;
	if (copy_from_user(&freq, optval, sizeof(freq)))
		return -EFAULT;
	switch (freq.flr_action) {
	case IPV6_FL_A_PUT:
		return flowlabel_put(sk, &freq);
	case IPV6_FL_A_RENEW:
		return flowlabel_renew(sk, &freq);
	case IPV6_FL_A_GET:
		return flowlabel_get(sk, &freq, optval, optlen);
	default:
		return -EINVAL;
	}
}

int ip6_flowlabel_init(void)
{
	// The timer is set up before the namespaces are registered, as releasing a label may arm it.
	setup_timer(&ip6_fl_gc_timer, ip6_fl_gc, 0);
	return register_pernet_subsys(&ip6_flowlabel_net_ops);
}

void ip6_flowlabel_cleanup(void)
{
	del_timer(&ip6_fl_gc_timer);
	unregister_pernet_subsys(&ip6_flowlabel_net_ops);
}
}  // extern "C"
