// The copy routines of the register sets: a set's byte window moved to or from a kernel
// buffer or user memory, piece by piece.
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/regset.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

namespace {

// Bytes of [start_pos, end_pos) the window at pos covers; 0 when it covers none.
unsigned int regset_span(unsigned int pos, unsigned int count, int start_pos, int end_pos)
{
	if (count == 0)
		return 0;
	BUG_ON(pos < (unsigned int)start_pos);
	if (end_pos >= 0 && pos >= (unsigned int)end_pos)
		return 0;
	unsigned int copy = count;
	if (end_pos >= 0 && copy > (unsigned int)end_pos - pos)
		copy = (unsigned int)end_pos - pos;
	return copy;
}

}  // namespace

extern "C" {

int user_regset_copyout(unsigned int *pos, unsigned int *count, void **kbuf, void __user **ubuf,
			const void *data, int start_pos, int end_pos)
{
	unsigned int copy = regset_span(*pos, *count, start_pos, end_pos);
	if (!copy)
		return 0;
	const char *src = (const char *)data + (*pos - start_pos);
	if (*kbuf) {
		memcpy(*kbuf, src, copy);
		*kbuf = (char *)*kbuf + copy;
	} else {
		if (copy_to_user(*ubuf, src, copy))
			return -EFAULT;
		*ubuf = (char __user *)*ubuf + copy;
	}
	*pos += copy;
	*count -= copy;
	return 0;
}

int user_regset_copyin(unsigned int *pos, unsigned int *count, const void **kbuf,
		       const void __user **ubuf, void *data, int start_pos, int end_pos)
{
	unsigned int copy = regset_span(*pos, *count, start_pos, end_pos);
	if (!copy)
		return 0;
	char *dst = (char *)data + (*pos - start_pos);
	if (*kbuf) {
		memcpy(dst, *kbuf, copy);
		*kbuf = (const char *)*kbuf + copy;
	} else {
		if (copy_from_user(dst, *ubuf, copy))
			return -EFAULT;
		*ubuf = (const char __user *)*ubuf + copy;
	}
	*pos += copy;
	*count -= copy;
	return 0;
}

}
