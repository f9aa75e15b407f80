// Reading, writing and seeking: access mode, user buffer and range checks in front of a
// file's operations, segment arrays, and the standard seek operations.
#include <quorv/aio.h>
#include <quorv/beancounter.h>
#include <quorv/dcache.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fdtable.h>
#include <quorv/file.h>
#include <quorv/fsnotify.h>
#include <quorv/locks.h>
#include <quorv/mutex.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/smp_lock.h>
#include <quorv/uaccess.h>

namespace {
// Carries read, write and seek calls from a descriptor to the operations of the open file. A
// transfer call looks the file up and passes a local copy of the position down to the vfs
// functions, which check access mode, operations, user memory and range before data moves. They
// then use the file's plain or its asynchronous operation; the latter runs on a request on the
// stack that is waited for. Calls that work at the file's own position store it back afterwards.
// Byte counts and negative error codes share one return value, from which the accounting is
// derived. Seeks go through vfs_llseek.
typedef ssize_t (*io_fn_t)(file *, char __user *, size_t, loff_t *);

bool user_range_ok(int type, const void __user *buf, size_t count)
{
	return access_ok(type, buf, count);
}

// Here the vectored operation is preferred and the plain one is the fallback, the opposite of
// vfs_read and vfs_write. ret changes its meaning on the way: first the total length of the
// segments, then the outcome of the transfer.
ssize_t do_readv_writev(int type, file *filp, const iovec __user *uvector, unsigned long nr_segs, loff_t *pos)
{
	iovec iovstack[UIO_FASTIOV];
	iovec *iov = iovstack;
	ssize_t ret;

	if (!filp->f_op) {
		ret = -EINVAL;
		goto out;
	}
	// Up to UIO_FASTIOV segments land in iovstack, more in an allocated array. iov is set on
	// failure too, so the clean-up at out can rely on it. A total of 0 ends the call here without
	// reaching the file.
	ret = rw_copy_check_uvector(type, uvector, nr_segs, UIO_FASTIOV, iovstack, &iov);
	if (ret <= 0)
		goto out;
	{
		// Only a negative answer is used. The capped length is dropped, because the segments
		// themselves are not shortened to match it.
		int check = rw_verify_area(type, filp, pos, (size_t)ret);
		if (check < 0) {
			ret = check;
			goto out;
		}
	}
	{
		iov_fn_t fnv = type == READ ? filp->f_op->aio_read : filp->f_op->aio_write;
		// The write operation takes a const buffer; the cast gives both directions one type, so a
		// single segment loop serves them.
		io_fn_t fn = type == READ ? filp->f_op->read : reinterpret_cast<io_fn_t>(filp->f_op->write);
		if (fnv)
			ret = do_sync_readv_writev(filp, iov, nr_segs, (size_t)ret, pos, fnv);
		else
			ret = do_loop_readv_writev(filp, iov, nr_segs, pos, fn);
	}
out:
	// After a failed allocation iov is null, which kfree accepts.
	if (iov != iovstack)
		kfree(iov);
	// A read that returns 0 still counts as an access, but a write must have moved data to count
	// as a modification. Errors notify nobody.
	if (type == READ ? ret >= 0 : ret > 0) {
		if (type == READ)
			fsnotify_access(filp->f_path.dentry);
		else
			fsnotify_modify(filp->f_path.dentry);
	}
	return ret;
}

// A synchronous request that asked for a retry sleeps until it is kicked.
void wait_on_retry_sync_kiocb(kiocb *iocb)
{
	// The state is set before the bit is tested. A kick arriving between the test and schedule()
	// then makes the task runnable again instead of being lost.
	set_current_state(TASK_UNINTERRUPTIBLE);
	if (!test_and_clear_bit(KIF_KICKED, &iocb->ki_flags))
		schedule();
	__set_current_state(TASK_RUNNING);
}

// Runs an asynchronous operation on a request built on the stack and waits for its answer.
ssize_t sync_kiocb_run(file *filp, const iovec *iov, unsigned long nr_segs, size_t len, loff_t *ppos,
		       iov_fn_t fn, bool vector)
{
	kiocb kiocb;
	init_sync_kiocb(&kiocb, filp, current);
	kiocb.ki_pos = *ppos;
	kiocb.ki_left = len;
	if (vector)
		kiocb.ki_nbytes = len;
	ssize_t ret;
	// Each retry passes the request's current ki_pos, so progress recorded there before the retry
	// is kept.
	while ((ret = fn(&kiocb, iov, nr_segs, kiocb.ki_pos)) == -EIOCBRETRY)
		wait_on_retry_sync_kiocb(&kiocb);
	// The operation is still in flight and holds a pointer to the request in this stack frame, so
	// the function must not return before it completes.
	if (ret == -EIOCBQUEUED)
		ret = wait_on_sync_kiocb(&kiocb);
	*ppos = kiocb.ki_pos;
	return ret;
}

loff_t file_pos_read(file *f) { return f->f_pos; }
void file_pos_write(file *f, loff_t pos) { f->f_pos = pos; }
}  // namespace

extern "C" {

// Serves files that offer aio_read but no plain read, by wrapping the buffer in a single segment.
// The caller must have made sure that aio_read exists.
ssize_t do_sync_read(file *filp, char __user *buf, size_t len, loff_t *ppos)
{
	iovec iov = {.iov_base = buf, .iov_len = len};
	return sync_kiocb_run(filp, &iov, 1, len, ppos, filp->f_op->aio_read, false);
}
EXPORT_SYMBOL(do_sync_read);

ssize_t do_sync_write(file *filp, const char __user *buf, size_t len, loff_t *ppos)
{
	iovec iov = {.iov_base = const_cast<char __user *>(buf), .iov_len = len};
	return sync_kiocb_run(filp, &iov, 1, len, ppos, filp->f_op->aio_write, false);
}
EXPORT_SYMBOL(do_sync_write);

ssize_t do_sync_readv_writev(file *filp, const iovec *iov, unsigned long nr_segs, size_t len, loff_t *ppos,
			     iov_fn_t fn)
{
	return sync_kiocb_run(filp, iov, nr_segs, len, ppos, fn, true);
}

// Emulates a vectored transfer with one plain call per segment. Bytes already moved win over a
// later error: with segments of 100 and 50 bytes, a first call giving 100 and a second giving
// -EFAULT return 100. An error is returned only when nothing was moved before it.
ssize_t do_loop_readv_writev(file *filp, iovec *iov, unsigned long nr_segs, loff_t *ppos, io_fn_t fn)
{
	ssize_t ret = 0;
	for (; nr_segs > 0; nr_segs--, iov++) {
		ssize_t nr = fn(filp, static_cast<char __user *>(iov->iov_base), iov->iov_len, ppos);
		if (nr < 0) {
			if (!ret)
				ret = nr;
			break;
		}
		ret += nr;
		// A short segment ends the transfer, since going on would leave a gap in the data: 60 of
		// 100 bytes returns 60 and the next segment is not tried.
		if ((size_t)nr != iov->iov_len)
			break;
	}
	return ret;
}

// Returns the length a transfer may use, or a negative error. The length can be smaller than
// count, so single-buffer callers must pass on the returned value and not their own count.
int rw_verify_area(int read_write, file *file, loff_t *ppos, size_t count)
{
	loff_t pos = *ppos;
	// Such a count could not be told from an error code once returned as ssize_t.
	if ((ssize_t)count < 0)
		return -EINVAL;
	if (pos < 0)
		return -EINVAL;
	// Checked in unsigned arithmetic: a signed overflow would be no test at all.
	if ((unsigned long long)pos + count > (unsigned long long)MAX_LFS_FILESIZE)
		return -EINVAL;
	dentry *d = file->f_path.dentry;
	inode *in = d ? d->d_inode : nullptr;
	// The lock check is entered only for an inode that has file locks and is subject to mandatory
	// locking.
	if (in && in->i_flock && mandatory_lock(in)) {
		int ret = locks_mandatory_area(read_write == READ ? FLOCK_VERIFY_READ : FLOCK_VERIFY_WRITE, in, file,
					       pos, count);
		if (ret < 0)
			return ret;
	}
	// An oversized request is cut to MAX_RW_COUNT and so becomes a short transfer, not an error.
	// The cap also keeps the result within int.
	return count > (size_t)MAX_RW_COUNT ? (int)MAX_RW_COUNT : (int)count;
}

ssize_t vfs_read(file *file, char __user *buf, size_t count, loff_t *pos)
{
	if (!(file->f_mode & FMODE_READ))
		return -EBADF;
	if (!file->f_op || (!file->f_op->read && !file->f_op->aio_read))
		return -EINVAL;
	// Reading a file writes to user memory, hence VERIFY_WRITE. The whole requested range is
	// checked, before the count is capped.
	if (!user_range_ok(VERIFY_WRITE, buf, count))
		return -EFAULT;
	int ret = rw_verify_area(READ, file, pos, count);
	if (ret < 0)
		return ret;
	ssize_t n = file->f_op->read ? file->f_op->read(file, buf, (size_t)ret, pos)
				     : do_sync_read(file, buf, (size_t)ret, pos);
	if (n > 0) {
		fsnotify_access(file->f_path.dentry);
		current->ioac.rchar += (u64)n;
	}
	// Calls refused by the checks above are not counted; one that reached the operation is, even
	// if it failed.
	current->ioac.syscr++;
	return n;
}

ssize_t vfs_write(file *file, const char __user *buf, size_t count, loff_t *pos)
{
	if (!(file->f_mode & FMODE_WRITE))
		return -EBADF;
	if (!file->f_op || (!file->f_op->write && !file->f_op->aio_write))
		return -EINVAL;
	// The directions are swapped against vfs_read: the user buffer is only a source here.
	if (!user_range_ok(VERIFY_READ, buf, count))
		return -EFAULT;
	int ret = rw_verify_area(WRITE, file, pos, count);
	if (ret < 0)
		return ret;
	ssize_t n = file->f_op->write ? file->f_op->write(file, buf, (size_t)ret, pos)
				      : do_sync_write(file, buf, (size_t)ret, pos);
	if (n > 0) {
		fsnotify_modify(file->f_path.dentry);
		current->ioac.wchar += (u64)n;
	}
	current->ioac.syscw++;
	return n;
}

// Copies and checks a segment array and returns the total length or a negative error. The caller
// owns *ret_pointer whenever it differs from fast_pointer, also after an error, and must free it.
ssize_t rw_copy_check_uvector(int type, const iovec __user *uvector, unsigned long nr_segs,
			      unsigned long fast_segs, iovec *fast_pointer, iovec **ret_pointer)
{
	iovec *iov = fast_pointer;
	ssize_t ret = 0;

	if (nr_segs == 0)
		goto out;
	// Tested before the multiplication below, so the allocation size stays bounded.
	if (nr_segs > UIO_MAXIOV) {
		ret = -EINVAL;
		goto out;
	}
	if (nr_segs > fast_segs) {
		iov = static_cast<iovec *>(kmalloc(nr_segs * sizeof(iovec), GFP_KERNEL));
		if (!iov) {
			ret = -ENOMEM;
			goto out;
		}
	}
	if (copy_from_user(iov, uvector, nr_segs * sizeof(*uvector))) {
		ret = -EFAULT;
		goto out;
	}
	for (unsigned long seg = 0; seg < nr_segs; seg++) {
		ssize_t len = (ssize_t)iov[seg].iov_len;
		// The running total must stay within 0x7fffffff to fit the result: 0x7ffffff0 followed by
		// a segment of 0x10 would make 0x80000000 and gives -EINVAL.
		if (len < 0 || (size_t)ret + (size_t)len > (size_t)0x7fffffff) {
			ret = -EINVAL;
			goto out;
		}
		if (!user_range_ok(type == READ ? VERIFY_WRITE : VERIFY_READ, iov[seg].iov_base, (size_t)len)) {
			ret = -EFAULT;
			goto out;
		}
		ret += len;
	}
out:
	*ret_pointer = iov;
	return ret;
}

// Trims the array in place to `to` bytes and returns how many segments remain in use. For lengths
// 100, 100, 100 and to = 150 the second becomes 50 and the result is 2. With to = 0 the result is
// 0 and nothing changes.
unsigned long iov_shorten(iovec *iov, unsigned long nr_segs, size_t to)
{
	unsigned long seglen = 0;
	size_t len = 0;
	while (len < to && seglen < nr_segs) {
		seglen++;
		if (len + iov->iov_len >= to) {
			iov->iov_len = to - len;
			break;
		}
		len += iov->iov_len;
		iov++;
	}
	return seglen;
}

ssize_t vfs_readv(file *file, const iovec __user *vec, unsigned long vlen, loff_t *pos)
{
	if (!(file->f_mode & FMODE_READ))
		return -EBADF;
	if (!file->f_op || (!file->f_op->aio_read && !file->f_op->read))
		return -EINVAL;
	return do_readv_writev(READ, file, vec, vlen, pos);
}

ssize_t vfs_writev(file *file, const iovec __user *vec, unsigned long vlen, loff_t *pos)
{
	if (!(file->f_mode & FMODE_WRITE))
		return -EBADF;
	if (!file->f_op || (!file->f_op->aio_write && !file->f_op->write))
		return -EINVAL;
	return do_readv_writev(WRITE, file, vec, vlen, pos);
}

loff_t no_llseek(file *, loff_t, int) { return -ESPIPE; }
EXPORT_SYMBOL(no_llseek);

// Runs under the big kernel lock and refuses negative results, but sets no upper limit. SEEK_SET
// matches no case, so its offset is taken as it is.
loff_t default_llseek(file *file, loff_t offset, int origin)
{
	lock_kernel();
	loff_t retval;
	switch (origin) {
	case SEEK_END:
		offset += i_size_read(file->f_path.dentry->d_inode);
		break;
	case SEEK_CUR:
		// Asking for the current position changes nothing, so neither f_pos nor f_version is
		// written.
		if (offset == 0) {
			retval = file->f_pos;
			goto out;
		}
		offset += file->f_pos;
		break;
	}
	retval = -EINVAL;
	if (offset >= 0) {
		if (offset != file->f_pos) {
			file->f_pos = offset;
			file->f_version = 0;
		}
		retval = offset;
	}
out:
	unlock_kernel();
	return retval;
}
EXPORT_SYMBOL(default_llseek);

// Takes no lock; serialising seeks is left to the caller, as generic_file_llseek does with the
// inode's mutex.
loff_t generic_file_llseek_unlocked(file *file, loff_t offset, int origin)
{
	inode *inode = file->f_mapping->host;
	switch (origin) {
	case SEEK_END:
		offset += i_size_read(inode);
		break;
	case SEEK_CUR:
		if (offset == 0)
			return file->f_pos;
		offset += file->f_pos;
		break;
	}
	// Tested after the origin is added: SEEK_END with -150 on a file of 100 bytes gives -50 and
	// -EINVAL, and the position stays. Seeking past the end is allowed up to s_maxbytes.
	if (offset < 0 || offset > inode->i_sb->s_maxbytes)
		return -EINVAL;
	if (offset != file->f_pos) {
		file->f_pos = offset;
		file->f_version = 0;
	}
	return offset;
}

loff_t generic_file_llseek(file *file, loff_t offset, int origin)
{
	inode *inode = file->f_mapping->host;
	mutex_guard guard(&inode->i_mutex);
	return generic_file_llseek_unlocked(file, offset, origin);
}
EXPORT_SYMBOL(generic_file_llseek);

loff_t vfs_llseek(file *file, loff_t offset, int origin)
{
	// Without FMODE_LSEEK the answer stays -ESPIPE, even if the file has a seek operation of its
	// own.
	loff_t (*fn)(struct file *, loff_t, int) = no_llseek;
	if (file->f_mode & FMODE_LSEEK) {
		fn = default_llseek;
		if (file->f_op && file->f_op->llseek)
			fn = file->f_op->llseek;
	}
	return fn(file, offset, origin);
}

}

namespace {
// A transfer at the descriptor's own position, which moves with it.
template <typename Buf, typename Count>
long at_file_pos(unsigned int fd, Buf buf, Count count, ssize_t (*io)(file *, Buf, Count, loff_t *))
{
	int fput_needed;
	file *f = fget_light(fd, &fput_needed);
	if (!f)
		return -EBADF;
	// The operation advances this copy, not f_pos. It is stored back whatever the result, so after
	// an error f_pos takes the value the operation left here.
	loff_t pos = file_pos_read(f);
	ssize_t ret = io(f, buf, count, &pos);
	file_pos_write(f, pos);
	fput_light(f, fput_needed);
	return ret;
}

// A transfer at a given position, for files that allow it (`mode`: FMODE_PREAD or FMODE_PWRITE).
template <typename Buf, typename Count>
long at_given_pos(unsigned int fd, Buf buf, Count count, loff_t pos, fmode_t mode,
		  ssize_t (*io)(file *, Buf, Count, loff_t *))
{
	// Comes before the lookup, so a negative position gives -EINVAL even for a bad descriptor.
	if (pos < 0)
		return -EINVAL;
	int fput_needed;
	file *f = fget_light(fd, &fput_needed);
	if (!f)
		return -EBADF;
	ssize_t ret = -ESPIPE;
	// pos is this function's own copy: its advance is discarded and f_pos is never touched.
	if (f->f_mode & mode)
		ret = io(f, buf, count, &pos);
	fput_light(f, fput_needed);
	return ret;
}

loff_t split_pos(unsigned long pos_l, unsigned long pos_h)
{
	// Widened before the shift, because shifting a 32-bit long by 32 is undefined. pos_h = 1 and
	// pos_l = 0x10 give 0x100000010; a set top bit in pos_h gives a negative position, which the
	// callers refuse.
	return (loff_t)(((unsigned long long)pos_h << 32) | pos_l);
}

// The caller's beancounter counts read and write calls that moved something, and their bytes.
void ub_count_rw(int type, long ret)
{
	if (ret <= 0)
		return;
	user_beancounter *ub = current->exec_ub;
	if (type == READ) {
		ub_percpu_add(ub, &ub_percpu_struct::read, 1);
		ub_percpu_add(ub, &ub_percpu_struct::rchar, ret);
	} else {
		ub_percpu_add(ub, &ub_percpu_struct::write, 1);
		ub_percpu_add(ub, &ub_percpu_struct::wchar, ret);
	}
}

// The segment-array calls count themselves in the task, whatever became of the descriptor.
void task_count_rw(int type, long ret)
{
	task_io_accounting &ioac = current->ioac;
	if (type == READ) {
		if (ret > 0)
			ioac.rchar += (u64)ret;
		ioac.syscr++;
	} else {
		if (ret > 0)
			ioac.wchar += (u64)ret;
		ioac.syscw++;
	}
}
}  // namespace

extern "C" {
long sys_read(unsigned int fd, char __user *buf, size_t count)
{
	long ret = at_file_pos(fd, buf, count, vfs_read);
	ub_count_rw(READ, ret);
	return ret;
}

long sys_write(unsigned int fd, const char __user *buf, size_t count)
{
	long ret = at_file_pos(fd, buf, count, vfs_write);
	ub_count_rw(WRITE, ret);
	return ret;
}

long sys_pread64(unsigned int fd, char __user *buf, size_t count, loff_t pos)
{
	long ret = at_given_pos(fd, buf, count, pos, FMODE_PREAD, vfs_read);
	ub_count_rw(READ, ret);
	return ret;
}

long sys_pwrite64(unsigned int fd, const char __user *buf, size_t count, loff_t pos)
{
	long ret = at_given_pos(fd, buf, count, pos, FMODE_PWRITE, vfs_write);
	ub_count_rw(WRITE, ret);
	return ret;
}

long sys_readv(unsigned long fd, const iovec __user *vec, unsigned long vlen)
{
	long ret = at_file_pos((unsigned)fd, vec, vlen, vfs_readv);
	ub_count_rw(READ, ret);
	// vfs_readv leaves the task's counters alone, unlike vfs_read, so nothing is counted twice.
	task_count_rw(READ, ret);
	return ret;
}

long sys_writev(unsigned long fd, const iovec __user *vec, unsigned long vlen)
{
	long ret = at_file_pos((unsigned)fd, vec, vlen, vfs_writev);
	ub_count_rw(WRITE, ret);
	task_count_rw(WRITE, ret);
	return ret;
}

long sys_preadv(unsigned long fd, const iovec __user *vec, unsigned long vlen, unsigned long pos_l,
		unsigned long pos_h)
{
	loff_t pos = split_pos(pos_l, pos_h);
	// at_given_pos has the same test, but returning here also skips the task accounting.
	if (pos < 0)
		return -EINVAL;
	long ret = at_given_pos((unsigned)fd, vec, vlen, pos, FMODE_PREAD, vfs_readv);
	task_count_rw(READ, ret);
	return ret;
}

long sys_pwritev(unsigned long fd, const iovec __user *vec, unsigned long vlen, unsigned long pos_l,
		 unsigned long pos_h)
{
	loff_t pos = split_pos(pos_l, pos_h);
	if (pos < 0)
		return -EINVAL;
	long ret = at_given_pos((unsigned)fd, vec, vlen, pos, FMODE_PWRITE, vfs_writev);
	task_count_rw(WRITE, ret);
	return ret;
}

long sys_lseek(unsigned int fd, long offset, unsigned int origin)
{
	int fput_needed;
	file *f = fget_light(fd, &fput_needed);
	if (!f)
		return -EBADF;
	long retval = -EINVAL;
	// origin is unsigned, so this one comparison also rejects values that were negative in the
	// caller.
	if (origin <= SEEK_END) {
		loff_t res = vfs_llseek(f, offset, (int)origin);
		retval = (long)res;
		// The position moved but does not fit the result.
		if (res != (loff_t)retval)
			retval = -EOVERFLOW;
	}
	if (fput_needed)
		fput(f);
	return retval;
}

long sys_llseek(unsigned int fd, unsigned long offset_high, unsigned long offset_low, loff_t __user *result,
		unsigned int origin)
{
	int fput_needed;
	file *f = fget_light(fd, &fput_needed);
	if (!f)
		return -EBADF;
	long retval = -EINVAL;
	if (origin <= SEEK_END) {
		loff_t offset = vfs_llseek(f, (loff_t)(((unsigned long long)offset_high << 32) | offset_low), (int)origin);
		retval = (long)offset;
		// A negative offset is an error code and is returned as such. Otherwise the position goes
		// out through result and the call returns 0, so large positions need not fit a long.
		if (offset >= 0) {
			// If the copy fails, the call returns -EFAULT although the seek has already taken
			// effect.
			retval = copy_to_user(result, &offset, sizeof(offset)) ? -EFAULT : 0;
		}
	}
	if (fput_needed)
		fput(f);
	return retval;
}
}
