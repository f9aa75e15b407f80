// The per-task context of system-call auditing and its auxiliary records.
#pragma once

#include "audit_watch.h"

#include <quorv/capability.h>
#include <quorv/path.h>
#include <quorv/sched.h>

// Holds the state one task's system call gathers for its audit event: arguments, ids, result, path
// names and call-specific details. Fixed-size data sits directly in audit_context, while extra
// records hang off its aux and aux_pids lists, each starting with the common audit_aux_data
// header. audit_log_exit reads it all back and turns what is filled in into records, using zero,
// null or -1 fields to tell what is absent.
#define AUDIT_AUX_PIDS 16
#define AUDIT_TREE_REFS 31

struct audit_cap_data {
	kernel_cap_t permitted;
	kernel_cap_t inheritable;
	// Which member counts depends on the holder: fE for capabilities read from a file, effective
	// for the sets of a task.
	union {
		unsigned int fE;
		kernel_cap_t effective;
	};
};

struct audit_names {
	const char *name;
	int name_len;  // -1 the whole string, 0 the current directory, else the directory part
	unsigned name_put;  // the entry owns the string
	unsigned long ino;  // -1 when no inode is attached
	u32 dev;
	umode_t mode;
	uid_t uid;
	gid_t gid;
	u32 rdev;
	u32 osid;
	audit_cap_data fcap;
	unsigned int fcap_ver;
};

// Common head of the list entries; type is both the record type to log and the key to the larger
// struct to cast to.
struct audit_aux_data {
	audit_aux_data *next;
	int type;
};

struct audit_aux_data_execve {
	audit_aux_data d;
	int argc;
	int envc;
	mm_struct *mm;
};

struct audit_aux_data_pids {
	audit_aux_data d;
	pid_t target_pid[AUDIT_AUX_PIDS];
	u32 target_auid[AUDIT_AUX_PIDS];
	u32 target_uid[AUDIT_AUX_PIDS];
	u32 target_sessionid[AUDIT_AUX_PIDS];
	u32 target_sid[AUDIT_AUX_PIDS];
	char target_comm[AUDIT_AUX_PIDS][TASK_COMM_LEN];
	// Number of filled slots, shared by the parallel arrays above; it must not exceed
	// AUDIT_AUX_PIDS.
	int pid_count;
};

struct audit_aux_data_bprm_fcaps {
	audit_aux_data d;
	audit_cap_data fcap;
	unsigned int fcap_ver;
	audit_cap_data old_pcap;
	audit_cap_data new_pcap;
};

struct audit_tree_refs {
	audit_tree_refs *next;
	audit_chunk *c[AUDIT_TREE_REFS];
};

struct audit_context {
	int dummy;
	int in_syscall;
	enum audit_state state, current_state;
	unsigned int serial;
	int major;
	timespec ctime;
	unsigned long argv[4];
	long return_code;
	u64 prio;
	// 0 leaves the result out of the record, 1 logs success=yes, other values log success=no.
	int return_valid;
	int name_count;
	audit_names names[AUDIT_NAMES];
	char *filterkey;
	path pwd;
	audit_context *previous;
	audit_aux_data *aux;
	audit_aux_data *aux_pids;
	unsigned char *sockaddr;
	size_t sockaddr_len;
	pid_t pid, ppid;
	uid_t uid, euid, suid, fsuid;
	gid_t gid, egid, sgid, fsgid;
	unsigned long personality;
	int arch;
	pid_t target_pid;
	u32 target_auid;
	u32 target_uid;
	u32 target_sessionid;
	u32 target_sid;
	char target_comm[TASK_COMM_LEN];
	audit_tree_refs *trees, *first_trees;
	list_head killed_trees;
	int tree_count;
	// 0 means no special record; otherwise it is the record type and selects the valid union
	// member.
	int type;
	union {
		struct {
			int nargs;
			long args[6];
		} socketcall;
		struct {
			uid_t uid;
			gid_t gid;
			unsigned int mode;
			u32 osid;
			int has_perm;
			uid_t perm_uid;
			gid_t perm_gid;
			unsigned int perm_mode;
			unsigned long qbytes;
		} ipc;
		struct {
			int mqdes;
			long mq_flags, mq_maxmsg, mq_msgsize, mq_curmsgs;
		} mq_getsetattr;
		struct {
			int mqdes;
			int sigev_signo;
		} mq_notify;
		struct {
			int mqdes;
			size_t msg_len;
			unsigned int msg_prio;
			long tv_sec, tv_nsec;
		} mq_sendrecv;
		struct {
			int oflag;
			unsigned int mode;
			long mq_flags, mq_maxmsg, mq_msgsize, mq_curmsgs;
		} mq_open;
		struct {
			pid_t pid;
			audit_cap_data cap;
		} capset;
	};
	// fds[0] must be -1 when there is no pair, because 0 is a valid descriptor and would be
	// logged.
	int fds[2];
};

extern "C" {
void audit_log_exit(audit_context *ctx, task_struct *tsk);
void audit_filter_inodes(task_struct *tsk, audit_context *ctx);
list_head *audit_killed_trees(void);
// Drops the chunk references the context holds.
void audit_put_tree_refs(audit_context *ctx);
}

extern "C" {
void audit_collect_tree_refs(audit_context *ctx, const dentry *dentry);
void audit_collect_child_tree_ref(audit_context *ctx, const inode *in);
}
