// Memory devices: character major 1 (mem, null, port, zero, full, random, urandom, kmsg).
#pragma once

#include <quorv/compiler.h>
#include <quorv/types.h>

#define MEM_MAJOR 1
// Minors 0 to this index the device table.
#define MEMDEV_MAX_MINOR 11

extern "C" {
struct backing_dev_info;
struct device;
struct file;
struct file_operations;
struct inode;
struct pipe_inode_info;
struct vm_area_struct;
struct vm_operations_struct;

// One minor of major 1: the node's name and mode, its operations and the backing device its
// mappings use (or none).
struct memdev {
	const char *name;
	umode_t mode;  // node mode, 0 for the default
	const file_operations *fops;
	backing_dev_info *dev_info;
};

extern const memdev devlist[MEMDEV_MAX_MINOR + 1];
extern const file_operations memory_fops;
extern const file_operations mem_fops;
extern const file_operations port_fops;
extern const file_operations null_fops;
extern const file_operations zero_fops;
extern const file_operations full_fops;
extern const file_operations kmsg_fops;
extern backing_dev_info zero_bdi;
// The operations of /dev/mem's mappings.
extern const vm_operations_struct mmap_mem_ops;

int chr_dev_init(void);
int memory_open(inode *inode, file *filp);
char *mem_devnode(device *dev, unsigned short *mode);

// Whether every frame from pfn to the end of size bytes may be reached through /dev/mem;
// the first refused frame is logged.
int range_is_allowed(unsigned long pfn, unsigned long size);

int open_port(inode *inode, file *filp);
loff_t memory_lseek(file *file, loff_t offset, int orig);
ssize_t read_mem(file *file, char __user *buf, size_t count, loff_t *ppos);
ssize_t write_mem(file *file, const char __user *buf, size_t count, loff_t *ppos);
int mmap_mem(file *file, vm_area_struct *vma);
ssize_t read_port(file *file, char __user *buf, size_t count, loff_t *ppos);
ssize_t write_port(file *file, const char __user *buf, size_t count, loff_t *ppos);

loff_t null_lseek(file *file, loff_t offset, int orig);
ssize_t read_null(file *file, char __user *buf, size_t count, loff_t *ppos);
ssize_t write_null(file *file, const char __user *buf, size_t count, loff_t *ppos);
ssize_t splice_write_null(pipe_inode_info *pipe, file *out, loff_t *ppos, size_t len, unsigned int flags);
ssize_t read_zero(file *file, char __user *buf, size_t count, loff_t *ppos);
int mmap_zero(file *file, vm_area_struct *vma);
ssize_t write_full(file *file, const char __user *buf, size_t count, loff_t *ppos);
ssize_t kmsg_write(file *file, const char __user *buf, size_t count, loff_t *ppos);
}
