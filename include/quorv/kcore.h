// The memory ranges shown in /proc/kcore.
#pragma once

#include <quorv/compiler.h>
#include <quorv/list.h>
#include <quorv/spinlock_types.h>
#include <quorv/types.h>

enum kcore_type {
	KCORE_TEXT = 0,
	KCORE_VMALLOC = 1,
	KCORE_RAM = 2,
	KCORE_VMEMMAP = 3,
	KCORE_OTHER = 4,
};

extern "C" {
struct kcore_list {
	list_head list;  // link in kclist_head
	unsigned long addr;  // start virtual address
	size_t size;  // bytes
	int type;  // kcore_type
};

struct file;
struct inode;
struct proc_dir_entry;

extern list_head kclist_head;
extern rwlock_t kclist_lock;
extern int kcore_need_update;  // the RAM ranges must be rebuilt before the next use
extern proc_dir_entry *proc_root_kcore;  // the "kcore" entry; its size is the file size

// Appends a range (under the write side of kclist_lock).
void kclist_add(kcore_list *new_entry, void *addr, size_t size, int type);
// Rebuilds the RAM range when kcore_need_update says so and sets the file size.
int kcore_update_ram(void);
int open_kcore(inode *inode, file *filp);
ssize_t read_kcore(file *filp, char __user *buffer, size_t buflen, loff_t *fpos);
int proc_kcore_init(void);
}
