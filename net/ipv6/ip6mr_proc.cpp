// /proc/net/ip6_mr_vif and ip6_mr_cache: a namespace's MIFs with their counters, then its
// forwarding-cache entries (resolved ones, then those waiting for the daemon).
#include "ip6mr_internal.h"

#include <quorv/errno.h>
#include <quorv/fs_file.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/proc_fs.h>
#include <quorv/seq_file_net.h>

namespace {

// Walks kernel tables for two seq_file listings, where position 0 is the heading and position n is
// the nth entry. Every step recounts from the start of the table, so the iterators carry no
// pointer between reads. The MIF listing holds mrt6_lock from start to stop. The cache listing
// starts under the same lock but may trade it for mfc6_unres_lock midway, and its iterator records
// which one stop must release.
struct vif_iter {
	seq_net_private p;
	int ct;
};

mif_device *vif_at(seq_file *seq, loff_t pos)
{
	net *net = seq_file_net(seq);
	auto *it = (vif_iter *)seq->private_;
	// Gaps in the table use up no position: with MIFs 0 and 2 present, pos 1 skips index 1 and
	// returns entry 2.
	for (it->ct = 0; it->ct < net->ipv6.maxvif; it->ct++) {
		if (!mif_exists(net, it->ct))
			continue;
		if (pos-- == 0)
			return &net->ipv6.vif6_table[it->ct];
	}
	return nullptr;
}

void *vif_start(seq_file *seq, loff_t *pos)
{
	read_lock(&mrt6_lock);
	// Position 0 is the heading, so table lookups are shifted down by one.
	return *pos ? vif_at(seq, *pos - 1) : SEQ_START_TOKEN;
}

void *vif_next(seq_file *seq, void *, loff_t *pos)
{
	++*pos;
	return vif_at(seq, *pos - 1);
}

// Unlocks even when the walk ended in null, because vif_at never drops the lock itself.
void vif_stop(seq_file *, void *) { read_unlock(&mrt6_lock); }

int vif_show(seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_puts(seq, "Interface      BytesIn  PktsIn  BytesOut PktsOut Flags\n");
		return 0;
	}
	auto *vif = (const mif_device *)v;
	net *net = seq_file_net(seq);
	const char *name = vif->dev ? vif->dev->name : "none";
	// The MIF number is the entry's offset in the namespace's table.
	seq_printf(seq, "%2td %-10s %8ld %7ld  %8ld %7ld %05X\n", vif - net->ipv6.vif6_table, name, vif->bytes_in,
		   vif->pkt_in, vif->bytes_out, vif->pkt_out, vif->flags);
	return 0;
}

const seq_operations vif_seq_ops = {.start = vif_start, .stop = vif_stop, .next = vif_next, .show = vif_show};

int vif_open(inode *inode, file *file) { return seq_open_net(inode, file, &vif_seq_ops, sizeof(vif_iter)); }

const file_operations vif_fops = {.llseek = seq_lseek, .read = seq_read, .open = vif_open, .release = seq_release_net};

// The cache walk: the chains under mrt6_lock, then the unresolved queue under its own lock.
struct mfc_iter {
	// Must stay the first member: the seq_file network helpers treat the private area as a
	// seq_net_private.
	seq_net_private p;
	bool unresolved;
	int ct;
};

// Enter with mrt6_lock read-held. A resolved entry comes back with that lock still held, an
// unresolved one with mfc6_unres_lock held instead, and null with neither. What remains of pos
// carries over between the two walks: with 3 resolved entries, pos 4 reaches the queue as 1 and
// picks this namespace's second waiting entry.
mfc6_cache *mfc_at(seq_file *seq, loff_t pos)
{
	net *net = seq_file_net(seq);
	auto *it = (mfc_iter *)seq->private_;
	it->unresolved = false;
	for (it->ct = 0; it->ct < MFC6_LINES; it->ct++)
		for (mfc6_cache *c = net->ipv6.mfc6_cache_array[it->ct]; c; c = c->next)
			if (pos-- == 0)
				return c;
	read_unlock(&mrt6_lock);
	it->unresolved = true;
	spin_lock_bh(&mfc6_unres_lock);
	// The namespace is tested first, so entries of other namespaces do not use up pos.
	for (mfc6_cache *c = mfc6_unres_queue; c; c = c->next)
		if (c->mfc6_net == net && pos-- == 0)
			return c;
	spin_unlock_bh(&mfc6_unres_lock);
	return nullptr;
}

void *mfc_start(seq_file *seq, loff_t *pos)
{
	auto *it = (mfc_iter *)seq->private_;
	// Reset before the heading is returned, since mfc_stop reads it even if no entry was visited.
	it->unresolved = false;
	read_lock(&mrt6_lock);
	return *pos ? mfc_at(seq, *pos - 1) : SEQ_START_TOKEN;
}

void *mfc_next(seq_file *seq, void *v, loff_t *pos)
{
	++*pos;
	// Each step walks from the start again, so the locks go back to where they began.
	auto *it = (mfc_iter *)seq->private_;
	// mfc_at expects mrt6_lock, so a step from an unresolved entry swaps the locks back first.
	if (v != SEQ_START_TOKEN && it->unresolved) {
		spin_unlock_bh(&mfc6_unres_lock);
		read_lock(&mrt6_lock);
	}
	return mfc_at(seq, *pos - 1);
}

void mfc_stop(seq_file *seq, void *v)
{
	auto *it = (mfc_iter *)seq->private_;
	if (!v)
		return;  // the walk ran off the end and holds nothing
	if (it->unresolved)
		spin_unlock_bh(&mfc6_unres_lock);
	else
		read_unlock(&mrt6_lock);
}

int mfc_show(seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_puts(seq, "Group                            Origin                           Iif      Pkts  Bytes     "
			      "Wrong  Oifs\n");
		return 0;
	}
	auto *c = (const mfc6_cache *)v;
	auto *it = (const mfc_iter *)seq->private_;
	net *net = seq_file_net(seq);
	seq_printf(seq, "%pI6 %pI6 %-3hd", &c->mf6c_mcastgrp, &c->mf6c_origin, (short)c->mf6c_parent);
	// An unresolved entry prints zero counters and no outgoing interfaces; mfc_un.res is read only
	// for resolved ones.
	if (it->unresolved) {
		seq_printf(seq, " %8lu %8lu %8lu", 0ul, 0ul, 0ul);
	} else {
		seq_printf(seq, " %8lu %8lu %8lu", c->mfc_un.res.pkt, c->mfc_un.res.bytes, c->mfc_un.res.wrong_if);
		// A TTL of 255 leaves an interface out: TTLs 1, 255, 3 on existing MIFs 0 to 2 list 0:1
		// and 2:3.
		for (int n = c->mfc_un.res.minvif; n < c->mfc_un.res.maxvif; n++)
			if (mif_exists(net, n) && c->mfc_un.res.ttls[n] < 255)
				seq_printf(seq, " %2d:%-3d", n, c->mfc_un.res.ttls[n]);
	}
	seq_putc(seq, '\n');
	return 0;
}

const seq_operations mfc_seq_ops = {.start = mfc_start, .stop = mfc_stop, .next = mfc_next, .show = mfc_show};

int mfc_open(inode *inode, file *file) { return seq_open_net(inode, file, &mfc_seq_ops, sizeof(mfc_iter)); }

const file_operations mfc_fops = {.llseek = seq_lseek, .read = seq_read, .open = mfc_open, .release = seq_release_net};

}  // namespace

extern "C" {

int ip6mr_proc_init(net *net)
{
	if (!proc_net_fops_create(net, "ip6_mr_vif", 0444, &vif_fops))
		return -ENOMEM;
	if (!proc_net_fops_create(net, "ip6_mr_cache", 0444, &mfc_fops)) {
		// Leaves neither entry behind when the second cannot be created.
		proc_net_remove(net, "ip6_mr_vif");
		return -ENOMEM;
	}
	return 0;
}

void ip6mr_proc_exit(net *net)
{
	proc_net_remove(net, "ip6_mr_cache");
	proc_net_remove(net, "ip6_mr_vif");
}
}
