// Named, counted objects behind every sysfs directory, and the sets that group them.
#pragma once

#include <quorv/kref.h>
#include <quorv/list.h>
#include <quorv/spinlock.h>
#include <quorv/sysfs.h>
#include <quorv/types.h>

#include <stdarg.h>

extern "C" {
struct kset;
struct kobj_type;

struct kobject {
	const char *name;
	list_head entry;
	kobject *parent;
	kset *kset;
	kobj_type *ktype;
	sysfs_dirent *sd;
	struct kref kref;
	unsigned int state_initialized : 1;
	unsigned int state_in_sysfs : 1;
	unsigned int state_add_uevent_sent : 1;
	unsigned int state_remove_uevent_sent : 1;
	unsigned int uevent_suppress : 1;
};

struct kobj_type {
	void (*release)(kobject *kobj);
	const sysfs_ops *sysfs_ops;
	attribute **default_attrs;
};

#define UEVENT_NUM_ENVP 32
#define UEVENT_BUFFER_SIZE 2048

struct kobj_uevent_env {
	char *envp[UEVENT_NUM_ENVP];
	int envp_idx;
	char buf[UEVENT_BUFFER_SIZE];
	int buflen;
};

struct kset_uevent_ops {
	int (*filter)(kset *kset, kobject *kobj);
	const char *(*name)(kset *kset, kobject *kobj);
	int (*uevent)(kset *kset, kobject *kobj, kobj_uevent_env *env);
};

struct kobj_attribute {
	attribute attr;
	ssize_t (*show)(kobject *kobj, kobj_attribute *attr, char *buf);
	ssize_t (*store)(kobject *kobj, kobj_attribute *attr, const char *buf, size_t count);
};

struct kset {
	list_head list;
	spinlock_t list_lock;
	kobject kobj;
	const kset_uevent_ops *uevent_ops;
};

enum kobject_action {
	KOBJ_ADD,
	KOBJ_REMOVE,
	KOBJ_CHANGE,
	KOBJ_MOVE,
	KOBJ_START,
	KOBJ_STOP,
	KOBJ_ONLINE,
	KOBJ_OFFLINE,
	KOBJ_MAX
};

extern const sysfs_ops kobj_sysfs_ops;
extern u64 uevent_seqnum;
#define UEVENT_HELPER_PATH_LEN 256
extern char uevent_helper[UEVENT_HELPER_PATH_LEN];  // empty: no helper

int kobject_set_name(kobject *kobj, const char *fmt, ...) __printf(2, 3);
int kobject_set_name_vargs(kobject *kobj, const char *fmt, va_list vargs) __printf(2, 0);
void kobject_init(kobject *kobj, kobj_type *ktype);
int kobject_add(kobject *kobj, kobject *parent, const char *fmt, ...) __printf(3, 4);
int kobject_init_and_add(kobject *kobj, kobj_type *ktype, kobject *parent, const char *fmt, ...)
	__printf(4, 5);
kobject *kobject_create(void);
kobject *kobject_create_and_add(const char *name, kobject *parent);
kobject *kobject_get(kobject *kobj);
void kobject_put(kobject *kobj);
void kobject_del(kobject *kobj);
int kobject_rename(kobject *kobj, const char *new_name);
int kobject_move(kobject *kobj, kobject *new_parent);
char *kobject_get_path(kobject *kobj, gfp_t gfp_mask);

void kset_init(kset *k);
int kset_register(kset *k);
void kset_unregister(kset *k);
kset *kset_create_and_add(const char *name, const kset_uevent_ops *u, kobject *parent_kobj);
kobject *kset_find_obj(kset *k, const char *name);

// Uevents: numbered, broadcast to group 1 of the uevent netlink socket and handed to the
// helper program named in uevent_helper when it is set.
int kobject_uevent(kobject *kobj, kobject_action action);
int kobject_uevent_env(kobject *kobj, kobject_action action, char *envp_ext[]);
int add_uevent_var(kobj_uevent_env *env, const char *format, ...) __printf(2, 3);
int kobject_action_type(const char *buf, size_t count, kobject_action *type);
// The uevent socket (netlink protocol 15, one group, the initial namespace): null until
// kobject_uevent_init has made it.
struct sock;
extern sock *uevent_sock;
int kobject_uevent_init(void);
int kobject_uevent_broadcast(const char *action, const char *devpath, const kobj_uevent_env *env);

// /sys/kernel.
extern kobject *kernel_kobj;
int ksysfs_init(void);
}

inline const char *kobject_name(const kobject *kobj) { return kobj->name; }
inline kset *to_kset(kobject *kobj) { return kobj ? container_of(kobj, kset, kobj) : nullptr; }
inline kset *kset_get(kset *k) { return k ? to_kset(kobject_get(&k->kobj)) : nullptr; }
inline void kset_put(kset *k) { kobject_put(&k->kobj); }
