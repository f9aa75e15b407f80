// Directory listing: the file system enumerates entries through a filler under the
// directory's lock; the fillers pack them into the caller's buffer in one of three formats.
#include <quorv/dcache.h>
#include <quorv/dirent.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/kernel.h>
#include <quorv/mutex.h>
#include <quorv/uaccess.h>

namespace {

// Far beyond any file system's name limit, and small enough that every record length fits
// the 16-bit d_reclen.
constexpr int MAX_NAMLEN = 0xff00;

// The record header is built here and copied out in one go; the name follows it.
bool put_record(void __user *rec, const void *head, size_t head_len, const char *name, int namlen)
{
	// Returns true on success, unlike the fillers, which return 0. The terminator is copied on its
	// own, so name need not end in a zero byte. Padding up to the record length is not written
	// here.
	const char zero = 0;
	char __user *p = static_cast<char __user *>(rec);
	return !copy_to_user(p, head, head_len) && !copy_to_user(p + head_len, name, (unsigned long)namlen) &&
	       !copy_to_user(p + head_len + namlen, &zero, 1);
}

// Progress of one call: current_dir is where the next record goes, previous the last finished
// record (null until there is one), count the bytes still free.
struct getdents_callback64 {
	quorv_dirent64 __user *current_dir;
	quorv_dirent64 __user *previous;
	int count;
	int error;
};

struct getdents_callback {
	quorv_dirent __user *current_dir;
	quorv_dirent __user *previous;
	int count;
	int error;
};

// result is 0 until an entry is taken, then 1, or a negative error.
struct readdir_callback {
	old_quorv_dirent __user *dirent;
	int result;
};

constexpr size_t dirent64_head = offsetof(quorv_dirent64, d_name);
constexpr size_t dirent_head = offsetof(quorv_dirent, d_name);
constexpr size_t old_dirent_head = offsetof(old_quorv_dirent, d_name);

// The header fields of each format, laid out as the user record has them.
struct __attribute__((packed)) dirent64_fields {
	u64 d_ino;
	s64 d_off;
	unsigned short d_reclen;
	unsigned char d_type;
};
// 8 + 8 + 2 + 1 = 19 bytes. Without packing, tail padding would push the name away from where
// d_name starts.
static_assert(sizeof(dirent64_fields) == dirent64_head);

struct __attribute__((packed)) dirent_fields {
	unsigned long d_ino;
	unsigned long d_off;
	unsigned short d_reclen;
};
static_assert(sizeof(dirent_fields) == dirent_head);

struct __attribute__((packed)) old_dirent_fields {
	unsigned long d_ino;
	unsigned long d_offset;
	unsigned short d_namlen;
};
static_assert(sizeof(old_dirent_fields) == old_dirent_head);

int filldir64(void *__buf, const char *name, int namlen, loff_t offset, u64 ino, unsigned d_type)
{
	auto *buf = static_cast<getdents_callback64 *>(__buf);
	// Preset for a record that does not fit, and left in place on success. The caller uses it only
	// if no record was written, so a buffer too small for the first entry gives -EINVAL.
	buf->error = -EINVAL;
	if (namlen < 0 || namlen > MAX_NAMLEN)
		return -EINVAL;
	// Header, name and terminator, rounded up to 8: a name of 5 bytes needs 19 + 5 + 1 = 25 and
	// takes 32.
	int reclen = (int)ALIGN(dirent64_head + (size_t)namlen + 1, 8);
	if (reclen > buf->count)
		return -EINVAL;
	// A record's d_off tells where the entry after it starts, which is known only now that this
	// entry arrives. So it is filled in one call late.
	if (buf->previous) {
		s64 off = offset;
		if (copy_to_user(&buf->previous->d_off, &off, sizeof(off)))
			goto efault;
	}
	{
		dirent64_fields head = {ino, 0, (unsigned short)reclen, (unsigned char)d_type};
		if (!put_record(buf->current_dir, &head, sizeof(head), name, namlen))
			goto efault;
	}
	// Advanced only after the whole record is copied, so a failed entry is not part of the
	// returned byte count.
	buf->previous = buf->current_dir;
	buf->current_dir = reinterpret_cast<quorv_dirent64 __user *>(
		reinterpret_cast<char __user *>(buf->current_dir) + reclen);
	buf->count -= reclen;
	return 0;
efault:
	buf->error = -EFAULT;
	return -EFAULT;
}

int filldir(void *__buf, const char *name, int namlen, loff_t offset, u64 ino, unsigned d_type)
{
	auto *buf = static_cast<getdents_callback *>(__buf);
	buf->error = -EINVAL;
	if (namlen < 0 || namlen > MAX_NAMLEN)
		return -EINVAL;
	// The 2 covers the terminator and a type byte: with a 10-byte header, a name of 5 bytes needs
	// 17 and takes 20.
	int reclen = (int)ALIGN(dirent_head + (size_t)namlen + 2, 4);
	if (reclen > buf->count)
		return -EINVAL;
	unsigned long d_ino = (unsigned long)ino;
	// An inode number that does not fit an unsigned long is refused rather than cut to a wrong
	// one.
	if (d_ino != ino) {
		buf->error = -EOVERFLOW;
		return -EOVERFLOW;
	}
	if (buf->previous) {
		unsigned long off = (unsigned long)offset;
		if (copy_to_user(&buf->previous->d_off, &off, sizeof(off)))
			goto efault;
	}
	{
		dirent_fields head = {d_ino, 0, (unsigned short)reclen};
		unsigned char type = (unsigned char)d_type;
		char __user *rec = reinterpret_cast<char __user *>(buf->current_dir);
		// This format has no type field, so the type goes into the record's last byte, here at
		// reclen - 1, behind the terminator and any padding.
		if (!put_record(rec, &head, sizeof(head), name, namlen) ||
		    copy_to_user(rec + reclen - 1, &type, 1))
			goto efault;
	}
	buf->previous = buf->current_dir;
	buf->current_dir = reinterpret_cast<quorv_dirent __user *>(
		reinterpret_cast<char __user *>(buf->current_dir) + reclen);
	buf->count -= reclen;
	return 0;
efault:
	buf->error = -EFAULT;
	return -EFAULT;
}

int fillonedir(void *__buf, const char *name, int namlen, loff_t offset, u64 ino, unsigned)
{
	auto *buf = static_cast<readdir_callback *>(__buf);
	// A second entry is refused, which tells the file system to stop after one.
	if (buf->result)
		return -EINVAL;
	if (namlen < 0 || namlen > MAX_NAMLEN)
		return -EINVAL;
	unsigned long d_ino = (unsigned long)ino;
	if (d_ino != ino) {
		buf->result = -EOVERFLOW;
		return -EOVERFLOW;
	}
	buf->result++;
	old_dirent_fields head = {d_ino, (unsigned long)offset, (unsigned short)namlen};
	if (!put_record(buf->dirent, &head, sizeof(head), name, namlen)) {
		buf->result = -EFAULT;
		return -EFAULT;
	}
	return 0;
}

}  // namespace

extern "C" {

int vfs_readdir(file *file, filldir_t filler, void *buf)
{
	inode *inode = file->f_path.dentry->d_inode;
	if (!file->f_op || !file->f_op->readdir)
		return -ENOTDIR;
	// A task waiting here can still be killed; the lock is then not held and the error is
	// returned.
	int res = mutex_lock_killable(&inode->i_mutex);
	if (res)
		return res;
	res = -ENOENT;
	// Tested under the lock, since the directory may have been removed while the task waited for
	// it.
	if (!(inode->i_flags & S_DEAD)) {
		res = file->f_op->readdir(file, buf, filler);
		if (!(file->f_flags & O_NOATIME))
			touch_atime(file->f_path.mnt, file->f_path.dentry);
	}
	mutex_unlock(&inode->i_mutex);
	return res;
}

long sys_getdents64(unsigned int fd, quorv_dirent64 __user *dirent, unsigned int count)
{
	if (!access_ok(VERIFY_WRITE, dirent, count))
		return -EFAULT;
	// The byte count is returned as a long: a larger buffer is used only up to that.
	if (count > 0x7fffffff)
		count = 0x7fffffff;
	file *f = fget(fd);
	if (!f)
		return -EBADF;
	getdents_callback64 buf = {dirent, nullptr, (int)count, 0};
	long error = vfs_readdir(f, filldir64, &buf);
	if (error >= 0)
		error = buf.error;
	// Once a record is out, the byte count replaces any error from the listing. With no record and
	// no error the result is 0, the end of the directory.
	if (buf.previous) {
		// The last record has no successor to supply its d_off, so it gets the file's position,
		// where the next call goes on.
		s64 off = f->f_pos;
		if (copy_to_user(&buf.previous->d_off, &off, sizeof(off)))
			error = -EFAULT;
		else
			error = (long)count - buf.count;
	}
	fput(f);
	return error;
}

long sys_getdents(unsigned int fd, quorv_dirent __user *dirent, unsigned int count)
{
	if (!access_ok(VERIFY_WRITE, dirent, count))
		return -EFAULT;
	if (count > 0x7fffffff)
		count = 0x7fffffff;
	file *f = fget(fd);
	if (!f)
		return -EBADF;
	getdents_callback buf = {dirent, nullptr, (int)count, 0};
	long error = vfs_readdir(f, filldir, &buf);
	if (error >= 0)
		error = buf.error;
	// As in sys_getdents64, records already delivered take precedence over an error that came
	// after them.
	if (buf.previous) {
		unsigned long off = (unsigned long)f->f_pos;
		if (copy_to_user(&buf.previous->d_off, &off, sizeof(off)))
			error = -EFAULT;
		else
			error = (long)count - buf.count;
	}
	fput(f);
	return error;
}

long sys_old_readdir(unsigned int fd, old_quorv_dirent __user *dirent, unsigned int)
{
	file *f = fget(fd);
	if (!f)
		return -EBADF;
	readdir_callback buf = {dirent, 0};
	long error = vfs_readdir(f, fillonedir, &buf);
	// 1 means an entry was stored; without one, 0 from the listing means the end.
	if (buf.result)
		error = buf.result;
	fput(f);
	return error;
}

}
