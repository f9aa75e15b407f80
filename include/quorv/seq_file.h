// Sequential record files: a client's start/next/stop/show walk turned into reads and seeks.
#pragma once

#include <quorv/compiler.h>
#include <quorv/list.h>
#include <quorv/mutex.h>
#include <quorv/types.h>

extern "C" {
// Collects the text a client's show prints into a buffer and hands it out in reads of whatever
// size. The open call decides the release: single_open pairs with single_release, and the private
// variants with seq_release_private, which frees the record they allocated.
struct dentry;
struct file;
struct inode;
struct path;
struct seq_file;

struct seq_operations {
	void *(*start)(seq_file *m, loff_t *pos);
	void (*stop)(seq_file *m, void *v);
	// Advances *pos as well as returning the following record; null ends the walk.
	void *(*next)(seq_file *m, void *v, loff_t *pos);
	// May run again for the same record when its text overflowed the buffer, so it must not have
	// side effects.
	int (*show)(seq_file *m, void *v);
};

struct seq_file {
	char *buf;
	size_t size;
	size_t from;
	size_t count;
	// Counts records, while read_pos counts bytes.
	loff_t index;
	loff_t read_pos;
	u64 version;
	mutex lock;
	const seq_operations *op;
	void *private_;  // "private" in the record's own terms
};

// Passed to show for the one record of a single_open file's header-less walk.
#define SEQ_START_TOKEN ((void *)1)

int seq_open(file *f, const seq_operations *op);
ssize_t seq_read(file *f, char __user *buf, size_t size, loff_t *ppos);
loff_t seq_lseek(file *f, loff_t offset, int origin);
int seq_release(inode *inode, file *f);
int seq_release_private(inode *inode, file *f);
void *__seq_open_private(file *f, const seq_operations *ops, int psize);
int seq_open_private(file *f, const seq_operations *ops, int psize);
int single_open(file *f, int (*show)(seq_file *, void *), void *data);
int single_release(inode *inode, file *f);

int seq_printf(seq_file *m, const char *fmt, ...) __printf(2, 3);
int seq_puts(seq_file *m, const char *s);
int seq_putc(seq_file *m, char c);
int seq_write(seq_file *m, const void *data, size_t len);
int seq_escape(seq_file *m, const char *s, const char *esc);
int seq_path(seq_file *m, path *p, const char *esc);
int seq_path_root(seq_file *m, path *p, path *root, const char *esc);
int seq_dentry(seq_file *m, dentry *d, const char *esc);
int seq_bitmap(seq_file *m, const unsigned long *bits, unsigned int nr_bits);
int seq_bitmap_list(seq_file *m, const unsigned long *bits, unsigned int nr_bits);
char *mangle_path(char *s, char *p, const char *esc);

list_head *seq_list_start(list_head *head, loff_t pos);
// Position 0 gives head itself, to stand for a header line; with two entries, 1 and 2 give those
// and 3 gives null.
list_head *seq_list_start_head(list_head *head, loff_t pos);
list_head *seq_list_next(void *v, list_head *head, loff_t *ppos);
}
