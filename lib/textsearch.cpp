// The text-search algorithm registry and the searches through it. Algorithms may live in
// modules: a prepared search holds its module until it is destroyed.
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/kmod.h>
#include <quorv/module.h>
#include <quorv/rcupdate.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/textsearch.h>

// Registered algorithms; changed under ts_mod_lock, read under RCU.
static LIST_HEAD(ts_ops);
static DEFINE_SPINLOCK(ts_mod_lock);

namespace {
using ts_algo = struct ts_ops;

// The text of a continuous search.
struct ts_linear_state {
	unsigned int len;
	const u8 *data;
};
static_assert(sizeof(ts_linear_state) <= sizeof(ts_state::cb));

// Publishes n at the tail so that a reader walking the list sees it whole or not at all.
void ts_list_add_tail_rcu(list_head *n, list_head *head)
{
	n->next = head;
	n->prev = head->prev;
	rcu_assign_pointer(head->prev->next, n);
	head->prev = n;
}

// Readers still standing on the entry can step on from it.
void ts_list_del_rcu(list_head *entry) { __list_del(entry->prev, entry->next); }

ts_algo *ts_entry(list_head *pos) { return container_of(pos, ts_algo, list); }

// The algorithm of that name with its module held, or null.
ts_algo *lookup_ts_algo(const char *name)
{
	ts_algo *found = nullptr;
	rcu_read_lock();
	for (list_head *pos = rcu_dereference(ts_ops.next); pos != &ts_ops;
	     pos = rcu_dereference(pos->next)) {
		ts_algo *o = ts_entry(pos);
		if (!strcmp(name, o->name)) {
			if (try_module_get(o->owner))
				found = o;
			break;
		}
	}
	rcu_read_unlock();
	return found;
}

unsigned int get_linear_data(unsigned int consumed, const u8 **dst, ts_config *,
			     ts_state *state)
{
	auto *st = (ts_linear_state *)state->cb;
	if (consumed < st->len) {
		*dst = st->data + consumed;
		return st->len - consumed;
	}
	return 0;
}
}

extern "C" {
int textsearch_register(ts_algo *ops)
{
	if (!ops->name || !ops->find || !ops->init || !ops->get_pattern || !ops->get_pattern_len)
		return -EINVAL;

	int err = 0;
	spin_lock(&ts_mod_lock);
	for (list_head *pos = ts_ops.next; pos != &ts_ops; pos = pos->next) {
		if (!strcmp(ops->name, ts_entry(pos)->name)) {
			err = -EEXIST;
			goto out;
		}
	}
	ts_list_add_tail_rcu(&ops->list, &ts_ops);
out:
	spin_unlock(&ts_mod_lock);
	return err;
}

int textsearch_unregister(ts_algo *ops)
{
	int err = -ENOENT;
	spin_lock(&ts_mod_lock);
	for (list_head *pos = ts_ops.next; pos != &ts_ops; pos = pos->next) {
		if (ts_entry(pos) == ops) {
			ts_list_del_rcu(&ops->list);
			err = 0;
			break;
		}
	}
	spin_unlock(&ts_mod_lock);
	return err;
}

ts_config *textsearch_prepare(const char *algo, const void *pattern, unsigned int len, gfp_t gfp,
			      int flags)
{
	if (len == 0)
		return ERR_PTR(-EINVAL);

	ts_algo *ops = lookup_ts_algo(algo);
	if (!ops && (flags & TS_AUTOLOAD)) {
		request_module("ts_%s", algo);
		ops = lookup_ts_algo(algo);
	}
	if (!ops)
		return ERR_PTR(-ENOENT);

	ts_config *conf = ops->init(pattern, len, gfp, flags);
	if (IS_ERR(conf)) {
		module_put(ops->owner);
		return conf;
	}
	conf->ops = ops;
	return conf;
}

unsigned int textsearch_find_continuous(ts_config *conf, ts_state *state, const void *data,
					unsigned int len)
{
	auto *st = (ts_linear_state *)state->cb;
	conf->get_next_block = get_linear_data;
	st->data = (const u8 *)data;
	st->len = len;
	return textsearch_find(conf, state);
}

void textsearch_destroy(ts_config *conf)
{
	if (conf->ops) {
		if (conf->ops->destroy)
			conf->ops->destroy(conf);
		module_put(conf->ops->owner);
	}
	kfree(conf);
}
}
