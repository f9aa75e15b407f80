// debugfs files: the default file operations and the typed value, boolean and blob files.
#include <quorv/debugfs.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fs.h>
#include <quorv/libfs.h>
#include <quorv/uaccess.h>

namespace {

// Supplies the file operations behind debugfs entries and the creators that bind them to a
// variable or blob. A creator passes the variable's address as the data of debugfs_create_file; it
// travels through the inode's i_private to the open handler and from there to the read and write
// handlers. Integer files go through the simple-attribute helpers with get_value and set_value,
// while boolean and blob files have handlers of their own. The handlers work on the caller's
// memory directly, so that memory must outlive the file.
ssize_t default_read_file(file *, char __user *, size_t, loff_t *) { return 0; }
ssize_t default_write_file(file *, const char __user *, size_t count, loff_t *) { return (ssize_t)count; }

int default_open(inode *inode, file *file)
{
	// The bool and blob handlers fetch their object from private_data, so their tables need this
	// open.
	if (inode->i_private)
		file->private_data = inode->i_private;
	return 0;
}

// One simple-attribute file-operation table per get/set pair and format.
#define DEBUGFS_ATTR(name, get, set, fmt)                                                          \
	int name##_open(inode *inode, file *file)                                                  \
	{                                                                                          \
		return simple_attr_open(inode, file, get, set, fmt);                               \
	}                                                                                          \
	const file_operations name = {                                                             \
		.read = simple_attr_read,                                                          \
		.write = simple_attr_write,                                                        \
		.open = name##_open,                                                               \
		.release = simple_attr_release,                                                    \
	}

template <typename T>
int get_value(void *data, u64 *val)
{
	*val = *static_cast<T *>(data);
	return 0;
}

// The cast keeps only the low bits: writing 300 to a u8 file stores 44.
template <typename T>
int set_value(void *data, u64 val)
{
	*static_cast<T *>(data) = (T)val;
	return 0;
}

// The three tables of a typed file: read-write, read-only and write-only.
struct typed_fops {
	const file_operations *rw, *ro, *wo;
};

// A null getter or setter makes simple_attr_read or simple_attr_write fail with -EACCES, which
// enforces the direction even for an opener who passes the permission check.
#define DEBUGFS_TYPED(name, T, fmt)                                                                \
	DEBUGFS_ATTR(name##_rw, get_value<T>, set_value<T>, fmt);                                  \
	DEBUGFS_ATTR(name##_ro, get_value<T>, nullptr, fmt);                                       \
	DEBUGFS_ATTR(name##_wo, nullptr, set_value<T>, fmt);                                       \
	const typed_fops name = {&name##_rw, &name##_ro, &name##_wo}

DEBUGFS_TYPED(fops_u8, u8, "%llu\n");
DEBUGFS_TYPED(fops_u16, u16, "%llu\n");
DEBUGFS_TYPED(fops_u32, u32, "%llu\n");
DEBUGFS_TYPED(fops_u64, u64, "%llu\n");
// Hex values are padded to the full width of the type: a u8 holding 10 reads as 0x0a.
DEBUGFS_TYPED(fops_x8, u8, "0x%02llx\n");
DEBUGFS_TYPED(fops_x16, u16, "0x%04llx\n");
DEBUGFS_TYPED(fops_x32, u32, "0x%08llx\n");
DEBUGFS_ATTR(fops_size_t, get_value<size_t>, set_value<size_t>, "%llu\n");

// Read-only without a write bit, read-write with a read bit, else write-only.
dentry *create_typed(const char *name, umode_t mode, dentry *parent, void *value, const typed_fops &fops)
{
	// Mode 0444 gives the read-only table, 0200 the write-only one and 0644 the read-write one.
	// The write bit is tested first, so mode 0 also ends up read-only.
	if (!(mode & S_IWUGO))
		return debugfs_create_file(name, mode, parent, value, fops.ro);
	if (!(mode & S_IRUGO))
		return debugfs_create_file(name, mode, parent, value, fops.wo);
	return debugfs_create_file(name, mode, parent, value, fops.rw);
}

ssize_t read_file_bool(file *file, char __user *user_buf, size_t count, loff_t *ppos)
{
	u32 *val = static_cast<u32 *>(file->private_data);
	// There is no terminating NUL; the explicit length of 2 bounds the read, and *ppos makes a
	// following read return end of file.
	char buf[2] = {*val ? 'Y' : 'N', '\n'};
	return simple_read_from_buffer(user_buf, count, ppos, buf, 2);
}

ssize_t write_file_bool(file *file, const char __user *user_buf, size_t count, loff_t *)
{
	char buf[32];
	// Longer input is clipped to 31 bytes, which loses nothing, as the first character alone
	// decides: "yes" sets 1, "no" sets 0.
	size_t buf_size = count < sizeof(buf) - 1 ? count : sizeof(buf) - 1;
	if (copy_from_user(buf, user_buf, buf_size))
		return -EFAULT;
	u32 *val = static_cast<u32 *>(file->private_data);
	// An empty write leaves buf unset, so 0 is substituted; it matches no case and the value stays
	// as it was.
	switch (buf_size ? buf[0] : 0) {
	case 'y':
	case 'Y':
	case '1':
		*val = 1;
		break;
	case 'n':
	case 'N':
	case '0':
		*val = 0;
		break;
	}
	// The full count is reported even for clipped or unrecognised input, so the writer does not
	// send the rest again.
	return (ssize_t)count;
}

const file_operations fops_bool = {
	.read = read_file_bool,
	.write = write_file_bool,
	.open = default_open,
};

ssize_t read_file_blob(file *file, char __user *user_buf, size_t count, loff_t *ppos)
{
	// Pointer and size are fetched on each read, so a change to the wrapper shows in files already
	// open.
	debugfs_blob_wrapper *blob = static_cast<debugfs_blob_wrapper *>(file->private_data);
	return simple_read_from_buffer(user_buf, count, ppos, blob->data, blob->size);
}

const file_operations fops_blob = {
	.read = read_file_blob,
	.open = default_open,
};

}  // namespace

extern "C" {

// debugfs_get_inode falls back to this table when a regular file comes without operations: reads
// are at end of file at once and writes are accepted and dropped.
const file_operations debugfs_file_operations = {
	.read = default_read_file,
	.write = default_write_file,
	.open = default_open,
};

// The typed value files: one creator per width and base.
#define DEBUGFS_CREATE_TYPED(kind, T)                                                              \
	dentry *debugfs_create_##kind(const char *name, umode_t mode, dentry *parent, T *value)    \
	{                                                                                          \
		return create_typed(name, mode, parent, value, fops_##kind);                       \
	}

// The x kinds share their integer type with the u kinds and differ in the output format.
DEBUGFS_CREATE_TYPED(u8, u8)
DEBUGFS_CREATE_TYPED(u16, u16)
DEBUGFS_CREATE_TYPED(u32, u32)
DEBUGFS_CREATE_TYPED(u64, u64)
DEBUGFS_CREATE_TYPED(x8, u8)
DEBUGFS_CREATE_TYPED(x16, u16)
DEBUGFS_CREATE_TYPED(x32, u32)

dentry *debugfs_create_size_t(const char *name, umode_t mode, dentry *parent, size_t *value)
{
	// One table serves every mode here; the permission bits alone decide who may read or write.
	return debugfs_create_file(name, mode, parent, value, &fops_size_t);
}
EXPORT_SYMBOL(debugfs_create_size_t);

dentry *debugfs_create_bool(const char *name, umode_t mode, dentry *parent, u32 *value)
{
	// The handlers access a full u32, so the variable must be that wide and not a one-byte bool.
	return debugfs_create_file(name, mode, parent, value, &fops_bool);
}
EXPORT_SYMBOL(debugfs_create_bool);

dentry *debugfs_create_blob(const char *name, umode_t mode, dentry *parent,
			    debugfs_blob_wrapper *blob)
{
	return debugfs_create_file(name, mode, parent, blob, &fops_blob);
}
EXPORT_SYMBOL(debugfs_create_blob);

}  // extern "C"
