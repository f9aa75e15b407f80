// System-call auditing: a context per audited task collects what a call touches; at exit the
// rules decide whether the call is written as one event of records with a shared stamp.
#include "auditsc_internal.h"

#include <asm/thread_info.h>
#include <quorv/bitops.h>
#include <quorv/cred.h>
#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs_inode.h>
#include <quorv/fs_struct.h>
#include <quorv/mm.h>
#include <quorv/mm_types.h>
#include <quorv/path.h>
#include <quorv/namei.h>
#include <quorv/printk.h>
#include <quorv/rculist.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/timekeeping.h>
#include <quorv/tty.h>

// A task's context is made by audit_alloc, filled between audit_syscall_entry and
// audit_syscall_exit, and released by audit_free. Entry stores the call number and arguments and
// runs the entry rules; exit stores the result, runs the exit and inode rules, and logs the call
// if current_state ended as AUDIT_RECORD_CONTEXT. Rules compete through ctx->prio: a match counts
// only if its priority is higher than the one already held. A call entered while another is in
// progress gets its own context, linked through previous and unwound at exit.
static const u64 AUDIT_PRIO_MAX = ~0ULL;

audit_context *current_audit_context(void) { return current->audit_context; }

// A dummy context comes from entering a call with no rules loaded. A nonzero result does not mean
// that a call is in progress, as in_syscall is not looked at.
int audit_collecting(void)
{
	audit_context *ctx = current->audit_context;
	return ctx && !ctx->dummy;
}

u32 audit_get_loginuid(const task_struct *tsk) { return tsk->loginuid; }
u32 audit_get_sessionid(const task_struct *tsk) { return tsk->sessionid; }

static inline int open_arg(int flags, int mask)
{
	// Indexed by the low two bits of the open flags. Flags 1 (write only) give AUDIT_PERM_WRITE,
	// so a mask of AUDIT_PERM_READ yields 0; flags 2 give both bits and match either mask.
	static const int acc[] = {AUDIT_PERM_READ, AUDIT_PERM_WRITE, AUDIT_PERM_READ | AUDIT_PERM_WRITE,
				  AUDIT_PERM_READ | AUDIT_PERM_WRITE};
	return mask & acc[flags & 3];
}

// The result picks a case in audit_match_perm: 0 means a lookup in the registered classes, while 2
// to 5 are judged from the arguments or the mask.
static int audit_classify_syscall(int, unsigned syscall)
{
	switch (syscall) {
	case 5:
		return 2;
	case 295:
		return 3;
	case 102:
		return 4;
	case 11:
		return 5;
	default:
		return 0;
	}
}

static int audit_match_perm(audit_context *ctx, int mask)
{
	if (!ctx)
		return 0;
	unsigned n = (unsigned)ctx->major;
	switch (audit_classify_syscall(ctx->arch, n)) {
	// One permission is enough: with read and write both in the mask, a call found only in the
	// read class still matches.
	case 0:
		if ((mask & AUDIT_PERM_WRITE) && audit_match_class(AUDIT_CLASS_WRITE, n))
			return 1;
		if ((mask & AUDIT_PERM_READ) && audit_match_class(AUDIT_CLASS_READ, n))
			return 1;
		if ((mask & AUDIT_PERM_ATTR) && audit_match_class(AUDIT_CLASS_CHATTR, n))
			return 1;
		return 0;
	case 2:
		return open_arg((int)ctx->argv[1], mask);
	case 3:
		return open_arg((int)ctx->argv[2], mask);
	case 4:
		return (mask & AUDIT_PERM_WRITE) && ctx->argv[0] == 2;
	case 5:
		return mask & AUDIT_PERM_EXEC;
	default:
		return 0;
	}
}

// The value packs a file type (the bits in 0xF000) and an index into ctx->names: 0x8001 asks
// whether names[1] is a regular file. An index at or past name_count gives no match, which also
// keeps the array read in bounds.
static int audit_match_filetype(audit_context *ctx, u32 which)
{
	unsigned index = which & ~0xF000U;
	unsigned mode = which & 0xF000U;
	if (!ctx || index >= (unsigned)ctx->name_count)
		return 0;
	const audit_names *n = &ctx->names[index];
	if (n->ino == (unsigned long)-1)
		return 0;
	return (n->mode & 0xF000U) == mode;
}

static bool audit_tree_refs_match(audit_context *ctx, audit_tree *tree)
{
	if (!tree)
		return false;
	for (audit_tree_refs *p = ctx->first_trees; p; p = p->next) {
		// tree_count is the number of free slots in the current block, so with 28 left only c[0]
		// to c[2] are in use. Earlier blocks are full.
		int n = p == ctx->trees ? 31 - ctx->tree_count : 31;
		for (int i = 0; i < n; i++)
			if (p->c[i] && audit_tree_match(p->c[i], tree))
				return true;
		// Blocks after the current one hold nothing of this call; audit_put_tree_refs can leave
		// such blocks behind when it rewinds.
		if (p == ctx->trees)
			break;
	}
	return false;
}

// The first field that fails ends the test with 0 and leaves *state unset, so callers may read it
// only after a 1. A match with a context also raises ctx->prio and can replace the key, so the
// test changes what it is given.
int audit_filter_rules(task_struct *tsk, audit_krule *rule, audit_context *ctx, const void *namep,
		       enum audit_state *state)
{
	const audit_names *name = (const audit_names *)namep;
	const cred *c = rcu_dereference(tsk->cred);
	for (u32 i = 0; i < rule->field_count; i++) {
		audit_field *f = &rule->fields[i];
		int result = 0;
		switch (f->type) {
		case AUDIT_PID:
			result = audit_comparator((u32)tsk->pid, f->op, f->val);
			break;
		case AUDIT_PPID:
			if (ctx) {
				// Looked up once per call and cached; 0 means not looked up yet, and entry resets
				// it.
				if (!ctx->ppid)
					ctx->ppid = tsk->real_parent->tgid;
				result = audit_comparator((u32)ctx->ppid, f->op, f->val);
			}
			break;
		case AUDIT_UID:
			result = audit_comparator(c->uid, f->op, f->val);
			break;
		case AUDIT_EUID:
			result = audit_comparator(c->euid, f->op, f->val);
			break;
		case AUDIT_SUID:
			result = audit_comparator(c->suid, f->op, f->val);
			break;
		case AUDIT_FSUID:
			result = audit_comparator(c->fsuid, f->op, f->val);
			break;
		case AUDIT_GID:
			result = audit_comparator(c->gid, f->op, f->val);
			break;
		case AUDIT_EGID:
			result = audit_comparator(c->egid, f->op, f->val);
			break;
		case AUDIT_SGID:
			result = audit_comparator(c->sgid, f->op, f->val);
			break;
		case AUDIT_FSGID:
			result = audit_comparator(c->fsgid, f->op, f->val);
			break;
		case AUDIT_PERS:
			result = audit_comparator(tsk->personality, f->op, f->val);
			break;
		case AUDIT_ARCH:
			if (ctx)
				result = audit_comparator((u32)ctx->arch, f->op, f->val);
			break;
		case AUDIT_EXIT:
			// Compared as an unsigned 32-bit value: a return of -13 becomes 4294967283.
			if (ctx && ctx->return_valid)
				result = audit_comparator((u32)ctx->return_code, f->op, f->val);
			break;
		case AUDIT_SUCCESS:
			// return_valid is 1 for success and 2 for failure, so the rule's true or false value
			// is mapped to those first.
			if (ctx && ctx->return_valid)
				result = audit_comparator((u32)ctx->return_valid, f->op, f->val ? 1 : 2);
			break;
		case AUDIT_DEVMAJOR:
		case AUDIT_DEVMINOR: {
			// The major number starts at bit 20: 0x800001 gives major 8 and minor 1.
			auto part = [&](u32 dev) { return f->type == AUDIT_DEVMAJOR ? dev >> 20 : dev & 0xFFFFF; };
			if (name) {
				result = audit_comparator(part(name->dev), f->op, f->val) ||
					 audit_comparator(part(name->rdev), f->op, f->val);
			} else if (ctx) {
				for (int j = 0; j < ctx->name_count && !result; j++)
					result = audit_comparator(part(ctx->names[j].dev), f->op, f->val) ||
						 audit_comparator(part(ctx->names[j].rdev), f->op, f->val);
			}
			break;
		}
		case AUDIT_INODE:
			if (name) {
				result = name->ino == f->val;
			} else if (ctx) {
				for (int j = 0; j < ctx->name_count && !result; j++)
					result = audit_comparator((u32)ctx->names[j].ino, f->op, f->val);
			}
			break;
		case AUDIT_WATCH:
			// A watch whose inode is -1 has nothing to compare with, so it cannot match.
			if (name && rule->watch && audit_watch_inode(rule->watch) != (unsigned long)-1)
				result = name->dev == audit_watch_dev(rule->watch) &&
					 name->ino == audit_watch_inode(rule->watch);
			break;
		case AUDIT_DIR:
			if (ctx)
				result = audit_tree_refs_match(ctx, rule->tree);
			break;
		case AUDIT_LOGINUID:
			if (ctx)
				result = audit_comparator(tsk->loginuid, f->op, f->val);
			break;
		case AUDIT_ARG0 ... AUDIT_ARG3:
			if (ctx)
				result = audit_comparator((u32)ctx->argv[f->type - AUDIT_ARG0], f->op, f->val);
			break;
		case AUDIT_FILTERKEY:
			result = 1;
			break;
		case AUDIT_PERM:
			result = audit_match_perm(ctx, (int)f->val);
			break;
		case AUDIT_FILETYPE:
			result = audit_match_filetype(ctx, f->val);
			break;
		default:
			// Record types and security labels never match here.
			break;
		}
		if (!result)
			return 0;
	}
	if (ctx) {
		// Equal priority loses too, so the earlier match stays in force. A context at
		// AUDIT_PRIO_MAX refuses every rule, which keeps a task marked for recording from being
		// switched off by a filter.
		if (rule->prio <= ctx->prio)
			return 0;
		if (rule->filterkey) {
			kfree(ctx->filterkey);
			// The filters here call this under rcu_read_lock, where an allocation must not sleep.
			ctx->filterkey = kstrdup(rule->filterkey, GFP_ATOMIC);
		}
		ctx->prio = rule->prio;
	}
	*state = rule->action == AUDIT_NEVER ? AUDIT_DISABLED : AUDIT_RECORD_CONTEXT;
	return 1;
}

static bool audit_is_daemon(task_struct *tsk) { return audit_pid && tsk->tgid == audit_pid; }

// Runs before the task has a context, hence the null arguments, so fields that need one cannot
// match. The first match decides; with none, data is collected and later rules choose. On a
// recording match *key receives a copy that the caller owns.
static enum audit_state audit_filter_task(task_struct *tsk, char **key)
{
	enum audit_state state;
	rcu_read_lock();
	audit_entry *e;
	list_for_each_entry_rcu(e, &audit_filter_list[AUDIT_FILTER_TASK], list) {
		if (audit_filter_rules(tsk, &e->rule, nullptr, nullptr, &state)) {
			if (state == AUDIT_RECORD_CONTEXT && e->rule.filterkey)
				*key = kstrdup(e->rule.filterkey, GFP_ATOMIC);
			rcu_read_unlock();
			return state;
		}
	}
	rcu_read_unlock();
	return AUDIT_BUILD_CONTEXT;
}

// The first match in list order wins. Without one, current_state is left alone, so at exit a state
// set earlier by the entry rules or auditsc_get_stamp survives.
static enum audit_state audit_filter_syscall(task_struct *tsk, audit_context *ctx, list_head *list)
{
	if (audit_is_daemon(tsk))
		return AUDIT_DISABLED;
	rcu_read_lock();
	if (!list_empty(list)) {
		unsigned n = (unsigned)ctx->major;
		// Rules carry one bit per call number: call 102 is bit 6 of word 3. The condition below
		// checks the range before it reads mask[word], so a number past the table matches no rule.
		u32 word = n / 32, bit = 1U << (n % 32);
		audit_entry *e;
		enum audit_state state;
		list_for_each_entry_rcu(e, list, list) {
			if (n < AUDIT_BITMASK_SIZE * 32 && (e->rule.mask[word] & bit) &&
			    audit_filter_rules(tsk, &e->rule, ctx, nullptr, &state)) {
				rcu_read_unlock();
				ctx->current_state = state;
				return state;
			}
		}
	}
	rcu_read_unlock();
	return AUDIT_BUILD_CONTEXT;
}

// Runs after the exit list, so a rule here must beat the priority that list left behind. The first
// match ends the search over the remaining names as well.
void audit_filter_inodes(task_struct *tsk, audit_context *ctx)
{
	if (audit_is_daemon(tsk))
		return;
	rcu_read_lock();
	for (int i = 0; i < ctx->name_count; i++) {
		audit_names *n = &ctx->names[i];
		if (n->ino == (unsigned long)-1)
			continue;
		list_head *list = &audit_inode_hash[audit_hash_ino((u32)n->ino)];
		if (list_empty(list))
			continue;
		unsigned m = (unsigned)ctx->major;
		u32 word = m / 32, bit = 1U << (m % 32);
		audit_entry *e;
		enum audit_state state;
		list_for_each_entry_rcu(e, list, list) {
			if (m < AUDIT_BITMASK_SIZE * 32 && (e->rule.mask[word] & bit) &&
			    audit_filter_rules(tsk, &e->rule, ctx, n, &state)) {
				rcu_read_unlock();
				ctx->current_state = state;
				return;
			}
		}
	}
	rcu_read_unlock();
}

// Trees parked on this list are handed to audit_kill_trees at exit, so outside a call there is no
// list to offer.
list_head *audit_killed_trees(void)
{
	audit_context *ctx = current->audit_context;
	if (!ctx || !ctx->in_syscall)
		return nullptr;
	return &ctx->killed_trees;
}

static void audit_free_names(audit_context *ctx)
{
	for (int i = 0; i < ctx->name_count; i++) {
		// An entry that borrows another entry's pointer has name_put clear; releasing both would
		// free the name twice.
		if (ctx->names[i].name && ctx->names[i].name_put)
			__putname(ctx->names[i].name);
	}
	// The dentry doubles as the sign that a reference is held. Clearing pwd below prevents a
	// second path_put and lets the next call take its own directory.
	if (ctx->pwd.dentry)
		path_put(&ctx->pwd);
	ctx->pwd = {};
	ctx->name_count = 0;
}

static void audit_free_aux(audit_context *ctx)
{
	while (audit_aux_data *aux = ctx->aux) {
		ctx->aux = aux->next;
		kfree(aux);
	}
	while (audit_aux_data *aux = ctx->aux_pids) {
		ctx->aux_pids = aux->next;
		kfree(aux);
	}
}

static void audit_free_tree_refs(audit_context *ctx)
{
	// The references must be dropped while the blocks holding their pointers still exist.
	audit_put_tree_refs(ctx);
	audit_tree_refs *q;
	for (audit_tree_refs *p = ctx->first_trees; p; p = q) {
		q = p->next;
		kfree(p);
	}
	ctx->first_trees = ctx->trees = nullptr;
	ctx->tree_count = 0;
}

// Pointers are overwritten, not released, so owned data must be freed beforehand. The list head is
// set up after the memset because an empty list points to itself, and fds[0] is -1 because 0 is a
// valid descriptor.
static void audit_zero_context(audit_context *ctx, enum audit_state state)
{
	memset(ctx, 0, sizeof(*ctx));
	ctx->state = state;
	ctx->prio = state == AUDIT_RECORD_CONTEXT ? AUDIT_PRIO_MAX : 0;
	INIT_LIST_HEAD(&ctx->killed_trees);
	ctx->fds[0] = -1;
}

static audit_context *audit_alloc_context(enum audit_state state)
{
	auto *ctx = (audit_context *)kmalloc(sizeof(audit_context), GFP_KERNEL);
	if (!ctx)
		return nullptr;
	audit_zero_context(ctx, state);
	return ctx;
}

// No context is still success when auditing was never enabled or a task rule said never; only a
// failed allocation returns an error.
int audit_alloc(task_struct *tsk)
{
	if (!audit_ever_enabled)
		return 0;
	char *key = nullptr;
	enum audit_state state = audit_filter_task(tsk, &key);
	if (state == AUDIT_DISABLED)
		return 0;
	audit_context *ctx = audit_alloc_context(state);
	if (!ctx) {
		kfree(key);
		audit_log_lost("out of memory in audit_alloc");
		return -ENOMEM;
	}
	ctx->filterkey = key;
	tsk->audit_context = ctx;
	set_bit(THR_SYSCALL_AUDIT, &task_thread_info(tsk)->flags);
	return 0;
}

// Walks back through previous, so a task ending inside nested calls frees the whole chain. A lone
// context is freed without a message.
static void audit_free_context(audit_context *ctx)
{
	int count = 0;
	audit_context *previous;
	do {
		previous = ctx->previous;
		if (previous || (count && count < 10)) {
			++count;
			printk(KERN_ERR "audit(:%d): major=%d name_count=%d: freeing multiple contexts (%d)\n",
			       ctx->serial, ctx->major, ctx->name_count, count);
		}
		audit_free_names(ctx);
		audit_free_tree_refs(ctx);
		audit_free_aux(ctx);
		kfree(ctx->filterkey);
		kfree(ctx->sockaddr);
		kfree(ctx);
		ctx = previous;
	} while (ctx);
	if (count >= 10)
		printk(KERN_ERR "audit: freed %d contexts\n", count);
}

// Takes the context for exit processing: the result stored and the exit filters run.
static audit_context *audit_get_context(task_struct *tsk, int return_valid, long return_code)
{
	audit_context *ctx = tsk->audit_context;
	if (!ctx)
		return nullptr;
	ctx->return_valid = return_valid;
	// Restarted calls report the interruption that made them restart.
	if (return_code == -512 || return_code == -513 || return_code == -514 || return_code == -516)
		return_code = -EINTR;
	ctx->return_code = return_code;
	if (ctx->in_syscall && !ctx->dummy) {
		audit_filter_syscall(tsk, ctx, &audit_filter_list[AUDIT_FILTER_EXIT]);
		audit_filter_inodes(tsk, ctx);
	}
	// While detached, hooks that look at the task find nothing to collect into. audit_syscall_exit
	// attaches a context again; audit_free leaves the field null.
	tsk->audit_context = nullptr;
	return ctx;
}

// A task may end inside a call that never reaches audit_syscall_exit. That call is filtered and
// logged here with return_valid 0, so rules on exit code or success do not match it.
void audit_free(task_struct *tsk)
{
	audit_context *ctx = audit_get_context(tsk, 0, 0);
	if (!ctx)
		return;
	if (ctx->in_syscall && ctx->current_state == AUDIT_RECORD_CONTEXT)
		audit_log_exit(ctx, tsk);
	if (!list_empty(&ctx->killed_trees))
		audit_kill_trees(&ctx->killed_trees);
	audit_free_context(ctx);
}

void audit_syscall_entry(int arch, int major, unsigned long a1, unsigned long a2, unsigned long a3,
			 unsigned long a4)
{
	task_struct *tsk = current;
	audit_context *ctx = tsk->audit_context;
	if (!ctx)
		return;
	// The flag is still set if the earlier call has not reached its exit. The new context inherits
	// the task's state, and exit brings the old one back.
	if (ctx->in_syscall) {
		audit_context *newctx = audit_alloc_context(ctx->state);
		if (newctx) {
			newctx->previous = ctx;
			ctx = newctx;
			tsk->audit_context = newctx;
		} else {
			// The outer call's collected data is lost.
			audit_free_names(ctx);
			audit_free_tree_refs(ctx);
			audit_free_aux(ctx);
			kfree(ctx->filterkey);
			kfree(ctx->sockaddr);
			audit_zero_context(ctx, ctx->state);
		}
	}
	if (!audit_enabled)
		return;
	ctx->arch = arch;
	ctx->major = major;
	ctx->argv[0] = a1;
	ctx->argv[1] = a2;
	ctx->argv[2] = a3;
	ctx->argv[3] = a4;
	enum audit_state state = ctx->state;
	ctx->dummy = !audit_n_rules;
	if (!ctx->dummy && state == AUDIT_BUILD_CONTEXT) {
		ctx->prio = 0;
		state = audit_filter_syscall(tsk, ctx, &audit_filter_list[AUDIT_FILTER_ENTRY]);
	}
	// in_syscall is still 0, so names are not collected and exit logs nothing.
	if (state == AUDIT_DISABLED)
		return;
	// 0 means no serial drawn yet; auditsc_get_stamp takes one on first demand.
	ctx->serial = 0;
	ctx->ctime = current_kernel_time();
	ctx->in_syscall = 1;
	ctx->current_state = state;
	ctx->ppid = 0;
}

void audit_syscall_exit(int valid, long return_code)
{
	task_struct *tsk = current;
	audit_context *ctx = audit_get_context(tsk, valid, return_code);
	if (!ctx)
		return;
	if (ctx->in_syscall && ctx->current_state == AUDIT_RECORD_CONTEXT)
		audit_log_exit(ctx, tsk);
	ctx->in_syscall = 0;
	ctx->prio = ctx->state == AUDIT_RECORD_CONTEXT ? AUDIT_PRIO_MAX : 0;
	if (!list_empty(&ctx->killed_trees))
		audit_kill_trees(&ctx->killed_trees);
	if (ctx->previous) {
		audit_context *prev = ctx->previous;
		// audit_free_context follows previous, so without this cut it would free the outer call's
		// context too.
		ctx->previous = nullptr;
		audit_free_context(ctx);
		tsk->audit_context = prev;
		return;
	}
	audit_free_names(ctx);
	audit_free_tree_refs(ctx);
	audit_free_aux(ctx);
	ctx->target_pid = 0;
	ctx->sockaddr_len = 0;
	ctx->type = 0;
	ctx->fds[0] = -1;
	// A task marked for recording keeps the key its task rule gave, for later calls. Otherwise the
	// key belongs to a rule matched in this call and must not leak into the next.
	if (ctx->state != AUDIT_RECORD_CONTEXT) {
		kfree(ctx->filterkey);
		ctx->filterkey = nullptr;
	}
	tsk->audit_context = ctx;
}

// The child leaves the fork without passing through audit_syscall_entry, so the parent's call data
// is copied to let the child's return be logged too. Only a call already marked for recording is
// passed on.
void audit_finish_fork(task_struct *child)
{
	audit_context *ctx = current->audit_context;
	audit_context *p = child->audit_context;
	if (!p || !ctx)
		return;
	if (!ctx->in_syscall || ctx->current_state != AUDIT_RECORD_CONTEXT)
		return;
	p->arch = ctx->arch;
	p->major = ctx->major;
	memcpy(p->argv, ctx->argv, sizeof(ctx->argv));
	p->ctime = ctx->ctime;
	p->dummy = ctx->dummy;
	p->in_syscall = ctx->in_syscall;
	p->filterkey = ctx->filterkey ? kstrdup(ctx->filterkey, GFP_KERNEL) : nullptr;
	p->ppid = current->pid;
	p->prio = ctx->prio;
	p->current_state = ctx->current_state;
}

// Records written during the call share its time and serial, which ties them to the final event.
// Outside a call it returns 0 and leaves both outputs unset.
int auditsc_get_stamp(audit_context *ctx, timespec *t, unsigned int *serial)
{
	if (!ctx->in_syscall)
		return 0;
	if (!ctx->serial)
		ctx->serial = audit_serial();
	t->tv_sec = ctx->ctime.tv_sec;
	t->tv_nsec = ctx->ctime.tv_nsec;
	*serial = ctx->serial;
	// A record now carries this stamp, so an undecided call must be logged as well. Priority 1
	// still lets a higher exit rule override that.
	if (!ctx->prio) {
		ctx->prio = 1;
		ctx->current_state = AUDIT_RECORD_CONTEXT;
	}
	return 1;
}

static atomic_t session_id = ATOMIC_INIT(0);

int audit_set_loginuid(task_struct *task, u32 loginuid)
{
	u32 sessionid = (u32)__atomic_add_fetch(&session_id.counter, 1, __ATOMIC_SEQ_CST);
	audit_context *ctx = task->audit_context;
	if (ctx && ctx->in_syscall) {
		// Written before the fields change, since it shows old and new values. Failing to get a
		// buffer does not stop the change.
		audit_buffer *ab = audit_log_start(nullptr, GFP_KERNEL, AUDIT_LOGIN);
		if (ab) {
			audit_log_format(ab, "login pid=%d uid=%u old auid=%u new auid=%u old ses=%u new ses=%u",
					 task->pid, task->real_cred->uid, task->loginuid, loginuid, task->sessionid,
					 sessionid);
			audit_log_end(ab);
		}
	}
	task->sessionid = sessionid;
	task->loginuid = loginuid;
	return 0;
}

void audit_core_dumps(long signr)
{
	if (!audit_enabled)
		return;
	if (signr == SIGQUIT)
		return;
	audit_buffer *ab = audit_log_start(nullptr, GFP_KERNEL, AUDIT_ANOM_ABEND);
	if (!ab)
		return;
	const cred *c = current->cred;
	audit_log_format(ab, "auid=%u uid=%u gid=%u ses=%u", current->loginuid, c->uid, c->gid,
			 current->sessionid);
	audit_log_format(ab, " pid=%d comm=", current->pid);
	audit_log_untrustedstring(ab, current->comm);
	audit_log_format(ab, " sig=%ld", signr);
	audit_log_end(ab);
}

// Chunk references of a call, in blocks of 31: false when no block could be had.
static bool put_tree_ref(audit_context *ctx, audit_chunk *chunk)
{
	// Slots fill upward: with 30 free the chunk goes to c[1] and 29 remain.
	if (ctx->trees && ctx->tree_count) {
		ctx->trees->c[AUDIT_TREE_REFS - ctx->tree_count--] = chunk;
		return true;
	}
	audit_tree_refs *p = ctx->trees ? ctx->trees->next : nullptr;
	if (!p) {
		p = (audit_tree_refs *)kzalloc(sizeof(*p), GFP_KERNEL);
		if (!p)
			return false;
		if (ctx->trees)
			ctx->trees->next = p;
		else
			ctx->first_trees = p;
	}
	ctx->trees = p;
	p->c[0] = chunk;
	ctx->tree_count = AUDIT_TREE_REFS - 1;
	return true;
}

// Drops the references in the used slots and rewinds to the first block. The blocks stay
// allocated, and put_tree_ref takes a leftover one before allocating.
void audit_put_tree_refs(audit_context *ctx)
{
	for (audit_tree_refs *p = ctx->first_trees; p; p = p->next) {
		int n = p == ctx->trees ? AUDIT_TREE_REFS - ctx->tree_count : AUDIT_TREE_REFS;
		for (int i = 0; i < n; i++) {
			audit_put_chunk(p->c[i]);
			p->c[i] = nullptr;
		}
		if (p == ctx->trees)
			break;
	}
	ctx->trees = ctx->first_trees;
	ctx->tree_count = ctx->first_trees ? AUDIT_TREE_REFS : 0;
}

// The chunk was not stored, so its reference is dropped here. Directory rules could now miss this
// call, so an undecided one is switched to recording.
static void audit_tree_ref_lost(audit_context *ctx, audit_chunk *chunk)
{
	printk(KERN_WARNING "out of memory, audit has lost a tree reference\n");
	audit_put_chunk(chunk);
	if (!ctx->prio) {
		ctx->prio = 1;
		ctx->current_state = AUDIT_RECORD_CONTEXT;
	}
}

void audit_collect_child_tree_ref(audit_context *ctx, const inode *in)
{
	audit_chunk *chunk = audit_tree_lookup(in);
	if (chunk && !put_tree_ref(ctx, chunk))
		audit_tree_ref_lost(ctx, chunk);
}

// Collecting the ancestors too lets a rule on a directory match objects far below it.
void audit_collect_tree_refs(audit_context *ctx, const dentry *d)
{
	// Each ancestor up to the root; the walk reads parents under the dentry lock's protection
	// of the rename sequence the dcache keeps.
	for (const dentry *p = d; p; p = p->d_parent) {
		if (p->d_inode) {
			audit_chunk *chunk = audit_tree_lookup(p->d_inode);
			if (chunk && !put_tree_ref(ctx, chunk)) {
				audit_tree_ref_lost(ctx, chunk);
				return;
			}
		}
		// The root is its own parent; without this test the loop would not end.
		if (p->d_parent == p)
			break;
	}
}

void audit_classes_init(void)
{
	// No length is passed with these tables, so the closing ~0U marks the end and must stay last.
	// Call 131 is in both the write and read tables, so a rule for either permission matches it.
	static const unsigned write_class[] = {38, 39, 40, 8, 9, 10, 83, 14, 296, 297, 301, 302, 303, 304,
					       51, 87, 131, 92, 193, ~0U};
	static const unsigned dir_class[] = {38, 39, 40, 8, 9, 10, 83, 14, 296, 297, 301, 302, 303, 304, ~0U};
	static const unsigned read_class[] = {85, 131, 232, 233, 234, 229, 230, 231, ~0U};
	static const unsigned chattr_class[] = {15, 94, 182, 95, 16, 226, 227, 228, 235, 236, 237, 298, 306,
						212, 207, 198, ~0U};
	static const unsigned signal_class[] = {37, 270, 238, ~0U};
	static bool done;
	if (done)
		return;
	done = true;
	audit_register_class(AUDIT_CLASS_WRITE, write_class);
	audit_register_class(AUDIT_CLASS_READ, read_class);
	audit_register_class(AUDIT_CLASS_DIR_WRITE, dir_class);
	audit_register_class(AUDIT_CLASS_CHATTR, chattr_class);
	audit_register_class(AUDIT_CLASS_SIGNAL, signal_class);
}
