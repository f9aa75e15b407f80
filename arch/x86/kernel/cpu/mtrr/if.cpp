// /proc/mtrr: the registers in use, one command per write ("disable=N" or "base= size= type="),
// and the ioctls with their per-file use counts.
#include <quorv/capability.h>
#include <quorv/ctype.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/init.h>
#include <quorv/proc_fs.h>
#include <quorv/seq_file.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

#include "mtrr.h"

namespace {

// Text writes and the ioctls that change ranges end in the core's add and delete calls, with byte
// addresses brought to page numbers on the way. A write is copied into a bounded line, and
// mtrr_parse_command has it checked piece by piece before the core is called. Ioctl adds and
// deletes also keep an array of counts, indexed by register, in the seq_file's private pointer.
// The array appears on a file's first such add and is drained at close. Adds made by text command
// or SET are not recorded there, so they outlast the file.
constexpr size_t mtrr_line_len = 80;

char *skip_blanks(char *p)
{
	while (isspace(*p))
		p++;
	return p;
}

// A number in the kernel's usual notations; false when none is there.
bool parse_number(char **p, unsigned long long *value)
{
	char *end;
	*value = simple_strtoull(*p, &end, 0);
	// An end still at the start means no digit was found, which tells a missing number from a real
	// 0. Base 0 picks the notation from the prefix: "0x10" is 16 and "010" is 8.
	if (end == *p)
		return false;
	*p = end;
	return true;
}

int parse_disable(char *p)
{
	unsigned long long reg;

	// Only blanks may follow the number: "disable=3 x" is refused rather than deleting register 3.
	if (!parse_number(&p, &reg) || *skip_blanks(p))
		return -EINVAL;
	// Larger values would change in the cast to int: 0x100000001 would become register 1, and a
	// negative number would make mtrr_del_page search by range.
	if (reg > 0x7fffffff)
		return -EINVAL;
	int err = mtrr_del_page((int)reg, 0, 0);
	return err < 0 ? err : 0;
}

// The reserved codes print as "?": only the five real names are accepted.
int parse_type(const char *name)
{
	for (int i = 0; i < MTRR_NUM_TYPES; i++) {
		const char *s = mtrr_attrib_to_str(i);
		if (s[0] != '?' && !strcmp(name, s))
			return i;
	}
	return -1;
}

int parse_add(char *p)
{
	unsigned long long base, size;

	if (!parse_number(&p, &base))
		return -EINVAL;
	p = skip_blanks(p);
	if (strncmp(p, "size=", 5))
		return -EINVAL;
	p += 5;
	if (!parse_number(&p, &size))
		return -EINVAL;
	// The shifts below would drop the low bits and turn 0x1800 into page 1, so partial pages are
	// refused.
	if ((base & 0xfff) || (size & 0xfff))
		return -EINVAL;
	p = skip_blanks(p);
	if (strncmp(p, "type=", 5))
		return -EINVAL;
	// The rest of the line is taken as the name, so even a trailing blank makes the type unknown.
	int type = parse_type(skip_blanks(p + 5));
	if (type < 0)
		return -EINVAL;
	// The page numbers must fit the register interface's page arguments.
	if ((base >> PAGE_SHIFT) > ~0UL || (size >> PAGE_SHIFT) > ~0UL)
		return -EINVAL;
	// Passing true raises the count when a register already holds the range, so each such add
	// needs its own disable.
	int err = mtrr_add_page((unsigned long)(base >> PAGE_SHIFT), (unsigned long)(size >> PAGE_SHIFT),
				(unsigned int)type, true);
	return err < 0 ? err : 0;
}

int *file_counts(file *f) { return static_cast<int *>(static_cast<seq_file *>(f->private_data)->private_); }

int mtrr_file_add(unsigned long base, unsigned long size, unsigned int type, bool page, file *f)
{
	seq_file *seq = static_cast<seq_file *>(f->private_data);
	int *fcount = file_counts(f);

	// Allocating before the core call means that running out of memory leaves no use behind that
	// close could not give back.
	if (!fcount) {
		fcount = static_cast<int *>(kzalloc(num_var_ranges * sizeof(int), GFP_KERNEL));
		if (!fcount)
			return -ENOMEM;
		seq->private_ = fcount;
	}
	if (!page) {
		if ((base & (PAGE_SIZE - 1)) || (size & (PAGE_SIZE - 1)))
			return -EINVAL;
		base >>= PAGE_SHIFT;
		size >>= PAGE_SHIFT;
	}
	int reg = mtrr_add_page(base, size, type, true);
	// The core may return an existing register that encloses the range, so one slot can collect
	// several uses.
	if (reg >= 0)
		++fcount[reg];
	return reg;
}

int mtrr_file_del(unsigned long base, unsigned long size, bool page, file *f)
{
	int *fcount = file_counts(f);

	if (!page) {
		if ((base & (PAGE_SIZE - 1)) || (size & (PAGE_SIZE - 1)))
			return -EINVAL;
		base >>= PAGE_SHIFT;
		size >>= PAGE_SHIFT;
	}
	// Only a use this file holds may go: check before deleting, not after.
	int reg = -1;
	for (unsigned int i = 0; i < num_var_ranges && reg < 0; i++) {
		unsigned long lbase, lsize;
		mtrr_type ltype;
		mtrr_if->get(i, &lbase, &lsize, &ltype);
		if (lsize && lbase == base && lsize == size)
			reg = (int)i;
	}
	// A null array means this file has added nothing, so a range held by others is refused here.
	if (reg >= 0 && (!fcount || fcount[reg] < 1))
		return -EINVAL;
	reg = mtrr_del_page(reg, base, size);
	if (reg >= 0)
		--fcount[reg];
	return reg;
}

ssize_t mtrr_write(file *, const char __user *buf, size_t len, loff_t *)
{
	char line[mtrr_line_len];

	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (!len)
		return -EINVAL;
	// The whole line up to 79 bytes: a command without a newline keeps its last character.
	size_t n = len < mtrr_line_len - 1 ? len : mtrr_line_len - 1;
	// At least one zero byte stays after the n copied ones, so the parser gets a terminated
	// string.
	memset(line, 0, sizeof(line));
	if (copy_from_user(line, buf, n))
		return -EFAULT;
	if (n && line[n - 1] == '\n')
		line[n - 1] = '\0';
	int err = mtrr_parse_command(line);
	// Success reports all of len even when only the first 79 bytes were used, so the writer does
	// not send the rest as another command.
	return err < 0 ? err : (ssize_t)len;
}

// ADD and DEL go through the per-file counts. SET leaves the count of a reused register alone, and
// KILL drops a use whoever took it, with -1 asking for a search by range. The PAGE forms take page
// numbers, the others bytes. Success may be a register number, not just 0.
long sentry_command(file *f, unsigned int cmd, const mtrr_sentry &s)
{
	switch (cmd) {
	case MTRRIOC_ADD_ENTRY: return mtrr_file_add(s.base, s.size, s.type, false, f);
	case MTRRIOC_SET_ENTRY: return mtrr_add(s.base, s.size, s.type, false);
	case MTRRIOC_DEL_ENTRY: return mtrr_file_del(s.base, s.size, false, f);
	case MTRRIOC_KILL_ENTRY: return mtrr_del(-1, s.base, s.size);
	case MTRRIOC_ADD_PAGE_ENTRY: return mtrr_file_add(s.base, s.size, s.type, true, f);
	case MTRRIOC_SET_PAGE_ENTRY: return mtrr_add_page(s.base, s.size, s.type, false);
	case MTRRIOC_DEL_PAGE_ENTRY: return mtrr_file_del(s.base, s.size, true, f);
	case MTRRIOC_KILL_PAGE_ENTRY: return mtrr_del_page(-1, s.base, s.size);
	}
	return -ENOTTY;
}

long gentry_command(unsigned int cmd, mtrr_gentry *g)
{
	unsigned long base, size;
	mtrr_type type;

	if (g->regnum >= num_var_ranges)
		return -EINVAL;
	mtrr_if->get(g->regnum, &base, &size, &type);
	if (cmd == MTRRIOC_GET_PAGE_ENTRY) {
		g->base = base;
		g->size = (unsigned int)size;
	} else if (base + size - 1 >= (1UL << (8 * sizeof(size) - PAGE_SHIFT)) ||
		   size >= (1UL << (8 * sizeof(size) - PAGE_SHIFT))) {
		// Not expressible in bytes.
		g->base = 0;
		g->size = 0;
		type = 0;
	} else {
		g->base = base << PAGE_SHIFT;
		g->size = (unsigned int)(size << PAGE_SHIFT);
	}
	g->type = type;
	return 0;
}

long mtrr_ioctl(file *f, unsigned int cmd, unsigned long arg)
{
	void __user *argp = (void __user *)arg;

	switch (cmd) {
	case MTRRIOC_GET_ENTRY:
	case MTRRIOC_GET_PAGE_ENTRY: {
		mtrr_gentry g;
		if (copy_from_user(&g, argp, sizeof(g)))
			return -EFAULT;
		long err = gentry_command(cmd, &g);
		if (err)
			return err;
		return copy_to_user(argp, &g, sizeof(g)) ? -EFAULT : 0;
	}
	case MTRRIOC_ADD_ENTRY: case MTRRIOC_SET_ENTRY: case MTRRIOC_DEL_ENTRY:
	case MTRRIOC_KILL_ENTRY: case MTRRIOC_ADD_PAGE_ENTRY: case MTRRIOC_SET_PAGE_ENTRY:
	case MTRRIOC_DEL_PAGE_ENTRY: case MTRRIOC_KILL_PAGE_ENTRY: {
		mtrr_sentry s;
		if (copy_from_user(&s, argp, sizeof(s)))
			return -EFAULT;
		// Only the changing commands need the capability; reading a register does not.
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		return sentry_command(f, cmd, s);
	}
	}
	return -ENOTTY;
}

int mtrr_seq_show(seq_file *seq, void *)
{
	unsigned long base, size;
	mtrr_type type;

	for (unsigned int i = 0; i < num_var_ranges; i++) {
		mtrr_if->get(i, &base, &size, &type);
		if (size == 0) {
			// Boot gives every register in use or not a count of 1, so the empty ones are reset
			// here.
			mtrr_usage_table[i] = 0;
			continue;
		}
		// Below 256 pages the size is shown in kilobytes: 255 pages give 1020KB, 256 give 1MB.
		char factor = size < (0x100000 >> PAGE_SHIFT) ? 'K' : 'M';
		unsigned long shown = factor == 'K' ? size << (PAGE_SHIFT - 10) : size >> (20 - PAGE_SHIFT);
		seq_printf(seq, "reg%02i: base=0x%06lx000 (%5luMB), size=%5lu%cB, count=%d: %s\n", (int)i,
			   base, base >> (20 - PAGE_SHIFT), shown, factor, mtrr_usage_table[i],
			   mtrr_attrib_to_str(type));
	}
	return 0;
}

int mtrr_open(inode *, file *f)
{
	if (!mtrr_if)
		return -EIO;
	// The listing and the ioctls call get without testing it, so an interface lacking it cannot be
	// opened.
	if (!mtrr_if->get)
		return -ENXIO;
	return single_open(f, mtrr_seq_show, nullptr);
}

// The last close gives back every use this file's add commands took.
int mtrr_close(inode *ino, file *f)
{
	int *fcount = file_counts(f);

	if (fcount) {
		for (unsigned int i = 0; i < num_var_ranges; ++i)
			while (fcount[i] > 0) {
				(void)mtrr_del_page((int)i, 0, 0);
				// The count drops even if the delete fails, so the loop always ends.
				--fcount[i];
			}
		kfree(fcount);
		static_cast<seq_file *>(f->private_data)->private_ = nullptr;
	}
	return single_release(ino, f);
}

}  // namespace

extern "C" const file_operations mtrr_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.write = mtrr_write,
	.unlocked_ioctl = mtrr_ioctl,
	.compat_ioctl = mtrr_ioctl,
	.open = mtrr_open,
	.release = mtrr_close,
};

namespace {

// The file exists without an interface too: opening it then says there is none (EIO).
int __init mtrr_if_init(void)
{
	proc_create("mtrr", S_IWUSR | S_IRUGO, nullptr, &mtrr_fops);
	return 0;
}
arch_initcall(mtrr_if_init);

}  // namespace

// The line must be zero-terminated and start with the keyword, as leading blanks are not skipped.
// Returns 0 or a negative error, not a register number.
extern "C" int mtrr_parse_command(char *line)
{
	if (!strncmp(line, "disable=", 8))
		return parse_disable(line + 8);
	if (!strncmp(line, "base=", 5))
		return parse_add(line + 5);
	return -EINVAL;
}
