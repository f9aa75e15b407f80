// The iterator protocols use to list a table in /proc: the reading namespace's entries bucket
// by bucket, then its proxy entries over the proxy chains, all under the table's read lock.
#include <quorv/neighbour.h>

#include <quorv/net_namespace.h>

namespace {
neigh_seq_state *state_of(seq_file *seq) { return (neigh_seq_state *)seq->private_; }

bool shown(neigh_seq_state *state, net *net, neighbour *n)
{
	if (dev_net(n->dev) != net)
		return false;
	if ((state->flags & NEIGH_SEQ_SKIP_NOARP) && !(n->nud_state & ~NUD_NOARP))
		return false;
	return !state->neigh_sub_iter || state->neigh_sub_iter(state, n, nullptr);
}

// The first shown entry from n on, moving through the buckets from state->bucket.
neighbour *neigh_from(seq_file *seq, neighbour *n)
{
	neigh_seq_state *state = state_of(seq);
	neigh_table *tbl = state->tbl;
	net *net = seq_file_net(seq);
	for (;;) {
		for (; n; n = n->next)
			if (shown(state, net, n))
				return n;
		if (++state->bucket > tbl->hash_mask)
			return nullptr;
		n = tbl->hash_buckets[state->bucket];
	}
}

pneigh_entry *pneigh_from(seq_file *seq, pneigh_entry *pn)
{
	neigh_seq_state *state = state_of(seq);
	net *net = seq_file_net(seq);
	for (;;) {
		for (; pn; pn = pn->next)
			if (pn->net == net)
				return pn;
		if (++state->bucket > PNEIGH_HASHMASK)
			return nullptr;
		pn = state->tbl->phash_buckets[state->bucket];
	}
}

void *first_pneigh(seq_file *seq)
{
	neigh_seq_state *state = state_of(seq);
	state->flags |= NEIGH_SEQ_IS_PNEIGH;
	state->bucket = 0;
	return pneigh_from(seq, state->tbl->phash_buckets[0]);
}

void *first(seq_file *seq)
{
	neigh_seq_state *state = state_of(seq);
	state->flags &= ~NEIGH_SEQ_IS_PNEIGH;
	state->bucket = 0;
	void *v = neigh_from(seq, state->tbl->hash_buckets[0]);
	if (!v && !(state->flags & NEIGH_SEQ_NEIGH_ONLY))
		v = first_pneigh(seq);
	return v;
}

void *entry_after(seq_file *seq, void *v)
{
	neigh_seq_state *state = state_of(seq);
	if (state->flags & NEIGH_SEQ_IS_PNEIGH)
		return pneigh_from(seq, ((pneigh_entry *)v)->next);
	void *next = neigh_from(seq, ((neighbour *)v)->next);
	if (!next && !(state->flags & NEIGH_SEQ_NEIGH_ONLY))
		next = first_pneigh(seq);
	return next;
}
} // namespace

extern "C" {
void *neigh_seq_start(seq_file *seq, loff_t *pos, neigh_table *tbl, unsigned int neigh_seq_flags)
{
	neigh_seq_state *state = state_of(seq);
	state->tbl = tbl;
	state->bucket = 0;
	state->flags = neigh_seq_flags & ~NEIGH_SEQ_IS_PNEIGH;
	read_lock_bh(&tbl->lock);
	if (!*pos)
		return SEQ_START_TOKEN;
	void *v = first(seq);
	for (loff_t i = 1; v && i < *pos; i++)
		v = entry_after(seq, v);
	return v;
}

void *neigh_seq_next(seq_file *seq, void *v, loff_t *pos)
{
	++*pos;
	return v == SEQ_START_TOKEN ? first(seq) : entry_after(seq, v);
}

void neigh_seq_stop(seq_file *seq, void *) { read_unlock_bh(&state_of(seq)->tbl->lock); }
}
