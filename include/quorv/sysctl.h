// Run-time tunables: the table entry subsystems describe them with, the registry of tables
// (host root, global root and roots added later), the generic text handlers and binary
// strategies the entries name, and the numbered system call. Tables are arrays ended by an
// entry whose number is 0 and name is null.
#pragma once

#include <quorv/compiler.h>
#include <quorv/list.h>
#include <quorv/types.h>

// Top-level binary numbers.
#define CTL_KERN 1
#define CTL_VM 2
#define CTL_NET 3
// Binary numbers of the "all" and "default" directories of a family's per-device settings.
#define NET_PROTO_CONF_ALL (-2)
#define NET_PROTO_CONF_DEFAULT (-3)
#define CTL_FS 5
#define CTL_DEBUG 6
#define CTL_DEV 7
#define CTL_BUS 8
#define CTL_ABI 9

// Numbers of the "kernel" directory.
#define KERN_OSTYPE 1
#define KERN_OSRELEASE 2
#define KERN_VERSION 4
#define KERN_NODENAME 7
#define KERN_DOMAINNAME 8
#define KERN_PANIC 15
#define KERN_REALROOTDEV 16
#define KERN_CTLALTDEL 22
#define KERN_PRINTK 23
#define KERN_MODPROBE 28
#define KERN_ACCT 30
#define KERN_SHMMAX 34
#define KERN_MSGMAX 35
#define KERN_MSGMNB 36
#define KERN_SYSRQ 38
#define KERN_MAX_THREADS 39
#define KERN_RANDOM 40
#define KERN_SHMALL 41
#define KERN_MSGMNI 42
#define KERN_SEM 43
#define KERN_SHMMNI 45
#define KERN_OVERFLOWUID 46
#define KERN_OVERFLOWGID 47
#define KERN_HOTPLUG 49
#define KERN_CORE_USES_PID 52
#define KERN_PIDMAX 55
#define KERN_CORE_PATTERN 56
#define KERN_PANIC_ON_OOPS 57
#define KERN_PRINTK_RATELIMIT 60
#define KERN_PRINTK_RATELIMIT_BURST 61
#define KERN_PTY 62
#define KERN_NGROUPS_MAX 63
#define KERN_UNKNOWN_NMI_PANIC 66
#define KERN_BOOTLOADER_TYPE 67
#define KERN_RANDOMIZE 68
#define KERN_SETUID_DUMPABLE 69
#define KERN_MAX_LOCK_DEPTH 74
#define KERN_PANIC_ON_NMI 76

// Numbers of the "vm" directory.
#define VM_OVERCOMMIT_MEMORY 5
#define VM_PAGE_CLUSTER 10
#define VM_DIRTY_BACKGROUND 11
#define VM_DIRTY_RATIO 12
#define VM_NR_PDFLUSH_THREADS 15
#define VM_OVERCOMMIT_RATIO 16
#define VM_SWAPPINESS 19
#define VM_LOWMEM_RESERVE_RATIO 20
#define VM_MIN_FREE_KBYTES 21
#define VM_MAX_MAP_COUNT 22
#define VM_LAPTOP_MODE 23
#define VM_BLOCK_DUMP 24
#define VM_HUGETLB_GROUP 25
#define VM_VFS_CACHE_PRESSURE 26
#define VM_LEGACY_VA_LAYOUT 27
#define VM_DROP_PAGECACHE 29
#define VM_PERCPU_PAGELIST_FRACTION 30
#define VM_PANIC_ON_OOM 33
#define VM_VDSO_ENABLED 34

// Numbers of the "fs" directory.
#define FS_NRINODE 1
#define FS_STATINODE 2
#define FS_MAXFILE 7
#define FS_DENTRY 8
#define FS_OVERFLOWUID 11
#define FS_OVERFLOWGID 12
#define FS_LEASES 13
#define FS_DIR_NOTIFY 14
#define FS_LEASE_TIME 15
#define FS_INOTIFY 20
#define FS_SUID_DUMPABLE 69

// Operation mask of sysctl_perm.
#define MAY_SYSCTL_READ 4
#define MAY_SYSCTL_WRITE 2
#define MAY_SYSCTL_SEARCH 1

extern "C" {
struct completion;
struct ctl_table;
struct ctl_table_root;
struct ctl_table_set;
struct nsproxy;

// Text read or write of one entry: 0 or a negative error; the length and file position are
// updated in place.
typedef int proc_handler(ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos);
// Binary read or write through the numbered interface: negative error, 0 to go on with the
// default copy, positive when done.
typedef int ctl_handler(ctl_table *table, void __user *oldval, size_t __user *oldlenp,
			void __user *newval, size_t newlen);

struct ctl_table {
	int ctl_name;              // binary number, 0 for none
	const char *procname;      // file or directory name under /proc/sys
	void *data;
	int maxlen;                // bytes of data
	umode_t mode;              // 0555 for directories
	ctl_table *child;          // the directory's entries
	ctl_table *parent;         // set when registered
	proc_handler *proc_handler;
	ctl_handler *strategy;
	void *extra1;              // minimum (or per-element minimums)
	void *extra2;              // maximum
};

// One element of a registration path; arrays end with {null, 0}.
struct ctl_path {
	const char *procname;
	int ctl_name;
};

struct ctl_table_set {
	list_head list;              // headers, in registration order
	ctl_table_set *parent;       // searched after this one when attaching
	int (*is_seen)(ctl_table_set *set);  // null: always visible
};

struct ctl_table_root {
	list_head root_list;         // ring of all roots
	ctl_table_set default_set;
	ctl_table_set *(*lookup)(ctl_table_root *root, nsproxy *ns);  // null: default_set
	int (*permissions)(ctl_table_root *root, nsproxy *ns, ctl_table *table);  // null: mode
};

// One per registration.
struct ctl_table_header {
	struct ctl_table *ctl_table;        // first table of the built path chain
	list_head ctl_entry;         // link in its set's list
	int used;                    // walkers inside the table
	int count;                   // references to the header itself
	completion *unregistering;   // waiter, or an error pointer once going with no walkers
	struct ctl_table *ctl_table_arg;    // the table the caller passed
	ctl_table_root *root;
	ctl_table_set *set;
	struct ctl_table *attached_by;      // deepest directory pair shared with parent
	struct ctl_table *attached_to;
	ctl_table_header *parent;
};

// Argument block of the numbered system call.
struct __sysctl_args {
	int __user *name;
	int nlen;
	void __user *oldval;
	size_t __user *oldlenp;
	void __user *newval;
	size_t newlen;
	unsigned long __unused[4];
};

// Binary name translation tree: the (number, name) pairs the numbered call accepts. An entry
// with number 0 and no name matches any name at its level.
struct trans_ctl_table {
	int ctl_name;
	const char *procname;
	const trans_ctl_table *child;
};

extern ctl_table_root sysctl_table_root;
extern ctl_table_root sysctl_table_groot;
extern ctl_table_header root_table_header;
extern ctl_table root_table[];
extern const trans_ctl_table trans_root_table[];

// Registry.
ctl_table_header *register_sysctl_paths(const ctl_path *path, ctl_table *table);
ctl_table_header *register_sysctl_table(ctl_table *table);
ctl_table_header *register_sysctl_glob_paths(const ctl_path *path, ctl_table *table);
ctl_table_header *register_sysctl_glob_table(ctl_table *table);
ctl_table_header *__register_sysctl_paths(ctl_table_root *root, nsproxy *ns, const ctl_path *path,
					  ctl_table *table);
void unregister_sysctl_table(ctl_table_header *header);
void register_sysctl_root(ctl_table_root *root);
void setup_sysctl_set(ctl_table_set *set, ctl_table_set *parent, int (*is_seen)(ctl_table_set *));
ctl_table_header *sysctl_head_next(ctl_table_header *prev);
ctl_table_header *__sysctl_head_next(nsproxy *ns, ctl_table_header *prev);
void sysctl_head_finish(ctl_table_header *header);
ctl_table_header *sysctl_head_grab(ctl_table_header *header);
void sysctl_head_get(ctl_table_header *header);
void sysctl_head_put(ctl_table_header *header);
int sysctl_is_seen(ctl_table_header *header);
int sysctl_perm(ctl_table_root *root, ctl_table *table, int op);
int sysctl_root_perms(ctl_table_root *root, nsproxy *ns, ctl_table *table);
int sysctl_check_table(nsproxy *ns, ctl_table *table);
void sysctl_init(void);
int pid_ns_sysctl_init(void);

// Generic text handlers.
int proc_dointvec(ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos);
int proc_dointvec_minmax(ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos);
int proc_dointvec_jiffies(ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos);
int proc_dointvec_userhz_jiffies(ctl_table *table, int write, void __user *buffer, size_t *lenp,
				 loff_t *ppos);
int proc_dointvec_ms_jiffies(ctl_table *table, int write, void __user *buffer, size_t *lenp,
			     loff_t *ppos);
int proc_doulongvec_minmax(ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos);
int proc_doulongvec_ms_jiffies_minmax(ctl_table *table, int write, void __user *buffer, size_t *lenp,
				      loff_t *ppos);
int proc_dostring(ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos);
int proc_taint(ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos);
int proc_do_cad_pid(ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos);
int proc_pid_ns_hide_child(ctl_table *table, int write, void __user *buffer, size_t *lenp,
			   loff_t *ppos);
int proc_dointvec_ve(ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos);

// Binary strategies.
int sysctl_data(ctl_table *table, void __user *oldval, size_t __user *oldlenp, void __user *newval,
		size_t newlen);
int sysctl_string(ctl_table *table, void __user *oldval, size_t __user *oldlenp, void __user *newval,
		  size_t newlen);
int sysctl_intvec(ctl_table *table, void __user *oldval, size_t __user *oldlenp, void __user *newval,
		  size_t newlen);
int sysctl_jiffies(ctl_table *table, void __user *oldval, size_t __user *oldlenp, void __user *newval,
		   size_t newlen);
int sysctl_ms_jiffies(ctl_table *table, void __user *oldval, size_t __user *oldlenp,
		      void __user *newval, size_t newlen);
int sysctl_data_ve(ctl_table *table, void __user *oldval, size_t __user *oldlenp, void __user *newval,
		   size_t newlen);

int do_sysctl(int __user *name, int nlen, void __user *oldval, size_t __user *oldlenp,
	      void __user *newval, size_t newlen);
long sys_sysctl(__sysctl_args __user *args);

// The /proc/sys directory: its "sys" entry, and the operations of the inodes made below it.
struct dentry;
struct dentry_operations;
struct file;
struct file_operations;
struct iattr;
struct inode;
struct inode_operations;
struct kstat;
struct nameidata;
struct qstr;
struct vfsmount;
extern const inode_operations proc_sys_dir_operations;
extern const file_operations proc_sys_dir_file_operations;
extern const inode_operations proc_sys_inode_operations;
extern const file_operations proc_sys_file_operations;
extern const dentry_operations proc_sys_dentry_operations;
dentry *proc_sys_lookup(inode *dir, dentry *dentry, nameidata *nd);
int proc_sys_readdir(file *filp, void *dirent, int (*filldir)(void *, const char *, int, loff_t, u64, unsigned));
ssize_t proc_sys_read(file *filp, char __user *buf, size_t count, loff_t *ppos);
ssize_t proc_sys_write(file *filp, const char __user *buf, size_t count, loff_t *ppos);
int proc_sys_permission(inode *inode, int mask);
int proc_sys_setattr(dentry *dentry, iattr *attr);
int proc_sys_getattr(vfsmount *mnt, dentry *dentry, kstat *stat);
int proc_sys_revalidate(dentry *dentry, nameidata *nd);
int proc_sys_delete(dentry *dentry);
int proc_sys_compare(dentry *dir, qstr *candidate, qstr *name);
}

static_assert(sizeof(__sysctl_args) == 40, "argument block of the numbered call");
static_assert(sizeof(ctl_path) == 8, "path element");
