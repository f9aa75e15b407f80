// /proc/keys and /proc/key-users: the keys and the owner records of the reader's user name
// space, each listing under its tree's spin lock from start to stop.
#include "internal.h"

#include <quorv/bitops.h>
#include <quorv/cred.h>
#include <quorv/fs.h>
#include <quorv/init.h>
#include <quorv/panic.h>
#include <quorv/proc_fs.h>
#include <quorv/sched.h>
#include <quorv/seq_file.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>

namespace {

// Two seq_file listings walk red-black trees of keys and of owner records, passing over entries
// from other user name spaces. In each, start takes the tree's spin lock and finds the entry for
// the saved position, next and show work under that lock, and stop releases it, so nothing in
// between may sleep. The key listing uses the serial number as its position, while the owner
// listing counts entries.
user_namespace *reader_ns(void) { return key_cred_user_ns(current->cred); }

// The first key at or after n in the reader's name space.
rb_node *key_in_ns(rb_node *n, user_namespace *ns)
{
	while (n && rb_entry(n, key, serial_node)->user->user_ns != ns)
		n = rb_next(n);
	return n;
}

void *proc_keys_start(seq_file *, loff_t *pos)
{
	// Taken before any return, because seq_file calls stop even when start yields null, and stop
	// unlocks.
	spin_lock(&key_serial_lock);
	if (*pos > 0x7fffffffLL)
		return nullptr;
	key_serial_t want = (key_serial_t)*pos;
	rb_node *found = nullptr;
	// Finds the lowest serial not below want. With serials 10, 20, 30 and want 15, node 20 is
	// remembered, the left turn meets 10, which is too small, and 20 remains. A key removed
	// between two reads therefore does not disturb the position.
	for (rb_node *n = key_serial_tree.rb_node; n;) {
		key *k = rb_entry(n, key, serial_node);
		if (k->serial >= want) {
			found = n;
			n = n->rb_left;
		} else {
			n = n->rb_right;
		}
	}
	// The key found may belong to another name space; the position is then moved to the serial
	// really shown.
	found = key_in_ns(found, reader_ns());
	if (found)
		*pos = rb_entry(found, key, serial_node)->serial;
	return found;
}

void *proc_keys_next(seq_file *, void *v, loff_t *pos)
{
	rb_node *n = key_in_ns(rb_next((rb_node *)v), reader_ns());
	// At the end the position goes one past 0x7fffffff, the highest that start accepts, so the
	// next read stops instead of showing the last key again.
	if (n)
		*pos = rb_entry(n, key, serial_node)->serial;
	else
		*pos = 0x80000000LL;
	return n;
}

void proc_keys_stop(seq_file *, void *) { spin_unlock(&key_serial_lock); }

void print_expiry(seq_file *m, const key *k, long now)
{
	if (k->expiry == 0) {
		seq_printf(m, "%4s ", "perm");
		return;
	}
	if (now >= k->expiry) {
		seq_printf(m, "%4s ", "expd");
		return;
	}
	// Whole units, rounded down: 59 gives "59s", 90 gives "1m", 7200 gives "2h" and 604800 gives
	// "1w". The buffer holds up to six digits, the unit and the terminator.
	unsigned long t = (unsigned long)(k->expiry - now);
	char buf[8];
	if (t < 60)
		snprintf(buf, sizeof(buf), "%lus", t);
	else if (t < 60 * 60)
		snprintf(buf, sizeof(buf), "%lum", t / 60);
	else if (t < 60 * 60 * 24)
		snprintf(buf, sizeof(buf), "%luh", t / (60 * 60));
	else if (t < 60 * 60 * 24 * 7)
		snprintf(buf, sizeof(buf), "%lud", t / (60 * 60 * 24));
	else
		snprintf(buf, sizeof(buf), "%luw", t / (60 * 60 * 24 * 7));
	seq_printf(m, "%4s ", buf);
}

char flag(const key *k, int bit, char c) { return test_bit(bit, &k->flags) ? c : '-'; }

int proc_keys_show(seq_file *m, void *v)
{
	const key *k = rb_entry((rb_node *)v, key, serial_node);
	// Shown only to a reader who may view it without possessing it.
	if (key_task_permission(make_key_ref(k, 0), current->cred, KEY_VIEW) < 0)
		return 0;
	// Each flag has a fixed column with its letter or a dash, so an instantiated key that counts
	// against the quota and has no other flag shows "I--Q--".
	seq_printf(m, "%08x %c%c%c%c%c%c %5d ", (unsigned)k->serial, flag(k, KEY_FLAG_INSTANTIATED, 'I'),
		   flag(k, KEY_FLAG_REVOKED, 'R'), flag(k, KEY_FLAG_DEAD, 'D'),
		   flag(k, KEY_FLAG_IN_QUOTA, 'Q'), flag(k, KEY_FLAG_USER_CONSTRUCT, 'U'),
		   flag(k, KEY_FLAG_NEGATIVE, 'N'), key_usage(k));
	print_expiry(m, k, key_now());
	// The type name is cut or padded to nine characters to keep the columns aligned; describe then
	// adds the type's own text.
	seq_printf(m, "%08x %5d %5d %-9.9s ", k->perm, (int)k->uid, (int)k->gid, k->type->name);
	if (k->type->describe)
		k->type->describe(k, m);
	seq_puts(m, "\n");
	return 0;
}

const seq_operations proc_keys_ops = {
	.start = proc_keys_start,
	.stop = proc_keys_stop,
	.next = proc_keys_next,
	.show = proc_keys_show,
};

rb_node *user_in_ns(rb_node *n, user_namespace *ns)
{
	while (n && rb_entry(n, key_user, node)->user_ns != ns)
		n = rb_next(n);
	return n;
}

// The position is an index among the records of the reader's name space, so each read walks from
// the first record again: position 2 skips two matching records.
void *proc_key_users_start(seq_file *, loff_t *pos)
{
	spin_lock(&key_user_lock);
	user_namespace *ns = reader_ns();
	rb_node *n = user_in_ns(rb_first(&key_user_tree), ns);
	for (loff_t skip = *pos; n && skip > 0; skip--)
		n = user_in_ns(rb_next(n), ns);
	return n;
}

void *proc_key_users_next(seq_file *, void *v, loff_t *pos)
{
	(*pos)++;
	return user_in_ns(rb_next((rb_node *)v), reader_ns());
}

void proc_key_users_stop(seq_file *, void *) { spin_unlock(&key_user_lock); }

int proc_key_users_show(seq_file *m, void *v)
{
	key_user *user = rb_entry((rb_node *)v, key_user, node);
	// In the last two pairs the amount charged to the user stands before that user's limit, for
	// keys and then for bytes.
	seq_printf(m, "%5u: %5d %d/%d %d/%d %d/%d\n", user->uid,
		   __atomic_load_n(&user->usage.counter, __ATOMIC_SEQ_CST),
		   __atomic_load_n(&user->nkeys.counter, __ATOMIC_SEQ_CST),
		   __atomic_load_n(&user->nikeys.counter, __ATOMIC_SEQ_CST), user->qnkeys,
		   (int)key_quota_keys(user->uid), user->qnbytes, (int)key_quota_bytes(user->uid));
	return 0;
}

const seq_operations proc_key_users_ops = {
	.start = proc_key_users_start,
	.stop = proc_key_users_stop,
	.next = proc_key_users_next,
	.show = proc_key_users_show,
};

int proc_keys_open(inode *, file *filp) { return seq_open(filp, &proc_keys_ops); }
int proc_key_users_open(inode *, file *filp) { return seq_open(filp, &proc_key_users_ops); }

const file_operations proc_keys_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = proc_keys_open,
	.release = seq_release,
};

const file_operations proc_key_users_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = proc_key_users_open,
	.release = seq_release,
};

}  // namespace

// Mode 0444 lets anyone open both files. What a reader sees is narrowed later, by name space and,
// for keys, by the KEY_VIEW check in proc_keys_show.
extern "C" int __init key_proc_init(void)
{
	// Failure to create an entry stops the system, so there is no error for a caller to handle.
	if (!proc_create("keys", 0444, &proc_root, &proc_keys_fops))
		panic("Cannot create /proc/keys\n");
	if (!proc_create("key-users", 0444, &proc_root, &proc_key_users_fops))
		panic("Cannot create /proc/key-users\n");
	return 0;
}

__initcall(key_proc_init);
