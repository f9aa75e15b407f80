// Register sets: a task's registers as numbered blocks of fixed-size entries, read and written
// by the tracing requests and described once per architecture (the register-set view).
#pragma once

#include <quorv/compiler.h>
#include <quorv/types.h>

extern "C" {
struct task_struct;
struct user_regset;

// Entries in use (0: nothing to show for this task).
typedef int user_regset_active_fn(task_struct *target, const user_regset *regset);
// Byte window [pos, pos + count) of the set, into kbuf when it is not null, else to ubuf.
typedef int user_regset_get_fn(task_struct *target, const user_regset *regset, unsigned int pos,
			       unsigned int count, void *kbuf, void __user *ubuf);
typedef int user_regset_set_fn(task_struct *target, const user_regset *regset, unsigned int pos,
			       unsigned int count, const void *kbuf, const void __user *ubuf);

struct user_regset {
	user_regset_get_fn *get;
	user_regset_set_fn *set;  // null: the set cannot be written
	user_regset_active_fn *active;  // null: always the full set
	unsigned int n;
	unsigned int size;
	unsigned int align;
	unsigned int bias;
	unsigned int core_note_type;
};

struct user_regset_view {
	const char *name;
	const user_regset *regsets;
	unsigned int n;
	u32 e_flags;
	u16 e_machine;
	u8 ei_osabi;
};

const user_regset_view *task_user_regset_view(task_struct *task);

// Move the part of [start_pos, end_pos) that the window at *pos covers (end_pos < 0: to the
// end of the window) and advance the window. 0 or -EFAULT.
int user_regset_copyout(unsigned int *pos, unsigned int *count, void **kbuf, void __user **ubuf,
			const void *data, int start_pos, int end_pos);
int user_regset_copyin(unsigned int *pos, unsigned int *count, const void **kbuf,
		       const void __user **ubuf, void *data, int start_pos, int end_pos);
}
