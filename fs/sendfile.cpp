// sendfile: a copy between two descriptors inside the kernel, through the splice engine.
#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/sched.h>
#include <quorv/splice.h>
#include <quorv/syscalls.h>
#include <quorv/uaccess.h>

namespace {
// Moves count bytes from in_fd (at *ppos, or at its own position) to out_fd; max bounds the
// final position (0: the smaller limit of the two file systems).
long do_sendfile(int out_fd, int in_fd, loff_t *ppos, size_t count, loff_t max)
{
	// fget_light sets these flags to say whether a reference was taken, so each fput_light must
	// get the flag of its own file.
	int fput_in, fput_out;
	long retval = -EBADF;
	file *in = fget_light(in_fd, &fput_in);
	if (!in)
		return retval;
	file *out = nullptr;
	loff_t pos;
	if (!(in->f_mode & FMODE_READ))
		goto put_in;
	retval = -ESPIPE;
	// With no offset from the caller, the input file's own position is used and moves with the
	// copy. A caller's offset needs a file that allows positioned reads.
	if (!ppos)
		ppos = &in->f_pos;
	else if (!(in->f_mode & FMODE_PREAD))
		goto put_in;
	retval = rw_verify_area(READ, in, ppos, count);
	if (retval < 0)
		goto put_in;
	// The check returns the length it permits, so the input and then the output can each shorten
	// the request.
	count = retval;

	retval = -EBADF;
	out = fget_light(out_fd, &fput_out);
	if (!out || !(out->f_mode & FMODE_WRITE))
		goto put_out;
	retval = -EINVAL;
	if (!out->f_op || !out->f_op->sendpage)
		goto put_out;
	retval = rw_verify_area(WRITE, out, &out->f_pos, count);
	if (retval < 0)
		goto put_out;
	count = retval;

	if (!max) {
		loff_t in_max = in->f_path.dentry->d_inode->i_sb->s_maxbytes;
		loff_t out_max = out->f_path.dentry->d_inode->i_sb->s_maxbytes;
		max = in_max < out_max ? in_max : out_max;
	}
	pos = *ppos;
	// The sum is compared unsigned so that a large count cannot overflow a signed position. With
	// max 2147483647, pos 2147483000 and count 1000, the count becomes 647; a start at or past max
	// fails with -EOVERFLOW.
	if ((unsigned long long)pos + count > (unsigned long long)max) {
		retval = -EOVERFLOW;
		if (pos >= max)
			goto put_out;
		count = max - pos;
	}
	retval = do_splice_direct(in, ppos, out, count, 0);
	if (retval > 0) {
		current->ioac.rchar += (u64)retval;
		current->ioac.wchar += (u64)retval;
	}
	// The call counters rise even when the splice fails or moves nothing, unlike the byte counters
	// above.
	current->ioac.syscr++;
	current->ioac.syscw++;
	if (*ppos > max)
		retval = -EOVERFLOW;
put_out:
	if (out)
		fput_light(out, fput_out);
put_in:
	fput_light(in, fput_in);
	return retval;
}
}  // namespace

extern "C" {
long sys_sendfile(int out_fd, int in_fd, long __user *offset, size_t count)
{
	if (!offset)
		return do_sendfile(out_fd, in_fd, nullptr, count, 0);
	long off;
	if (copy_from_user(&off, offset, sizeof(off)))
		return -EFAULT;
	loff_t pos = off;
	// The bound keeps the final position representable in a 32-bit long, since it is written back
	// through one.
	long ret = do_sendfile(out_fd, in_fd, &pos, count, 0x7fffffff);
	off = (long)pos;
	// The position goes back even when the copy failed, and a fault here replaces the result of
	// the copy.
	if (copy_to_user(offset, &off, sizeof(off)))
		return -EFAULT;
	return ret;
}

long sys_sendfile64(int out_fd, int in_fd, loff_t __user *offset, size_t count)
{
	if (!offset)
		return do_sendfile(out_fd, in_fd, nullptr, count, 0);
	loff_t pos;
	if (copy_from_user(&pos, offset, sizeof(pos)))
		return -EFAULT;
	long ret = do_sendfile(out_fd, in_fd, &pos, count, 0);
	if (copy_to_user(offset, &pos, sizeof(pos)))
		return -EFAULT;
	return ret;
}
}
