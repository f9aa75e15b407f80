// What the audit files share among themselves: rules, filter lists, the call context.
#pragma once

#include <quorv/audit.h>
#include <quorv/err.h>
#include <quorv/list.h>
#include <quorv/mutex.h>
#include <quorv/rcupdate.h>
#include <quorv/time.h>
#include <quorv/types.h>

// Filter lists.
#define AUDIT_FILTER_USER 0
#define AUDIT_FILTER_TASK 1
#define AUDIT_FILTER_ENTRY 2
#define AUDIT_FILTER_WATCH 3
#define AUDIT_FILTER_EXIT 4
#define AUDIT_FILTER_TYPE 5
// Sizes audit_filter_list, so a valid list number runs from 0 to 5.
#define AUDIT_NR_FILTERS 6
// No list number uses this bit, so it can travel in the same word as one: 0x10 | 4 is 0x14. It has
// to be masked off before the word indexes audit_filter_list.
#define AUDIT_FILTER_PREPEND 0x10

// Rule actions.
#define AUDIT_NEVER 0
#define AUDIT_POSSIBLE 1
#define AUDIT_ALWAYS 2

// Field ids.
#define AUDIT_PID 0
#define AUDIT_UID 1
#define AUDIT_EUID 2
#define AUDIT_SUID 3
#define AUDIT_FSUID 4
#define AUDIT_GID 5
#define AUDIT_EGID 6
#define AUDIT_SGID 7
#define AUDIT_FSGID 8
#define AUDIT_LOGINUID 9
#define AUDIT_PERS 10
#define AUDIT_ARCH 11
#define AUDIT_MSGTYPE 12
#define AUDIT_SUBJ_USER 13
#define AUDIT_SUBJ_ROLE 14
#define AUDIT_SUBJ_TYPE 15
#define AUDIT_SUBJ_SEN 16
#define AUDIT_SUBJ_CLR 17
#define AUDIT_PPID 18
#define AUDIT_OBJ_USER 19
#define AUDIT_OBJ_ROLE 20
#define AUDIT_OBJ_TYPE 21
#define AUDIT_OBJ_LEV_LOW 22
#define AUDIT_OBJ_LEV_HIGH 23
#define AUDIT_DEVMAJOR 100
#define AUDIT_DEVMINOR 101
#define AUDIT_INODE 102
#define AUDIT_EXIT 103
#define AUDIT_SUCCESS 104
#define AUDIT_WATCH 105
#define AUDIT_PERM 106
#define AUDIT_DIR 107
#define AUDIT_FILETYPE 108
#define AUDIT_ARG0 200
#define AUDIT_ARG1 201
#define AUDIT_ARG2 202
#define AUDIT_ARG3 203
#define AUDIT_FILTERKEY 210

// Operator codes of the wire formats.
#define AUDIT_BIT_MASK 0x08000000
#define AUDIT_LESS_THAN 0x10000000
#define AUDIT_GREATER_THAN 0x20000000
// Equal to AUDIT_LESS_THAN | AUDIT_GREATER_THAN: the codes are combinations of bits, so testing a
// single bit does not identify an operator.
#define AUDIT_NOT_EQUAL 0x30000000
#define AUDIT_EQUAL 0x40000000
#define AUDIT_BIT_TEST (AUDIT_BIT_MASK | AUDIT_EQUAL)
#define AUDIT_LESS_THAN_OR_EQUAL (AUDIT_LESS_THAN | AUDIT_EQUAL)
#define AUDIT_GREATER_THAN_OR_EQUAL (AUDIT_GREATER_THAN | AUDIT_EQUAL)
// Covers each operator bit, 0x78000000 in all; AUDIT_NEGATE lies outside it.
#define AUDIT_OPERATORS (AUDIT_EQUAL | AUDIT_NOT_EQUAL | AUDIT_BIT_MASK)
#define AUDIT_NEGATE 0x80000000

// One bit each, so one value can hold several: write and read together are 6.
#define AUDIT_PERM_EXEC 1
#define AUDIT_PERM_WRITE 2
#define AUDIT_PERM_READ 4
#define AUDIT_PERM_ATTR 8

#define AUDIT_CLASS_DIR_WRITE 0
#define AUDIT_CLASS_CHATTR 2
#define AUDIT_CLASS_READ 4
#define AUDIT_CLASS_WRITE 6
#define AUDIT_CLASS_SIGNAL 8
#define AUDIT_CLASS_SIGNAL_32 9
#define AUDIT_SYSCALL_CLASSES 16

#define AUDIT_UNSET 0xffffffffU
// Audit control shares its capability number with container administration.
#define AUDIT_CONTROL_CAP 30
// Must stay a power of two, because audit_hash_ino masks with this value less one.
#define AUDIT_INODE_BUCKETS 32

// Dense codes, distinct from the wire bits above. audit_make_tree compares its operator with
// Audit_equal, which is 0, so a raw AUDIT_EQUAL would be refused there.
enum audit_op { Audit_equal, Audit_not_equal, Audit_bitmask, Audit_bittest, Audit_lt, Audit_gt, Audit_le, Audit_ge, Audit_bad };

enum audit_state { AUDIT_DISABLED, AUDIT_SETUP_CONTEXT, AUDIT_BUILD_CONTEXT, AUDIT_RECORD_CONTEXT };

struct audit_watch;
// Defined in audit_tree.cpp; code elsewhere can only pass pointers to it around.
struct audit_tree;
struct audit_chunk;

struct audit_field {
	u32 type;
	u32 val;
	u32 op;
	char *lsm_str;
	void *lsm_rule;  // always none
};

// Embedded in an audit_entry, which kill_rules recovers with container_of; a rule standing alone
// must not reach that code.
struct audit_krule {
	int vers_ops;
	u32 flags;
	u32 listnr;
	u32 action;
	u32 mask[AUDIT_BITMASK_SIZE];
	u32 buflen;
	u32 field_count;
	char *filterkey;
	audit_field *fields;
	audit_field *arch_f;
	audit_field *inode_f;
	audit_watch *watch;
	// Null for a rule without a directory, but also while audit_add_tree_rule is still tagging
	// mounts, and again once the rule has been taken off its tree.
	audit_tree *tree;
	// Links the rule into its tree's rules. It is removed with list_del_init, so an empty rlist
	// tells audit_add_tree_rule that the rule was killed while the mutex was released.
	list_head rlist;
	// A second list besides the entry's own; kill_rules has to unlink both before it hands the
	// entry to RCU.
	list_head list;
	u64 prio;
};

struct audit_entry {
	list_head list;
	rcu_head rcu;
	audit_krule rule;
};

extern "C" {
extern int audit_initialized;
extern int audit_default;
extern int audit_failure;
extern u32 audit_sig_uid;
extern pid_t audit_sig_pid;
extern list_head audit_inode_hash[AUDIT_INODE_BUCKETS];
extern list_head audit_filter_list[AUDIT_NR_FILTERS];
extern mutex audit_filter_mutex;
// Taken before audit_filter_mutex where both are needed, as in prune_tree_thread and
// audit_kill_trees; the opposite order could deadlock against them.
extern mutex audit_cmd_mutex;

// Keeps the low five bits: inode 100 falls into bucket 100 & 31 = 4.
inline int audit_hash_ino(u32 ino) { return (int)(ino & (AUDIT_INODE_BUCKETS - 1)); }

// The core.
void audit_send_reply(int pid, int seq, int type, int done, int multi, const void *payload, int size);
sk_buff *audit_make_reply(int pid, int seq, int type, int done, int multi, const void *payload, int size);
int audit_receive_msg(sk_buff *skb, struct nlmsghdr *nlh);
unsigned int audit_serial(void);
void audit_log_end_skb(sk_buff *skb);
u32 audit_backlog_len(void);
u32 audit_lost_count(void);
int audit_start_kauditd(void);
void audit_set_daemon(int pid, u32 port);
void audit_get_status(audit_status *s);
int *audit_rate_limit_ptr(void);
unsigned int *audit_backlog_limit_ptr(void);
void audit_buffer_set_pid(audit_buffer *ab, u32 pid);
void audit_receive(sk_buff *skb);
void audit_send_unicast(sk_buff *skb, u32 port);
audit_entry *audit_dupe_rule(audit_krule *old, audit_watch *watch);
// A rule leaves the counters of the system-call filters.
void audit_rule_uncount(audit_entry *e);
void audit_free_rule_rcu(rcu_head *head);
// Trees and watches.
void audit_trim_trees(void);
// Both strings stay the caller's; audit_make_equiv frees them afterwards.
int audit_tag_tree(char *old_path, char *new_path);

// Rules and filters.
int audit_comparator(u32 left, u32 op, u32 right);
int audit_match_class(int cls, unsigned syscall);
int audit_register_class(int cls, const unsigned *list);
int audit_compare_dname_path(const char *dname, const char *path, int *dirlen);
char *audit_unpack_string(void **bufp, size_t *remain, size_t len);
int audit_receive_filter(int type, int pid, int seq, void *data, size_t datasz, u32 loginuid,
			 u32 sessionid, u32 sid);
int audit_filter_user(const struct netlink_skb_parms *cb);
int audit_filter_type(int type);
void audit_free_rule(audit_entry *e);
int audit_rule_equal(const audit_krule *a, const audit_krule *b);
audit_entry *audit_rule_to_entry(const audit_rule *rule);
audit_entry *audit_data_to_entry(const audit_rule_data *data, size_t datasz);
void audit_classes_init(void);

// Call contexts.
int auditsc_get_stamp(audit_context *ctx, timespec *t, unsigned int *serial);
int audit_filter_rules(task_struct *tsk, audit_krule *rule, audit_context *ctx, const void *name,
		       enum audit_state *state);
}
