// debugfs files: the default file operations and the typed value, boolean and blob files.
#include <quorv/debugfs.h>
#include <quorv/errno.h>
#include <quorv/fs.h>
#include <quorv/libfs.h>
#include <quorv/uaccess.h>

namespace {

ssize_t default_read_file(file *, char __user *, size_t, loff_t *) { return 0; }
ssize_t default_write_file(file *, const char __user *, size_t count, loff_t *) { return (ssize_t)count; }

int default_open(inode *inode, file *file)
{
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

template <typename T>
int set_value(void *data, u64 val)
{
	*static_cast<T *>(data) = (T)val;
	return 0;
}

DEBUGFS_ATTR(fops_u8, get_value<u8>, set_value<u8>, "%llu\n");
DEBUGFS_ATTR(fops_u8_ro, get_value<u8>, nullptr, "%llu\n");
DEBUGFS_ATTR(fops_u8_wo, nullptr, set_value<u8>, "%llu\n");
DEBUGFS_ATTR(fops_u16, get_value<u16>, set_value<u16>, "%llu\n");
DEBUGFS_ATTR(fops_u16_ro, get_value<u16>, nullptr, "%llu\n");
DEBUGFS_ATTR(fops_u16_wo, nullptr, set_value<u16>, "%llu\n");
DEBUGFS_ATTR(fops_u32, get_value<u32>, set_value<u32>, "%llu\n");
DEBUGFS_ATTR(fops_u32_ro, get_value<u32>, nullptr, "%llu\n");
DEBUGFS_ATTR(fops_u32_wo, nullptr, set_value<u32>, "%llu\n");
DEBUGFS_ATTR(fops_u64, get_value<u64>, set_value<u64>, "%llu\n");
DEBUGFS_ATTR(fops_u64_ro, get_value<u64>, nullptr, "%llu\n");
DEBUGFS_ATTR(fops_u64_wo, nullptr, set_value<u64>, "%llu\n");
DEBUGFS_ATTR(fops_x8, get_value<u8>, set_value<u8>, "0x%02llx\n");
DEBUGFS_ATTR(fops_x8_ro, get_value<u8>, nullptr, "0x%02llx\n");
DEBUGFS_ATTR(fops_x8_wo, nullptr, set_value<u8>, "0x%02llx\n");
DEBUGFS_ATTR(fops_x16, get_value<u16>, set_value<u16>, "0x%04llx\n");
DEBUGFS_ATTR(fops_x16_ro, get_value<u16>, nullptr, "0x%04llx\n");
DEBUGFS_ATTR(fops_x16_wo, nullptr, set_value<u16>, "0x%04llx\n");
DEBUGFS_ATTR(fops_x32, get_value<u32>, set_value<u32>, "0x%08llx\n");
DEBUGFS_ATTR(fops_x32_ro, get_value<u32>, nullptr, "0x%08llx\n");
DEBUGFS_ATTR(fops_x32_wo, nullptr, set_value<u32>, "0x%08llx\n");
DEBUGFS_ATTR(fops_size_t, get_value<size_t>, set_value<size_t>, "%llu\n");

// Read-only without a write bit, read-write with a read bit, else write-only.
dentry *create_typed(const char *name, umode_t mode, dentry *parent, void *value,
		     const file_operations *rw, const file_operations *ro, const file_operations *wo)
{
	if (!(mode & S_IWUGO))
		return debugfs_create_file(name, mode, parent, value, ro);
	if (!(mode & S_IRUGO))
		return debugfs_create_file(name, mode, parent, value, wo);
	return debugfs_create_file(name, mode, parent, value, rw);
}

ssize_t read_file_bool(file *file, char __user *user_buf, size_t count, loff_t *ppos)
{
	u32 *val = static_cast<u32 *>(file->private_data);
	char buf[2] = {*val ? 'Y' : 'N', '\n'};
	return simple_read_from_buffer(user_buf, count, ppos, buf, 2);
}

ssize_t write_file_bool(file *file, const char __user *user_buf, size_t count, loff_t *)
{
	char buf[32];
	size_t buf_size = count < sizeof(buf) - 1 ? count : sizeof(buf) - 1;
	if (copy_from_user(buf, user_buf, buf_size))
		return -EFAULT;
	u32 *val = static_cast<u32 *>(file->private_data);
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
	return (ssize_t)count;
}

const file_operations fops_bool = {
	.read = read_file_bool,
	.write = write_file_bool,
	.open = default_open,
};

ssize_t read_file_blob(file *file, char __user *user_buf, size_t count, loff_t *ppos)
{
	debugfs_blob_wrapper *blob = static_cast<debugfs_blob_wrapper *>(file->private_data);
	return simple_read_from_buffer(user_buf, count, ppos, blob->data, blob->size);
}

const file_operations fops_blob = {
	.read = read_file_blob,
	.open = default_open,
};

}  // namespace

extern "C" {

const file_operations debugfs_file_operations = {
	.read = default_read_file,
	.write = default_write_file,
	.open = default_open,
};

dentry *debugfs_create_u8(const char *name, umode_t mode, dentry *parent, u8 *value)
{
	return create_typed(name, mode, parent, value, &fops_u8, &fops_u8_ro, &fops_u8_wo);
}

dentry *debugfs_create_u16(const char *name, umode_t mode, dentry *parent, u16 *value)
{
	return create_typed(name, mode, parent, value, &fops_u16, &fops_u16_ro, &fops_u16_wo);
}

dentry *debugfs_create_u32(const char *name, umode_t mode, dentry *parent, u32 *value)
{
	return create_typed(name, mode, parent, value, &fops_u32, &fops_u32_ro, &fops_u32_wo);
}

dentry *debugfs_create_u64(const char *name, umode_t mode, dentry *parent, u64 *value)
{
	return create_typed(name, mode, parent, value, &fops_u64, &fops_u64_ro, &fops_u64_wo);
}

dentry *debugfs_create_x8(const char *name, umode_t mode, dentry *parent, u8 *value)
{
	return create_typed(name, mode, parent, value, &fops_x8, &fops_x8_ro, &fops_x8_wo);
}

dentry *debugfs_create_x16(const char *name, umode_t mode, dentry *parent, u16 *value)
{
	return create_typed(name, mode, parent, value, &fops_x16, &fops_x16_ro, &fops_x16_wo);
}

dentry *debugfs_create_x32(const char *name, umode_t mode, dentry *parent, u32 *value)
{
	return create_typed(name, mode, parent, value, &fops_x32, &fops_x32_ro, &fops_x32_wo);
}

dentry *debugfs_create_size_t(const char *name, umode_t mode, dentry *parent, size_t *value)
{
	return debugfs_create_file(name, mode, parent, value, &fops_size_t);
}

dentry *debugfs_create_bool(const char *name, umode_t mode, dentry *parent, u32 *value)
{
	return debugfs_create_file(name, mode, parent, value, &fops_bool);
}

dentry *debugfs_create_blob(const char *name, umode_t mode, dentry *parent,
			    debugfs_blob_wrapper *blob)
{
	return debugfs_create_file(name, mode, parent, blob, &fops_blob);
}

}  // extern "C"
