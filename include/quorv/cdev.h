// Character devices: reserved number ranges and the driver objects opened through them.
#pragma once

#include <quorv/kdev_t.h>
#include <quorv/kobject.h>
#include <quorv/list.h>

extern "C" {
struct file;
struct file_operations;
struct inode;
struct module;
struct seq_file;

struct cdev {
	kobject kobj;
	module *owner;
	const file_operations *ops;
	list_head list;
	u32 dev;
	unsigned int count;
};

#define CHRDEV_MAJOR_HASH_SIZE 255

extern const file_operations def_chr_fops;

int register_chrdev_region(u32 from, unsigned count, const char *name);
int alloc_chrdev_region(u32 *dev, unsigned baseminor, unsigned count, const char *name);
void unregister_chrdev_region(u32 from, unsigned count);
int __register_chrdev(unsigned int major, unsigned int baseminor, unsigned int count, const char *name,
		      const file_operations *fops);
void __unregister_chrdev(unsigned int major, unsigned int baseminor, unsigned int count, const char *name);

void cdev_init(cdev *cdev, const file_operations *fops);
cdev *cdev_alloc(void);
int cdev_add(cdev *p, u32 dev, unsigned count);
void cdev_del(cdev *p);
// Drops a reference an open took on the driver object and its module.
void cdev_put(cdev *p);
int cdev_index(inode *inode);
void cd_forget(inode *inode);
int chrdev_open(inode *inode, file *filp);
void chrdev_show(seq_file *f, long offset);
void chrdev_init(void);
void chrdev_bdi_init(void);
}
