// The file calls start-up makes, on the host: paths name nodes of one in-memory tree (hard
// links share a node), descriptors are a small table, and sys_mount answers per type. Sizes
// are capped so that crafted archives cannot exhaust the host.
#include <map>
#include <memory>

#include "host_kernel.h"
#include "vfs_calls_host.h"

#include <asm/pgtable.h>
#include <asm/stat.h>
#include <quorv/errno.h>
#include <quorv/mount.h>
#include <quorv/syscalls.h>

namespace {

constexpr unsigned IFMT = 0170000, IFDIR = 0040000, IFREG = 0100000, IFLNK = 0120000;
// 1048576 bytes for each file. sys_write and sys_ftruncate check it before they resize the data.
constexpr size_t MAX_FILE = 1 << 20;
// Compared with the size of the tree, so the root and every extra hard link use up an entry too.
constexpr size_t MAX_NODES = 4096;

// Keys are paths as normalise returns them. Nodes are shared, so a second hard link is another key
// for the same node, and an open descriptor keeps its node alive after the last name is gone.
std::map<std::string, std::shared_ptr<host_vfs_node>> tree;
struct open_file {
	std::shared_ptr<host_vfs_node> node;
	size_t pos;
};
std::map<int, open_file> fds;
std::vector<std::string> mounts;
std::map<std::string, std::pair<int, int>> mount_results;  // writable, read-only
std::string cwd = "/";
std::vector<std::pair<unsigned long, unsigned long>> initrd_freed;

void vfs_calls_reset()
{
	tree.clear();
	// The root has to exist before anything else, because may_create demands a parent directory
	// for each new entry.
	auto root = std::make_shared<host_vfs_node>();
	root->mode = IFDIR | 0755;
	root->links = 1;
	tree["/"] = root;
	fds.clear();
	mounts.clear();
	mount_results.clear();
	cwd = "/";
	initrd_freed.clear();
}
HOST_RESET_HOOK(vfs_calls_reset);

// "/a/b" form: relative names start at the current directory; "." and ".." are resolved, ".."
// at the root stays there. Symbolic links in the middle are not followed.
std::string normalise(const char *p)
{
	// A null name acts as an empty one and so gives the current directory.
	std::string in = p ? p : "";
	std::vector<std::string> parts;
	std::string base = in.size() && in[0] == '/' ? "" : cwd;
	// With cwd "/a/b", the name "../c/./d" becomes "/a/b/../c/./d" and ends as "/a/c/d". An
	// absolute name gets a doubled slash in front, which is harmless because empty parts are
	// dropped below.
	std::string all = base + "/" + in;
	size_t i = 0;
	while (i < all.size()) {
		size_t j = all.find('/', i);
		if (j == std::string::npos)
			j = all.size();
		std::string c = all.substr(i, j - i);
		if (c == "..") {
			if (!parts.empty())
				parts.pop_back();
		} else if (!c.empty() && c != ".") {
			parts.push_back(c);
		}
		i = j + 1;
	}
	std::string out;
	for (auto &c : parts)
		out += "/" + c;
	return out.empty() ? "/" : out;
}

std::string parent_of(const std::string &path)
{
	size_t k = path.rfind('/');
	// Needs a normalised path: "/a" gives "/" and "/a/b" gives "/a". Without the case for 0, the
	// parent of a top-level name would be an empty string, which is never a key.
	return k == 0 ? "/" : path.substr(0, k);
}

std::shared_ptr<host_vfs_node> find(const std::string &path)
{
	auto it = tree.find(path);
	return it == tree.end() ? nullptr : it->second;
}

// 0 when a new entry may go at path.
int may_create(const std::string &path)
{
	if (path == "/" || find(path))
		return -EEXIST;
	auto parent = find(parent_of(path));
	if (!parent)
		return -ENOENT;
	if ((parent->mode & IFMT) != IFDIR)
		return -ENOTDIR;
	// Checked last, so a full tree still reports an existing name or a bad parent by its own
	// error.
	if (tree.size() >= MAX_NODES)
		return -ENOSPC;
	return 0;
}

// Stores mode as it is given: callers supply the type bits and mask the rest. On any error the
// tree is unchanged.
long add_node(const char *name, unsigned mode, unsigned rdev, const std::string &target)
{
	std::string path = normalise(name);
	int err = may_create(path);
	if (err)
		return err;
	auto n = std::make_shared<host_vfs_node>();
	n->mode = mode;
	n->rdev = rdev;
	n->target = target;
	n->links = 1;
	tree[path] = n;
	return 0;
}

// The pointer leads into fds and stays valid until that descriptor is closed or the table is
// cleared; adding other descriptors does not move it, which sys_dup relies on.
open_file *file_of(unsigned fd)
{
	auto it = fds.find((int)fd);
	return it == fds.end() ? nullptr : &it->second;
}

}  // namespace

// The result is borrowed: it dangles once the last name and the last descriptor of the node are
// gone.
const host_vfs_node *host_vfs_lookup(const std::string &path) { return find(normalise(path.c_str())).get(); }

std::vector<std::string> host_vfs_paths()
{
	std::vector<std::string> out;
	for (auto &e : tree)
		out.push_back(e.first);
	return out;
}

const std::vector<std::string> &host_vfs_mounts() { return mounts; }
void host_vfs_set_mount_result(const std::string &type, int result, int result_readonly)
{
	mount_results[type] = {result, result_readonly};
}
std::string host_vfs_cwd() { return cwd; }
const std::vector<std::pair<unsigned long, unsigned long>> &host_initrd_freed() { return initrd_freed; }

extern "C" {

void free_initrd_mem(unsigned long start, unsigned long end) { initrd_freed.emplace_back(start, end); }

long sys_access(const char *filename, int) { return find(normalise(filename)) ? 0 : -ENOENT; }

long sys_open(const char *filename, int flags, int mode)
{
	std::string path = normalise(filename);
	auto n = find(path);
	if (!n) {
		// Bit 0100 lets a missing file be created; bit 01000, tested below, empties an existing
		// one. Access mode bits are not looked at.
		if (!(flags & 0100))
			return -ENOENT;
		if (long err = add_node(filename, IFREG | (mode & 07777), 0, ""))
			return err;
		n = find(path);
	} else if ((n->mode & IFMT) == IFDIR) {
		return -EISDIR;
	} else if (flags & 01000) {
		n->data.clear();
	}
	// Takes the lowest free number: with 0, 1 and 2 open the next is 3, but after 1 is closed it
	// is 1 again.
	int fd = 0;
	while (fds.count(fd))
		fd++;
	fds[fd] = {n, 0};
	return fd;
}

long sys_dup(unsigned int fd)
{
	open_file *f = file_of(fd);
	if (!f)
		return -EBADF;
	int nfd = 0;
	while (fds.count(nfd))
		nfd++;
	fds[nfd] = *f;
	return nfd;
}

long sys_close(unsigned int fd) { return fds.erase((int)fd) ? 0 : -EBADF; }

long sys_write(unsigned int fd, const char *buf, size_t count)
{
	open_file *f = file_of(fd);
	if (!f)
		return -EBADF;
	// The position is tested first so that the subtraction cannot wrap. At position 1048570 only 6
	// bytes remain, so a write of 10 fails whole, with nothing stored.
	if (f->pos > MAX_FILE || count > MAX_FILE - f->pos)
		return -EFBIG;
	std::string &d = f->node->data;
	// Growing first lets the replacement overwrite exactly count bytes. Writing 4 bytes at
	// position 3 of a 5-byte file makes it 7 bytes long. If the position lies past the end, the
	// gap is filled with zeros.
	if (d.size() < f->pos + count)
		d.resize(f->pos + count);
	d.replace(f->pos, count, buf, count);
	f->pos += count;
	return (long)count;
}

long sys_fchown(unsigned int fd, uid_t user, gid_t group)
{
	open_file *f = file_of(fd);
	if (!f)
		return -EBADF;
	f->node->uid = user;
	f->node->gid = group;
	return 0;
}

long sys_fchmod(unsigned int fd, umode_t mode)
{
	open_file *f = file_of(fd);
	if (!f)
		return -EBADF;
	// The type bits are kept, since the other calls tell directories from files by them.
	f->node->mode = (f->node->mode & IFMT) | (mode & 07777);
	return 0;
}

long sys_ftruncate(unsigned int fd, unsigned long length)
{
	open_file *f = file_of(fd);
	if (!f)
		return -EBADF;
	if (length > MAX_FILE)
		return -EFBIG;
	// Growth adds zero bytes. The descriptor's position does not move, even when the file becomes
	// shorter than it.
	f->node->data.resize(length);
	return 0;
}

long sys_mkdir(const char *pathname, int mode) { return add_node(pathname, IFDIR | (mode & 07777), 0, ""); }

long sys_mknod(const char *filename, int mode, unsigned dev)
{
	// Directories can be made only through sys_mkdir. For the rest, the mask below keeps both type
	// and permission bits.
	if ((mode & IFMT) == IFDIR)
		return -EPERM;
	return add_node(filename, (unsigned)mode & 0177777, dev, "");
}

long sys_rmdir(const char *pathname)
{
	std::string path = normalise(pathname);
	auto n = find(path);
	if (!n)
		return -ENOENT;
	if ((n->mode & IFMT) != IFDIR)
		return -ENOTDIR;
	if (path == "/")
		return -EBUSY;
	auto it = tree.upper_bound(path);
	if (it != tree.end() && it->first.compare(0, path.size() + 1, path + "/") == 0)
		return -ENOTEMPTY;
	tree.erase(path);
	return 0;
}

long sys_unlink(const char *pathname)
{
	std::string path = normalise(pathname);
	auto n = find(path);
	if (!n)
		return -ENOENT;
	if ((n->mode & IFMT) == IFDIR)
		return -EISDIR;
	// Only this name goes. Other links see the lowered count, and open descriptors can still write
	// to the node.
	n->links--;
	tree.erase(path);
	return 0;
}

long sys_link(const char *oldname, const char *newname)
{
	auto n = find(normalise(oldname));
	if (!n)
		return -ENOENT;
	if ((n->mode & IFMT) == IFDIR)
		return -EPERM;
	std::string path = normalise(newname);
	if (int err = may_create(path))
		return err;
	// Both names now lead to one node, so a change of mode, owner or data through either shows in
	// both, and st_nlink goes from 1 to 2.
	n->links++;
	tree[path] = n;
	return 0;
}

long sys_symlink(const char *oldname, const char *newname)
{
	// The target is kept exactly as given, neither normalised nor looked up, so it may name
	// something that does not exist.
	return add_node(newname, IFLNK | 0777, 0, oldname);
}

long sys_chown(const char *filename, uid_t user, gid_t group)
{
	auto n = find(normalise(filename));
	if (!n)
		return -ENOENT;
	n->uid = user;
	n->gid = group;
	return 0;
}

long sys_lchown(const char *filename, uid_t user, gid_t group) { return sys_chown(filename, user, group); }

long sys_chmod(const char *filename, umode_t mode)
{
	auto n = find(normalise(filename));
	if (!n)
		return -ENOENT;
	n->mode = (n->mode & IFMT) | (mode & 07777);
	return 0;
}

long sys_newlstat(const char *filename, struct stat *st)
{
	auto n = find(normalise(filename));
	if (!n)
		return -ENOENT;
	*st = {};
	st->st_mode = (unsigned short)n->mode;
	st->st_nlink = (unsigned short)n->links;
	st->st_uid = (unsigned short)n->uid;
	st->st_gid = (unsigned short)n->gid;
	st->st_size = (unsigned long)n->data.size();
	st->st_mtime = (unsigned long)n->mtime;
	return 0;
}

long sys_newstat(const char *filename, struct stat *st) { return sys_newlstat(filename, st); }

long do_utimes(int dfd, const char *filename, timespec *times, int flags)
{
	// Names are resolved against cwd alone, so no other dfd value is accepted.
	if (dfd != -100 || !filename)
		return -EBADF;
	(void)flags;
	auto n = find(normalise(filename));
	if (!n)
		return -ENOENT;
	// The first time is the access time and the second the modification time; only whole seconds
	// are kept. Null times store 0, not the host's clock.
	n->atime = times ? times[0].tv_sec : 0;
	n->mtime = times ? times[1].tv_sec : 0;
	return 0;
}

long sys_mount(char *dev_name, char *dir_name, char *type, unsigned long flags, void *data)
{
	// Recorded before the answer is chosen, so failed attempts are listed too. A null argument
	// shows as "-", and data must be a terminated string when it is given.
	mounts.push_back(std::string(dev_name ? dev_name : "-") + " " + (dir_name ? dir_name : "-") + " " +
			 (type ? type : "-") + " " + std::to_string(flags) + " " +
			 (data ? static_cast<const char *>(data) : "-"));
	if (!type)
		return 0;
	auto it = mount_results.find(type);
	if (it == mount_results.end())
		return -EINVAL;
	// Bit 0 of flags asks for a read-only mount. With results {-EACCES, 0}, flags 0 gives -EACCES
	// and flags 1 gives 0.
	return (flags & 1) ? it->second.second : it->second.first;
}

long sys_chdir(const char *filename)
{
	std::string path = normalise(filename);
	auto n = find(path);
	if (!n)
		return -ENOENT;
	// Must be the normalised form, because normalise puts it in front of relative names.
	cwd = path;
	return 0;
}

// Only tests that the path exists; later names still resolve from the same root.
long sys_chroot(const char *filename) { return find(normalise(filename)) ? 0 : -ENOENT; }
}
