// Audit rules: the two wire formats turned into rules, the six filter lists, additions,
// deletions and listings with their configuration records.
#include "audit_internal.h"
#include "audit_watch.h"

#include <quorv/errno.h>
#include <quorv/kthread.h>
#include <quorv/netlink.h>
#include <quorv/printk.h>
#include <quorv/rculist.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>
#include <quorv/string.h>

// Turns rule requests into entries, stores and lists them, and runs the user and message type
// filters. Both request formats share audit_to_entry_common and then go through a field loop of
// their own; audit_receive_filter passes the entry to the add or delete path, or queues a listing
// for a kernel thread. A stored rule sits on two lists: a matching list read under RCU, either
// audit_filter_list or a bucket of audit_inode_hash, and audit_rules_list for listings.
// audit_filter_mutex covers changes to both and to the counters, and removed entries are freed
// through call_rcu.
list_head audit_filter_list[AUDIT_NR_FILTERS] = {
	LIST_HEAD_INIT(audit_filter_list[0]), LIST_HEAD_INIT(audit_filter_list[1]),
	LIST_HEAD_INIT(audit_filter_list[2]), LIST_HEAD_INIT(audit_filter_list[3]),
	LIST_HEAD_INIT(audit_filter_list[4]), LIST_HEAD_INIT(audit_filter_list[5]),
};
// Linked through rule.list, whereas the matching lists use the entry's own list. Rules hashed by
// inode are here too, so a listing needs no walk over the buckets.
static list_head audit_rules_list[AUDIT_NR_FILTERS] = {
	LIST_HEAD_INIT(audit_rules_list[0]), LIST_HEAD_INIT(audit_rules_list[1]),
	LIST_HEAD_INIT(audit_rules_list[2]), LIST_HEAD_INIT(audit_rules_list[3]),
	LIST_HEAD_INIT(audit_rules_list[4]), LIST_HEAD_INIT(audit_rules_list[5]),
};
DEFINE_MUTEX(audit_filter_mutex);
// Counts the rules outside the user and type lists; audit_signals counts those among them that
// audit_match_signal accepts.
int audit_n_rules;
int audit_signals;

// Both counters are stepped before use: the first prepended exit rule gets 0x7FFFFFFFFFFFFFFF, the
// first appended one 0x7FFFFFFFFFFFFFFE. Later prepended rules rank ever higher and later appended
// ones ever lower, so the two ranges move apart.
static u64 prio_high = ~0ULL / 2 - 1;
static u64 prio_low = ~0ULL / 2;

// Wire codes by operator index.
static const u32 audit_ops[] = {
	AUDIT_EQUAL, AUDIT_NOT_EQUAL, AUDIT_BIT_MASK, AUDIT_BIT_TEST,
	AUDIT_LESS_THAN, AUDIT_GREATER_THAN, AUDIT_LESS_THAN_OR_EQUAL, AUDIT_GREATER_THAN_OR_EQUAL,
};
static_assert(sizeof(audit_ops) / sizeof(audit_ops[0]) == Audit_bad);

// An unknown code runs the loop to its end and gives Audit_bad, which callers must refuse before
// op is used as an index into audit_ops.
static u32 audit_to_op(u32 op)
{
	u32 n;
	for (n = Audit_equal; n < Audit_bad && audit_ops[n] != op; n++)
		;
	return n;
}

static bool audit_is_lsm_field(u32 type)
{
	return (type >= AUDIT_SUBJ_USER && type <= AUDIT_SUBJ_CLR) ||
	       (type >= AUDIT_OBJ_USER && type <= AUDIT_OBJ_LEV_HIGH);
}

// For a rule that is on no list and has no RCU readers left. It puts the rule's watch reference
// but leaves the tree alone, so callers have to drop a tree reference themselves.
void audit_free_rule(audit_entry *e)
{
	audit_krule *r = &e->rule;
	if (r->watch)
		audit_put_watch(r->watch);
	if (r->fields)
		for (u32 i = 0; i < r->field_count; i++)
			kfree(r->fields[i].lsm_str);
	kfree(r->fields);
	kfree(r->filterkey);
	kfree(e);
}

void audit_free_rule_rcu(rcu_head *head)
{
	audit_free_rule(container_of(head, audit_entry, rcu));
}

static audit_entry *audit_init_entry(u32 field_count)
{
	auto *entry = (audit_entry *)kzalloc(sizeof(audit_entry), GFP_KERNEL);
	if (!entry)
		return nullptr;
	// A rule without fields still gets one slot, so fields points at real memory.
	auto *fields = (audit_field *)kzalloc(sizeof(audit_field) * (field_count ? field_count : 1), GFP_KERNEL);
	if (!fields) {
		kfree(entry);
		return nullptr;
	}
	entry->rule.fields = fields;
	INIT_LIST_HEAD(&entry->rule.rlist);
	INIT_LIST_HEAD(&entry->rule.list);
	return entry;
}

// Cuts len bytes off the front of the buffer and returns a terminated copy that the caller owns.
// With 14 bytes left, lengths 10 and 4 succeed and a further call gives -EINVAL. On an error
// neither *bufp nor *remain has moved.
char *audit_unpack_string(void **bufp, size_t *remain, size_t len)
{
	if (!*bufp || len == 0 || len > *remain)
		return (char *)ERR_PTR(-EINVAL);
	if (len > 4096)
		return (char *)ERR_PTR(-ENAMETOOLONG);
	auto *str = (char *)kmalloc(len + 1, GFP_KERNEL);
	if (!str)
		return (char *)ERR_PTR(-ENOMEM);
	memcpy(str, *bufp, len);
	str[len] = 0;
	*bufp = (char *)*bufp + len;
	*remain -= len;
	return str;
}

// System-call classes for rule masks; filled once at start-up.
static u32 *classes[AUDIT_SYSCALL_CLASSES];

// list ends with ~0U. Numbers that reach the top AUDIT_SYSCALL_CLASSES bits are refused, because a
// rule mask uses those bits to ask for whole classes. A slot is filled once; registering the same
// class again gives -EINVAL.
int audit_register_class(int cls, const unsigned *list)
{
	auto *p = (u32 *)kzalloc(AUDIT_BITMASK_SIZE * sizeof(u32), GFP_KERNEL);
	if (!p)
		return -ENOMEM;
	while (*list != ~0U) {
		unsigned n = *list++;
		if (n >= AUDIT_BITMASK_SIZE * 32 - AUDIT_SYSCALL_CLASSES) {
			kfree(p);
			return -EINVAL;
		}
		// Number 37 sets bit 5 of word 1.
		p[n / 32] |= 1U << (n % 32);
	}
	if (cls < 0 || cls >= AUDIT_SYSCALL_CLASSES || classes[cls]) {
		kfree(p);
		return -EINVAL;
	}
	classes[cls] = p;
	return 0;
}

// A number out of range or a class that was not registered counts as no match.
int audit_match_class(int cls, unsigned syscall)
{
	if (syscall >= AUDIT_BITMASK_SIZE * 32)
		return 0;
	if (cls < 0 || cls >= AUDIT_SYSCALL_CLASSES || !classes[cls])
		return 0;
	return (classes[cls][syscall / 32] >> (syscall % 32)) & 1;
}

static bool audit_match_class_bits(int cls, const u32 *mask)
{
	if (!classes[cls])
		return false;
	for (int i = 0; i < AUDIT_BITMASK_SIZE; i++)
		if (mask[i] & classes[cls][i])
			return true;
	return false;
}

// audit_add_rule and audit_rule_uncount both go by this answer, so audit_signals stays right only
// if it is the same at both times. Without an arch field, a hit in either signal class is enough.
static bool audit_match_signal(const audit_entry *entry)
{
	const audit_field *arch = entry->rule.arch_f;
	if (!arch)
		return audit_match_class_bits(AUDIT_CLASS_SIGNAL, entry->rule.mask) ||
		       audit_match_class_bits(AUDIT_CLASS_SIGNAL_32, entry->rule.mask);
	// Every architecture value classifies as the native one.
	return audit_match_class_bits(AUDIT_CLASS_SIGNAL, entry->rule.mask);
}

// The part both formats share; the entry, or an error.
static audit_entry *audit_to_entry_common(u32 flags, u32 action, u32 field_count, const u32 *mask)
{
	u32 listnr = flags & ~AUDIT_FILTER_PREPEND;
	switch (listnr) {
	case AUDIT_FILTER_USER:
	case AUDIT_FILTER_TYPE:
	case AUDIT_FILTER_TASK:
	case AUDIT_FILTER_ENTRY:
	case AUDIT_FILTER_EXIT:
		break;
	default:
		return (audit_entry *)ERR_PTR(-EINVAL);
	}
	if (action == AUDIT_POSSIBLE) {
		printk(KERN_ERR "AUDIT_POSSIBLE is deprecated\n");
		return (audit_entry *)ERR_PTR(-EINVAL);
	}
	if (action != AUDIT_NEVER && action != AUDIT_ALWAYS)
		return (audit_entry *)ERR_PTR(-EINVAL);
	// Checked before the count sizes the allocation and bounds the parsers' loops over the
	// request.
	if (field_count > AUDIT_MAX_FIELDS)
		return (audit_entry *)ERR_PTR(-EINVAL);
	audit_entry *entry = audit_init_entry(field_count);
	if (!entry)
		return (audit_entry *)ERR_PTR(-ENOMEM);
	entry->rule.flags = flags & AUDIT_FILTER_PREPEND;
	entry->rule.listnr = listnr;
	entry->rule.action = action;
	entry->rule.field_count = field_count;
	for (int i = 0; i < AUDIT_BITMASK_SIZE; i++)
		entry->rule.mask[i] = mask[i];
	// The top bits of the mask ask for classes: class 0 is the very last bit, class 1 the one
	// before it. A request bit is cleared even if its class is not registered; otherwise the
	// class's numbers are merged in. Those numbers stay below the request bits, so merging cannot
	// ask for another class.
	for (int c = 0; c < AUDIT_SYSCALL_CLASSES; c++) {
		int bit = AUDIT_BITMASK_SIZE * 32 - c - 1;
		u32 *p = &entry->rule.mask[bit / 32];
		if (!(*p & (1U << (bit % 32))))
			continue;
		*p &= ~(1U << (bit % 32));
		if (!classes[c])
			continue;
		for (int j = 0; j < AUDIT_BITMASK_SIZE; j++)
			entry->rule.mask[j] |= classes[c][j];
	}
	return entry;
}

// The checks of a field shared by both formats; 0 or -EINVAL.
static int audit_check_common_field(audit_krule *r, audit_field *f)
{
	switch (f->type) {
	case AUDIT_ARCH:
		if (f->op != Audit_not_equal && f->op != Audit_equal)
			return -EINVAL;
		// Points into the rule's own fields array, which is why audit_dupe_rule has to recompute
		// it for a copy.
		r->arch_f = f;
		return 0;
	case AUDIT_INODE:
		// Only an exit rule can be tied to an inode, and only once: a second inode field, or one
		// after a watch or tree, is refused.
		if (r->listnr != AUDIT_FILTER_EXIT || r->inode_f || r->watch || r->tree ||
		    (f->op != Audit_equal && f->op != Audit_not_equal))
			return -EINVAL;
		r->inode_f = f;
		return 0;
	case AUDIT_PERM:
		// Only the low four bits may be set: 15 passes, 16 fails.
		return (f->val & ~15U) ? -EINVAL : 0;
	case AUDIT_FILETYPE:
		return ((f->val & ~0xF000U) > 0xF000U) ? -EINVAL : 0;
	default:
		return -EINVAL;
	}
}

// Here one word carries both the operator and the field type. No operator bits mean equal, and
// AUDIT_NEGATE alone means not equal. The format has no room for strings, so string fields end in
// the default case and are refused.
audit_entry *audit_rule_to_entry(const audit_rule *rule)
{
	audit_entry *entry = audit_to_entry_common(rule->flags, rule->action, rule->field_count, rule->mask);
	if (IS_ERR(entry))
		return entry;
	int err = -EINVAL;
	for (u32 i = 0; i < rule->field_count; i++) {
		audit_field *f = &entry->rule.fields[i];
		u32 n = rule->fields[i] & (AUDIT_NEGATE | AUDIT_OPERATORS);
		if (n == AUDIT_NEGATE)
			f->op = Audit_not_equal;
		else if (!n)
			f->op = Audit_equal;
		else if ((f->op = audit_to_op(n)) == Audit_bad)
			goto exit_free;
		entry->rule.vers_ops = (n & AUDIT_OPERATORS) ? 2 : 1;
		f->type = rule->fields[i] & ~(AUDIT_NEGATE | AUDIT_OPERATORS);
		f->val = rule->values[i];
		switch (f->type) {
		case AUDIT_PID:
		case AUDIT_UID ... AUDIT_FSGID:
		case AUDIT_LOGINUID:
		case AUDIT_PERS:
		case AUDIT_MSGTYPE:
		case AUDIT_PPID:
		case AUDIT_DEVMAJOR:
		case AUDIT_DEVMINOR:
		case AUDIT_EXIT:
		case AUDIT_SUCCESS:
			if (f->op == Audit_bitmask || f->op == Audit_bittest)
				goto exit_free;
			break;
		case AUDIT_ARG0 ... AUDIT_ARG3:
			break;
		default:
			if (audit_check_common_field(&entry->rule, f))
				goto exit_free;
			break;
		}
	}
	// A set inode_f lets the rule be hashed by one inode number. A condition such as "inode is not
	// 5" fits no single bucket, so the rule goes on the plain list and keeps the condition in
	// fields.
	if (entry->rule.inode_f && entry->rule.inode_f->op == Audit_not_equal)
		entry->rule.inode_f = nullptr;
	return entry;
exit_free:
	audit_free_rule(entry);
	return (audit_entry *)ERR_PTR(err);
}

// The strings follow the structure back to back in field order, without terminators, and a string
// field's value is its length: a watch on /etc/hosts and the key web have values 10 and 3 and use
// 13 bytes. datasz must be at least sizeof(audit_rule_data), since the rest is an unsigned
// difference.
audit_entry *audit_data_to_entry(const audit_rule_data *data, size_t datasz)
{
	audit_entry *entry = audit_to_entry_common(data->flags, data->action, data->field_count, data->mask);
	if (IS_ERR(entry))
		return entry;
	void *bufp = (void *)data->buf;
	size_t remain = datasz - sizeof(audit_rule_data);
	audit_krule *r = &entry->rule;
	r->vers_ops = 2;
	int err = -EINVAL;
	for (u32 i = 0; i < data->field_count; i++) {
		audit_field *f = &r->fields[i];
		// A watch or tree field that succeeded has left err at 0. Without the reset, a bad field
		// after it would return ERR_PTR(0), a null pointer that IS_ERR does not catch.
		err = -EINVAL;
		f->op = audit_to_op(data->fieldflags[i]);
		if (f->op == Audit_bad)
			goto exit_free;
		f->type = data->fields[i];
		f->val = data->values[i];
		switch (f->type) {
		case AUDIT_PID:
		case AUDIT_UID ... AUDIT_FSGID:
		case AUDIT_LOGINUID:
		case AUDIT_PERS:
		case AUDIT_MSGTYPE:
		case AUDIT_PPID:
		case AUDIT_DEVMAJOR:
		case AUDIT_DEVMINOR:
		case AUDIT_EXIT:
		case AUDIT_SUCCESS:
		case AUDIT_ARG0 ... AUDIT_ARG3:
			break;
		case AUDIT_ARCH:
			// Any operator here; only the fixed format is kept to equal and not equal.
			r->arch_f = f;
			break;
		case AUDIT_SUBJ_USER ... AUDIT_SUBJ_CLR:
		case AUDIT_OBJ_USER ... AUDIT_OBJ_LEV_HIGH: {
			char *str = audit_unpack_string(&bufp, &remain, f->val);
			if (IS_ERR(str))
				goto exit_free;
			// buflen adds up the string lengths; audit_krule_to_data sizes its buffer by it.
			r->buflen += f->val;
			f->lsm_str = str;
			break;
		}
		case AUDIT_WATCH: {
			char *str = audit_unpack_string(&bufp, &remain, f->val);
			if (IS_ERR(str))
				goto exit_free;
			r->buflen += f->val;
			err = audit_to_watch(r, str, f->val, f->op);
			if (err) {
				// The watch takes over str only on success.
				kfree(str);
				goto exit_free;
			}
			break;
		}
		case AUDIT_DIR: {
			char *str = audit_unpack_string(&bufp, &remain, f->val);
			if (IS_ERR(str))
				goto exit_free;
			r->buflen += f->val;
			err = audit_make_tree(r, str, f->op);
			// Freed whether or not the tree was made, unlike a watch path, which lives on in the
			// watch.
			kfree(str);
			if (err)
				goto exit_free;
			break;
		}
		case AUDIT_FILTERKEY: {
			// The rule has one slot for a key, so a second key is refused instead of replacing the
			// first and losing its string.
			if (r->filterkey || f->val > AUDIT_MAX_KEY_LEN)
				goto exit_free;
			char *str = audit_unpack_string(&bufp, &remain, f->val);
			if (IS_ERR(str))
				goto exit_free;
			r->buflen += f->val;
			r->filterkey = str;
			break;
		}
		default:
			if (audit_check_common_field(r, f))
				goto exit_free;
			break;
		}
	}
	if (r->inode_f && r->inode_f->op == Audit_not_equal)
		r->inode_f = nullptr;
	return entry;
exit_free:
	if (r->tree)
		audit_put_tree(r->tree);
	r->tree = nullptr;
	// The watch's temporary reference; the rule's own goes with the rule.
	if (r->watch)
		audit_put_watch(r->watch);
	audit_free_rule(entry);
	return (audit_entry *)ERR_PTR(err);
}

// Fields are compared by position, so the same conditions in another order make a different rule.
// String fields are compared by content. Masks are already expanded, so a class bit equals the
// same numbers spelled out.
int audit_rule_equal(const audit_krule *a, const audit_krule *b)
{
	if (a->flags != b->flags || a->listnr != b->listnr || a->action != b->action ||
	    a->field_count != b->field_count)
		return 0;
	for (u32 i = 0; i < a->field_count; i++) {
		const audit_field *fa = &a->fields[i], *fb = &b->fields[i];
		if (fa->type != fb->type || fa->op != fb->op)
			return 0;
		switch (fa->type) {
		case AUDIT_SUBJ_USER ... AUDIT_SUBJ_CLR:
		case AUDIT_OBJ_USER ... AUDIT_OBJ_LEV_HIGH:
			if (strcmp(fa->lsm_str, fb->lsm_str))
				return 0;
			break;
		case AUDIT_WATCH:
			if (strcmp(audit_watch_path(a->watch), audit_watch_path(b->watch)))
				return 0;
			break;
		case AUDIT_DIR:
			if (strcmp(audit_tree_path(a->tree), audit_tree_path(b->tree)))
				return 0;
			break;
		case AUDIT_FILTERKEY:
			if (strcmp(a->filterkey, b->filterkey))
				return 0;
			break;
		default:
			if (fa->val != fb->val)
				return 0;
		}
	}
	for (int i = 0; i < AUDIT_BITMASK_SIZE; i++)
		if (a->mask[i] != b->mask[i])
			return 0;
	return 1;
}

// Where a rule lives and its equal there, under audit_filter_mutex.
static audit_entry *audit_find_rule(audit_entry *entry, list_head **p)
{
	if (entry->rule.inode_f) {
		*p = &audit_inode_hash[audit_hash_ino(entry->rule.inode_f->val)];
	} else if (entry->rule.watch) {
		// The file at the path may have changed since the stored rule was added, and the request's
		// own watch has not been looked up, so the bucket is unknown and all are searched. If
		// there is no equal rule, *p is null until audit_add_watch supplies the bucket.
		for (auto &bucket : audit_inode_hash) {
			list_head *pos;
			list_for_each(pos, &bucket) {
				auto *e = list_entry(pos, audit_entry, list);
				if (audit_rule_equal(&e->rule, &entry->rule))
					return e;
			}
		}
		*p = nullptr;
		return nullptr;
	} else {
		*p = &audit_filter_list[entry->rule.listnr];
	}
	list_head *pos;
	list_for_each(pos, *p) {
		auto *e = list_entry(pos, audit_entry, list);
		if (audit_rule_equal(&e->rule, &entry->rule))
			return e;
	}
	return nullptr;
}

static void audit_log_rule_change(u32 loginuid, u32 sessionid, const char *action, audit_krule *rule, int res)
{
	if (!audit_enabled)
		return;
	audit_buffer *ab = audit_log_start(nullptr, GFP_KERNEL, AUDIT_CONFIG_CHANGE);
	if (!ab)
		return;
	audit_log_format(ab, "auid=%u ses=%u", loginuid, sessionid);
	audit_log_format(ab, " op=");
	audit_log_string(ab, action);
	audit_log_key(ab, rule->filterkey);
	audit_log_format(ab, " list=%d res=%d", rule->listnr, res);
	audit_log_end(ab);
}

// On success the entry belongs to the lists; on failure the caller still owns it, with both of its
// watch references.
static int audit_add_rule(audit_entry *entry)
{
	audit_krule *rule = &entry->rule;
	audit_tree *tree = rule->tree;
	list_head *list;
	mutex_lock(&audit_filter_mutex);
	audit_entry *e = audit_find_rule(entry, &list);
	// The request's tree reference is put here and when the watch fails. Once audit_add_tree_rule
	// has been called, this function puts none.
	if (e) {
		mutex_unlock(&audit_filter_mutex);
		if (tree)
			audit_put_tree(tree);
		return -EEXIST;
	}
	if (rule->watch) {
		// Drops the mutex while it looks the path up.
		int err = audit_add_watch(rule, &list);
		if (err) {
			mutex_unlock(&audit_filter_mutex);
			if (tree)
				audit_put_tree(tree);
			return err;
		}
	}
	if (tree) {
		int err = audit_add_tree_rule(rule);
		if (err) {
			mutex_unlock(&audit_filter_mutex);
			return err;
		}
	}
	// Exit rules get a rank of their own; rules on the other lists all share the highest value.
	if (rule->listnr == AUDIT_FILTER_EXIT)
		rule->prio = (rule->flags & AUDIT_FILTER_PREPEND) ? ++prio_high : --prio_low;
	else
		rule->prio = ~0ULL;
	// Adding after list->prev, the last node, appends to the matching list. The flag only asks for
	// a position, so it is cleared once used and does not show up in listings.
	if (rule->flags & AUDIT_FILTER_PREPEND) {
		list_add(&rule->list, &audit_rules_list[rule->listnr]);
		list_add_rcu(&entry->list, list);
		rule->flags &= ~AUDIT_FILTER_PREPEND;
	} else {
		list_add_tail(&rule->list, &audit_rules_list[rule->listnr]);
		list_add_rcu(&entry->list, list->prev);
	}
	if (rule->listnr != AUDIT_FILTER_USER && rule->listnr != AUDIT_FILTER_TYPE) {
		audit_n_rules++;
		if (audit_match_signal(entry))
			audit_signals++;
	}
	mutex_unlock(&audit_filter_mutex);
	return 0;
}

// Mirrors the counting at the end of audit_add_rule and likewise needs audit_filter_mutex.
void audit_rule_uncount(audit_entry *e)
{
	if (e->rule.listnr == AUDIT_FILTER_USER || e->rule.listnr == AUDIT_FILTER_TYPE)
		return;
	audit_n_rules--;
	if (audit_match_signal(e))
		audit_signals--;
}

// entry is only a pattern: its stored equal e is unlinked and freed, while entry stays with the
// caller.
static int audit_del_rule(audit_entry *entry)
{
	audit_krule *rule = &entry->rule;
	audit_tree *tree = rule->tree;
	list_head *list;
	// Collects parents left without watches. They are unregistered after the mutex is dropped,
	// because inotify events take it in audit_handle_ievent.
	LIST_HEAD(inotify_list);
	int ret = 0;
	mutex_lock(&audit_filter_mutex);
	audit_entry *e = audit_find_rule(entry, &list);
	if (!e) {
		mutex_unlock(&audit_filter_mutex);
		ret = -ENOENT;
		goto out;
	}
	if (e->rule.watch)
		audit_remove_watch_rule(&e->rule, &inotify_list);
	if (e->rule.tree)
		audit_remove_tree_rule(&e->rule);
	list_del_rcu(&e->list);
	list_del(&e->rule.list);
	call_rcu(&e->rcu, audit_free_rule_rcu);
	// e has already been handed to RCU; entry is equal to it and so gives the same counts.
	audit_rule_uncount(entry);
	mutex_unlock(&audit_filter_mutex);
	if (!list_empty(&inotify_list))
		audit_inotify_unregister(&inotify_list);
out:
	// Drops the request's tree reference, whether or not a rule was found.
	if (tree)
		audit_put_tree(tree);
	return ret;
}

// The fixed-format image of a rule.
static audit_rule *audit_krule_to_rule(const audit_krule *krule)
{
	auto *rule = (audit_rule *)kzalloc(sizeof(audit_rule), GFP_KERNEL);
	if (!rule)
		return nullptr;
	// Joins again what audit_to_entry_common split into flags and list number.
	rule->flags = krule->flags | krule->listnr;
	rule->action = krule->action;
	rule->field_count = krule->field_count;
	for (u32 i = 0; i < rule->field_count; i++) {
		rule->values[i] = krule->fields[i].val;
		rule->fields[i] = krule->fields[i].type;
		// Version 1 writes not equal as AUDIT_NEGATE and equal as no bits at all; otherwise the
		// operator's code from audit_ops is added.
		if (krule->vers_ops == 1) {
			if (krule->fields[i].op == Audit_not_equal)
				rule->fields[i] |= AUDIT_NEGATE;
		} else {
			rule->fields[i] |= audit_ops[krule->fields[i].op];
		}
	}
	for (int i = 0; i < AUDIT_BITMASK_SIZE; i++)
		rule->mask[i] = krule->mask[i];
	return rule;
}

static char *audit_pack_string(char **bufp, const char *str)
{
	size_t len = strlen(str);
	memcpy(*bufp, str, len);
	*bufp += len;
	return *bufp;
}

// The variable-format image of a rule; its size in *size.
static audit_rule_data *audit_krule_to_data(const audit_krule *krule, size_t *size)
{
	*size = sizeof(audit_rule_data) + krule->buflen;
	// Room for the string lengths given in the request. A 5-byte key whose third byte is zero
	// packs as only 2 bytes, so *size is set again at the end from what was really packed.
	auto *data = (audit_rule_data *)kzalloc(*size, GFP_KERNEL);
	if (!data)
		return nullptr;
	char *bufp = data->buf;
	data->flags = krule->flags | krule->listnr;
	data->action = krule->action;
	data->field_count = krule->field_count;
	for (u32 i = 0; i < data->field_count; i++) {
		const audit_field *f = &krule->fields[i];
		data->fields[i] = f->type;
		data->fieldflags[i] = audit_ops[f->op];
		const char *str = nullptr;
		switch (f->type) {
		case AUDIT_SUBJ_USER ... AUDIT_SUBJ_CLR:
		case AUDIT_OBJ_USER ... AUDIT_OBJ_LEV_HIGH:
			str = f->lsm_str;
			break;
		case AUDIT_WATCH:
			str = audit_watch_path(krule->watch);
			break;
		case AUDIT_DIR:
			str = audit_tree_path(krule->tree);
			break;
		case AUDIT_FILTERKEY:
			str = krule->filterkey;
			break;
		default:
			data->values[i] = f->val;
			continue;
		}
		char *start = bufp;
		audit_pack_string(&bufp, str);
		// A string field's value is its length, the form audit_data_to_entry reads; no terminator
		// is copied.
		data->values[i] = (u32)(bufp - start);
		data->buflen += data->values[i];
	}
	for (int i = 0; i < AUDIT_BITMASK_SIZE; i++)
		data->mask[i] = krule->mask[i];
	*size = sizeof(audit_rule_data) + data->buflen;
	return data;
}

struct audit_netlink_list {
	int pid;
	sk_buff_head q;
};

static int audit_send_list(void *arg)
{
	auto *dest = (audit_netlink_list *)arg;
	// Taking and releasing the mutex waits for its current holder to finish before the first reply
	// goes out.
	mutex_lock(&audit_cmd_mutex);
	mutex_unlock(&audit_cmd_mutex);
	sk_buff *skb;
	while ((skb = skb_dequeue(&dest->q)))
		audit_send_unicast(skb, (u32)dest->pid);
	kfree(dest);
	return 0;
}

// Needs audit_filter_mutex, as the rules are read while their images are made. The finished
// replies no longer depend on the rules, so they can be sent without it.
static void audit_list_rules(int pid, int seq, int type, sk_buff_head *q)
{
	for (int i = 0; i < AUDIT_NR_FILTERS; i++) {
		list_head *pos;
		list_for_each(pos, &audit_rules_list[i]) {
			auto *r = list_entry(pos, audit_krule, list);
			sk_buff *skb;
			if (type == AUDIT_LIST) {
				audit_rule *rule = audit_krule_to_rule(r);
				if (!rule)
					break;
				skb = audit_make_reply(pid, seq, type, 0, 1, rule, sizeof(*rule));
				kfree(rule);
			} else {
				size_t size;
				audit_rule_data *data = audit_krule_to_data(r, &size);
				// Ends this filter's list only; the lists after it and the closing reply are still
				// queued.
				if (!data)
					break;
				skb = audit_make_reply(pid, seq, type, 0, 1, data, (int)size);
				kfree(data);
			}
			if (skb)
				skb_queue_tail(q, skb);
		}
	}
	// Closes the sequence with an empty reply, even when there were no rules.
	sk_buff *skb = audit_make_reply(pid, seq, type, 1, 1, nullptr, 0);
	if (skb)
		skb_queue_tail(q, skb);
}

int audit_receive_filter(int type, int pid, int seq, void *data, size_t datasz, u32 loginuid, u32 sessionid,
			 u32)
{
	audit_entry *entry;
	int err;
	switch (type) {
	case AUDIT_LIST:
	case AUDIT_LIST_RULES: {
		auto *dest = (audit_netlink_list *)kmalloc(sizeof(audit_netlink_list), GFP_KERNEL);
		if (!dest)
			return -ENOMEM;
		dest->pid = pid;
		skb_queue_head_init(&dest->q);
		mutex_lock(&audit_filter_mutex);
		audit_list_rules(pid, seq, type, &dest->q);
		mutex_unlock(&audit_filter_mutex);
		// The queue is complete before the thread starts. A started thread owns dest and frees it,
		// so it is released here only if the start failed.
		task_struct *tsk = kthread_run(audit_send_list, dest, "audit_send_list");
		if (IS_ERR(tsk)) {
			skb_queue_purge(&dest->q);
			kfree(dest);
			return (int)PTR_ERR(tsk);
		}
		return 0;
	}
	case AUDIT_ADD:
	case AUDIT_ADD_RULE:
		entry = type == AUDIT_ADD ? audit_rule_to_entry((const audit_rule *)data)
					  : audit_data_to_entry((const audit_rule_data *)data, datasz);
		if (IS_ERR(entry))
			return (int)PTR_ERR(entry);
		err = audit_add_rule(entry);
		audit_log_rule_change(loginuid, sessionid, "add rule", &entry->rule, !err);
		if (err) {
			// The temporary reference first; the rule's own goes with the rule.
			if (entry->rule.watch)
				audit_put_watch(entry->rule.watch);
			audit_free_rule(entry);
		}
		return err;
	case AUDIT_DEL:
	case AUDIT_DEL_RULE:
		entry = type == AUDIT_DEL ? audit_rule_to_entry((const audit_rule *)data)
					  : audit_data_to_entry((const audit_rule_data *)data, datasz);
		if (IS_ERR(entry))
			return (int)PTR_ERR(entry);
		err = audit_del_rule(entry);
		audit_log_rule_change(loginuid, sessionid, "remove rule", &entry->rule, !err);
		// entry was just a pattern, so both watch references go whatever the result: one here, the
		// other in audit_free_rule.
		if (entry->rule.watch)
			audit_put_watch(entry->rule.watch);
		audit_free_rule(entry);
		return err;
	default:
		return -EINVAL;
	}
}

// Compares unsigned values, so -1 counts as 4294967295 and is greater than 0. Bitmask asks for any
// common bit, bittest for all bits of right: 6 against 3 shares bit 2, so bitmask holds and
// bittest does not. A match is any nonzero result, not just 1.
int audit_comparator(u32 left, u32 op, u32 right)
{
	switch (op) {
	case Audit_equal:
		return left == right;
	case Audit_not_equal:
		return left != right;
	case Audit_lt:
		return left < right;
	case Audit_le:
		return left <= right;
	case Audit_gt:
		return left > right;
	case Audit_ge:
		return left >= right;
	case Audit_bitmask:
		return (int)(left & right);
	case Audit_bittest:
		return (left & right) == right;
	default:
		BUG();
		return 0;
	}
}

// Returns 0 when dname is the last component of path. For "passwd" and "/etc/passwd", p starts at
// index 10 and moves back to 5, the byte before it is a slash, and *dirlen becomes 5. In
// "/etc/xpasswd" the byte before the name is x, so there is no match.
int audit_compare_dname_path(const char *dname, const char *path, int *dirlen)
{
	if (!dname || !path)
		return 1;
	int dlen = (int)strlen(dname);
	int plen = (int)strlen(path);
	if (plen < dlen)
		return 1;
	const char *p = path + plen - 1;
	// Trailing slashes are skipped, so "/etc/cron/" still ends in "cron".
	while (*p == '/' && p > path)
		p--;
	p = p - dlen + 1;
	if (p < path)
		return 1;
	if (p != path && *(p - 1) != '/')
		return 1;
	// Written before the names are compared, so it means something only when the result is 0.
	if (dirlen)
		*dirlen = (int)(p - path);
	return strncmp(p, dname, (size_t)dlen);
}

// The first rule whose fields all hold decides: 0 for AUDIT_NEVER, otherwise 1. A rule without
// fields matches every sender, and 1 is also the answer when no rule matches.
int audit_filter_user(const netlink_skb_parms *cb)
{
	int ret = 1;
	rcu_read_lock();
	audit_entry *e;
	list_for_each_entry_rcu(e, &audit_filter_list[AUDIT_FILTER_USER], list) {
		int result = 1;
		for (u32 i = 0; i < e->rule.field_count && result; i++) {
			const audit_field *f = &e->rule.fields[i];
			switch (f->type) {
			case AUDIT_PID:
				result = audit_comparator(cb->creds.pid, f->op, f->val);
				break;
			case AUDIT_UID:
				result = audit_comparator(cb->creds.uid, f->op, f->val);
				break;
			case AUDIT_GID:
				result = audit_comparator(cb->creds.gid, f->op, f->val);
				break;
			case AUDIT_LOGINUID:
				result = audit_comparator(cb->loginuid, f->op, f->val);
				break;
			default:
				// A field this filter cannot check makes the rule fail, so it does not match on
				// its other fields alone.
				result = 0;
			}
		}
		if (result) {
			ret = e->rule.action != AUDIT_NEVER;
			break;
		}
	}
	rcu_read_unlock();
	return ret;
}

// A rule matches when all its AUDIT_MSGTYPE fields hold. Its other fields and its action are not
// looked at, and a rule without such a field never matches.
int audit_filter_type(int type)
{
	int result = 0;
	rcu_read_lock();
	if (list_empty(&audit_filter_list[AUDIT_FILTER_TYPE]))
		goto unlock;
	audit_entry *e;
	list_for_each_entry_rcu(e, &audit_filter_list[AUDIT_FILTER_TYPE], list) {
		for (u32 i = 0; i < e->rule.field_count; i++) {
			const audit_field *f = &e->rule.fields[i];
			if (f->type == AUDIT_MSGTYPE) {
				result = audit_comparator((u32)type, f->op, f->val);
				if (!result)
					break;
			}
		}
		if (result)
			goto unlock;
	}
unlock:
	rcu_read_unlock();
	return result;
}

// Makes an unlinked copy of a rule for another watch, or for none if watch is null. The caller
// links the copy and retires the old rule.
audit_entry *audit_dupe_rule(audit_krule *old, audit_watch *watch)
{
	audit_entry *entry = audit_init_entry(old->field_count);
	if (!entry)
		return (audit_entry *)ERR_PTR(-ENOMEM);
	audit_krule *n = &entry->rule;
	n->vers_ops = old->vers_ops;
	n->flags = old->flags;
	n->listnr = old->listnr;
	n->action = old->action;
	for (int i = 0; i < AUDIT_BITMASK_SIZE; i++)
		n->mask[i] = old->mask[i];
	// Keeping the rank lets the copy stand in for the old rule without changing its precedence.
	n->prio = old->prio;
	n->buflen = old->buflen;
	n->field_count = old->field_count;
	// Copied without taking a reference, in line with audit_free_rule, which puts none.
	n->tree = old->tree;
	memcpy(n->fields, old->fields, sizeof(audit_field) * old->field_count);
	// The copy's own fields, not the old rule's.
	if (old->inode_f)
		n->inode_f = &n->fields[old->inode_f - old->fields];
	if (old->arch_f)
		n->arch_f = &n->fields[old->arch_f - old->fields];
	for (u32 i = 0; i < n->field_count; i++) {
		audit_field *f = &n->fields[i];
		f->lsm_str = nullptr;
		if (audit_is_lsm_field(f->type)) {
			f->lsm_str = kstrdup(old->fields[i].lsm_str, GFP_KERNEL);
			if (!f->lsm_str)
				goto fail;
		} else if (f->type == AUDIT_FILTERKEY) {
			n->filterkey = kstrdup(old->filterkey, GFP_KERNEL);
			if (!n->filterkey)
				goto fail;
		}
	}
	if (watch) {
		// The copy's own reference, put again by audit_free_rule.
		audit_get_watch(watch);
		n->watch = watch;
	}
	return entry;
fail:
	audit_free_rule(entry);
	return (audit_entry *)ERR_PTR(-ENOMEM);
}
