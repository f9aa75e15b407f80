// The path walk: name buffers, the start of a walk, the component loop with ".", "..", mount
// points and symbolic links, single-component lookups, and the permission checks.
#include <quorv/audit.h>
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/dcache.h>
#include <quorv/device_cgroup.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/fs_struct.h>
#include <quorv/mount.h>
#include <quorv/namei.h>
#include <quorv/path.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>
#include <quorv/ve.h>

// Turns a path name into a mount and dentry pair held in a nameidata. do_path_lookup has path_init
// choose the start, then path_walk runs link_path_walk_inner through walk_with_retry; components
// go through do_lookup, and a symbolic link re-enters the walk with its text. nd->path owns its
// references and a failed walk drops them, while a freshly looked-up path borrows nd's mount
// reference until it crosses a mount. nd->root is fetched at most once per walk and released by
// the function that began it. Permission checks, write counts and single-name lookups stand beside
// the walk.
#define PATH_MAX 4096
// Above this the addresses are the kernel's.
#define USER_LIMIT 0xc0000000UL

namespace {

int link_path_walk_inner(const char *name, nameidata *nd);

// Moves p into nd and uses up p's references. When both name the same mount, p only borrowed nd's
// reference, so dropping it here would leave nd without one.
void path_to_nameidata(path *p, nameidata *nd)
{
	dput(nd->path.dentry);
	if (nd->path.mnt != p->mnt)
		mntput(nd->path.mnt);
	nd->path.mnt = p->mnt;
	nd->path.dentry = p->dentry;
}

// Copies up to len bytes and the terminator; the count copied, or -EFAULT.
long copy_name_from_user(char *dst, const char __user *src, unsigned long len)
{
	unsigned long i = 0;
	while (i < len) {
		// whole chunks up to the next page boundary while they copy cleanly
		unsigned long chunk = 4096 - (((unsigned long)src + i) & 4095);
		if (chunk > len - i)
			chunk = len - i;
		// copy_from_user returns the number of bytes it could not copy, so nonzero means a fault
		// somewhere in the chunk. A name that ends before the fault is still good, which the byte
		// loop finds out.
		if (copy_from_user(dst + i, src + i, chunk)) {
			// a fault inside the chunk: take it byte by byte up to the fault
			for (unsigned long j = 0; j < chunk; j++) {
				if (copy_from_user(dst + i + j, src + i + j, 1))
					return -EFAULT;
				if (!dst[i + j])
					return (long)(i + j);
			}
		}
		for (unsigned long j = 0; j < chunk; j++)
			if (!dst[i + j])
				return (long)(i + j);
		i += chunk;
	}
	// No terminator within len; getname takes a count equal to its limit as too long.
	return (long)len;
}

bool is_dead_dir(inode *dir) { return dir->i_flags & S_DEAD; }

// A walk may stand on a directory that cannot look names up (the root of an internal file
// system, which an inotify descriptor's file is): a name below it is not found but refused.
bool can_lookup(const inode *dir) { return dir->i_op && dir->i_op->lookup; }

// Checks search permission on a directory for each step of the walk. It leaves out the read-only,
// immutable and device checks of inode_permission, of which the first two concern writes only.
// Either capability overrides a refusal.
int exec_permission_lite(inode *inode)
{
	int ret;
	if (inode->i_op && inode->i_op->permission)
		ret = inode->i_op->permission(inode, MAY_EXEC);
	else
		ret = acl_permission_check(inode, MAY_EXEC, inode->i_op ? inode->i_op->check_acl : nullptr);
	if (!ret)
		return 0;
	if (capable(CAP_DAC_OVERRIDE) || capable(CAP_DAC_READ_SEARCH))
		return 0;
	return ret;
}

// Uses up the caller's reference unless it returns d. A positive status keeps d and a negative one
// becomes an error pointer. Zero means stale: null is returned if d could be invalidated, so that
// the caller looks the name up afresh, but a dentry that d_invalidate refuses to drop stays in
// use.
dentry *do_revalidate(dentry *d, nameidata *nd)
{
	int status = d->d_op->d_revalidate(d, nd);
	if (status > 0)
		return d;
	if (status < 0) {
		dput(d);
		return static_cast<dentry *>(ERR_PTR(status));
	}
	if (!d_invalidate(d)) {
		dput(d);
		return nullptr;
	}
	return d;
}

dentry *real_lookup(dentry *parent, qstr *name, nameidata *nd)
{
	inode *dir = parent->d_inode;
	mutex_lock(&dir->i_mutex);
	// The cache is asked again under i_mutex, since another task may have added the name while
	// this one waited for the mutex.
	dentry *result = d_lookup(parent, name);
	if (!result) {
		result = static_cast<dentry *>(ERR_PTR(-ENOENT));
		if (!is_dead_dir(dir)) {
			dentry *d = d_alloc(parent, name);
			result = static_cast<dentry *>(ERR_PTR(-ENOMEM));
			if (d) {
				// A null return means the file system filled in d itself; anything else is another
				// dentry or an error pointer, and d is dropped.
				result = dir->i_op->lookup(dir, d, nd);
				if (result)
					dput(d);
				else
					result = d;
			}
		}
		mutex_unlock(&dir->i_mutex);
		return result;
	}
	mutex_unlock(&dir->i_mutex);
	// Revalidation runs after the mutex is released. If it throws the entry out, the whole lookup
	// starts over.
	if (result->d_op && result->d_op->d_revalidate) {
		dentry *r = do_revalidate(result, nd);
		if (!r)
			return real_lookup(parent, name, nd);
		result = r;
	}
	return result;
}

// Down through every mount stacked on p; 1 when it moved.
int follow_mount_all(path *p)
{
	int res = 0;
	while (d_mountpoint(p->dentry)) {
		vfsmount *mounted = lookup_mnt(p);
		if (!mounted)
			break;
		dput(p->dentry);
		// The first mount reference belongs to the caller and is not dropped here; later ones came
		// from lookup_mnt in this loop and are.
		if (res)
			mntput(p->mnt);
		p->mnt = mounted;
		p->dentry = dget(mounted->mnt_root);
		res = 1;
	}
	return res;
}

// Fills p with the named child, carried down through any mounts on it. On success p owns its
// dentry but owns its mount only if that differs from nd's, which is why callers finish with
// path_to_nameidata or path_put_conditional. On failure p is not set.
int do_lookup(nameidata *nd, qstr *name, path *p)
{
	vfsmount *mnt = nd->path.mnt;
	if (!can_lookup(nd->path.dentry->d_inode))
		return -ENOTDIR;
	dentry *d = __d_lookup(nd->path.dentry, name);
	if (d && d->d_op && d->d_op->d_revalidate) {
		d = do_revalidate(d, nd);
		if (IS_ERR(d))
			return (int)PTR_ERR(d);
	}
	// Null here means either a cache miss or a stale entry that do_revalidate dropped.
	if (!d) {
		d = real_lookup(nd->path.dentry, name, nd);
		if (IS_ERR(d))
			return (int)PTR_ERR(d);
	}
	if ((nd->flags & LOOKUP_STRICT) && d_mountpoint(d)) {
		dput(d);
		return -ENOENT;
	}
	// the result shares the walk's mount reference until it crosses a mount of its own
	p->mnt = mnt;
	p->dentry = d;
	follow_mount_all(p);
	return 0;
}

// Goes one directory up, stopping at the walk's root and at the container's root. At the root of a
// mount it first steps to the mount point in the parent mount and loops, since the real parent
// lies above that: from the root of a mount on /a/b it goes to b, then to a.
void follow_dotdot(nameidata *nd)
{
	if (!nd->root.mnt)
		get_fs_root(current->fs, &nd->root);
	for (;;) {
		if (path_equal(&nd->path, &nd->root))
			break;
		// no walk climbs above its container's root, whatever the task's own root
		if (path_equal(&nd->path, &get_exec_env()->root_path))
			break;
		// dcache_lock keeps d_parent steady until the parent has its own reference; only then may
		// the old dentry go.
		spin_lock(&dcache_lock);
		if (nd->path.dentry != nd->path.mnt->mnt_root) {
			dentry *old = nd->path.dentry;
			nd->path.dentry = dget(old->d_parent);
			spin_unlock(&dcache_lock);
			dput(old);
			break;
		}
		spin_unlock(&dcache_lock);
		spin_lock(&vfsmount_lock);
		vfsmount *parent = nd->path.mnt->mnt_parent;
		// A mount that is its own parent is the top of the tree, so ".." stays where it is.
		if (parent == nd->path.mnt) {
			spin_unlock(&vfsmount_lock);
			break;
		}
		mntget(parent);
		dentry *old = nd->path.dentry;
		nd->path.dentry = dget(nd->path.mnt->mnt_mountpoint);
		spin_unlock(&vfsmount_lock);
		dput(old);
		mntput(nd->path.mnt);
		nd->path.mnt = parent;
	}
	// The parent may itself be covered by a mount, so the walk goes down again. p borrows nd's
	// mount reference, which is therefore dropped only when p has moved.
	path p = nd->path;
	if (follow_mount_all(&p)) {
		mntput(nd->path.mnt);
		nd->path = p;
	} else {
		nd->path.dentry = p.dentry;
	}
}

// Fetches the task's root only the first time, so that one walk keeps to a single root even if the
// task's root changes meanwhile.
void set_root(nameidata *nd)
{
	if (!nd->root.mnt)
		get_fs_root(current->fs, &nd->root);
}

int walk_with_retry(const char *link, nameidata *nd)
{
	path save = nd->path;
	// A failed walk drops nd->path, so an extra reference keeps the starting point alive for a
	// second try.
	path_get(&save);
	int result = link_path_walk_inner(link, nd);
	if (result == -ESTALE) {
		nd->path = save;
		path_get(&nd->path);
		// The second try starts from the same place and asks the file systems to revalidate
		// instead of relying on cached entries. It happens once; a second -ESTALE goes to the
		// caller.
		nd->flags |= LOOKUP_REVAL;
		result = link_path_walk_inner(link, nd);
	}
	path_put(&save);
	return result;
}

int walk_link_text(nameidata *nd, const char *link)
{
	if (IS_ERR(link)) {
		path_put(&nd->path);
		return (int)PTR_ERR(link);
	}
	// An absolute link restarts at the walk's root. The extra reference is for nd->path, as
	// nd->root keeps its own; a relative link goes on from the directory that holds it.
	if (*link == '/') {
		nd->last_type = LAST_ROOT;
		set_root(nd);
		path_put(&nd->path);
		nd->path = nd->root;
		path_get(&nd->root);
	}
	return walk_with_retry(link, nd);
}

int follow_link_once(path *link, nameidata *nd, void **cookie)
{
	dentry *d = link->dentry;
	touch_atime(link->mnt, d);
	nd_set_link(nd, nullptr);
	// A link on another mount hands its references to nd, so the dget here and the mntget below
	// give link its own again. On the same mount link already owns its dentry and lacks only the
	// mount. Either way do_follow_link can end with a full path_put.
	if (link->mnt != nd->path.mnt) {
		path_to_nameidata(link, nd);
		dget(d);
	}
	mntget(link->mnt);
	void *c = d->d_inode->i_op->follow_link(d, nd);
	*cookie = c;
	if (IS_ERR(c)) {
		path_put(&nd->path);
		return (int)PTR_ERR(c);
	}
	char *s = nd_get_link(nd);
	// No text and no error means follow_link has already put nd where it should be.
	if (!s)
		return 0;
	return walk_link_text(nd, s);
}

int do_follow_link(path *link, nameidata *nd)
{
	task_struct *tsk = current;
	// Two limits apply: link_count bounds links nested inside links, while total_link_count bounds
	// all links met in one walk and is not lowered afterwards. This stops loops as well as long
	// chains.
	if (tsk->link_count >= MAX_NESTED_LINKS || tsk->total_link_count >= MAX_TOTAL_LINKS) {
		path_put_conditional(link, nd);
		path_put(&nd->path);
		return -ELOOP;
	}
	BUG_ON(nd->depth >= MAX_NESTED_LINKS);
	cond_resched();
	tsk->link_count++;
	tsk->total_link_count++;
	nd->depth++;
	void *cookie = nullptr;
	int err = follow_link_once(link, nd, &cookie);
	inode *in = link->dentry->d_inode;
	// put_link must wait until the text has been walked, because the text may live in what the
	// cookie holds.
	if (!IS_ERR(cookie) && in->i_op->put_link)
		in->i_op->put_link(link->dentry, nd, cookie);
	path_put(link);
	tsk->link_count--;
	nd->depth--;
	return err;
}

// A file system with its own d_hash may replace the hash computed from the text; a negative result
// rejects the name.
int hash_component(nameidata *nd, qstr *name)
{
	dentry *dir = nd->path.dentry;
	if (dir->d_op && dir->d_op->d_hash)
		return dir->d_op->d_hash(dir, name);
	return 0;
}

// Names and hashes the component at name; returns where it ends (a '/' or the end).
static const char *hash_path_component(const char *name, qstr *this_name)
{
	this_name->name = reinterpret_cast<const unsigned char *>(name);
	unsigned long hash = 0;
	unsigned c = (unsigned char)*name;
	// The first character is taken unchecked, so name must not start at a slash or at the end. For
	// "usr/bin" the length is 3 and the return value points at the slash.
	do {
		name++;
		hash = partial_name_hash(c, hash);
		c = (unsigned char)*name;
	} while (c && c != '/');
	this_name->len = (unsigned)(name - reinterpret_cast<const char *>(this_name->name));
	this_name->hash = (unsigned int)hash;
	return name;
}

// A parent lookup stops before the final component and records it, with its kind. True for
// "." and "..", whose directory is then revalidated.
static bool set_last_component(nameidata *nd, const qstr *this_name)
{
	nd->last = *this_name;
	nd->last_type = LAST_NORM;
	if (this_name->name[0] != '.')
		return false;
	// "." and ".." get kinds of their own; names such as ".x" and "..." remain LAST_NORM.
	if (this_name->len == 1)
		nd->last_type = LAST_DOT;
	else if (this_name->len == 2 && this_name->name[1] == '.')
		nd->last_type = LAST_DOTDOT;
	else
		return false;
	return true;
}

// Walks name from nd->path. On success nd->path is the result, or the parent directory for
// LOOKUP_PARENT; on failure its references are gone and the caller must not put them again.
int link_path_walk_inner(const char *name, nameidata *nd)
{
	int err;
	unsigned int lookup_flags = nd->flags;
	bool looked_up = false;
	path next;

	while (*name == '/')
		name++;
	if (!*name)
		goto return_reval;

	// Inside a link's text the caller's wishes for the final component do not apply: the link must
	// resolve fully, even during a parent lookup. Only LOOKUP_CONTINUE is kept, to tell whether
	// more of the outer path follows.
	if (nd->depth)
		lookup_flags = LOOKUP_FOLLOW | (nd->flags & LOOKUP_CONTINUE);

	for (;;) {
		nd->flags |= LOOKUP_CONTINUE;
		inode *in = nd->path.dentry->d_inode;
		err = exec_permission_lite(in);
		if (err)
			break;

		qstr this_name;
		name = hash_path_component(name, &this_name);
		if (!*name)
			goto last_component;
		// Runs of slashes count as one, so "a//b" is "a/b"; a name ending in slashes still has "a"
		// as its final component, but one that must be a directory.
		while (*++name == '/')
			;
		if (!*name)
			goto last_with_slashes;

		if (this_name.name[0] == '.') {
			if (this_name.len == 1)
				continue;
			if (this_name.len == 2 && this_name.name[1] == '.') {
				follow_dotdot(nd);
				in = nd->path.dentry->d_inode;
				continue;
			}
		}
		err = hash_component(nd, &this_name);
		if (err < 0)
			break;
		err = do_lookup(nd, &this_name, &next);
		if (err)
			break;
		err = -ENOENT;
		in = next.dentry->d_inode;
		// A negative dentry: the name is known not to exist. next must be released as well as
		// nd->path.
		if (!in)
			goto out_dput;
		// A link in the middle of a path is followed whether or not LOOKUP_FOLLOW is set.
		if (in->i_op && in->i_op->follow_link) {
			if (lookup_flags & LOOKUP_STRICT)
				goto out_dput;
			err = do_follow_link(&next, nd);
			// A failed do_follow_link has already dropped nd->path, so this returns instead of
			// breaking to the path_put below.
			if (err)
				return err;
			err = -ENOENT;
			in = nd->path.dentry->d_inode;
			if (!in)
				break;
		} else {
			path_to_nameidata(&next, nd);
		}
		// More components follow, so what was reached must be able to look names up.
		err = -ENOTDIR;
		if (!in->i_op || !in->i_op->lookup)
			break;
		looked_up = true;
		continue;

last_with_slashes:
		lookup_flags |= LOOKUP_FOLLOW | LOOKUP_DIRECTORY;
last_component:
		// Clears LOOKUP_CONTINUE for the final component, unless this is a link's text and the
		// outer path still goes on.
		nd->flags &= lookup_flags | ~LOOKUP_CONTINUE;
		if (lookup_flags & LOOKUP_PARENT)
			goto lookup_parent;
		if (this_name.name[0] == '.') {
			if (this_name.len == 1)
				goto return_reval;
			if (this_name.len == 2 && this_name.name[1] == '.') {
				follow_dotdot(nd);
				goto return_reval;
			}
		}
		err = hash_component(nd, &this_name);
		if (err < 0)
			break;
		err = do_lookup(nd, &this_name, &next);
		if (err)
			break;
		in = next.dentry->d_inode;
		// The final link is followed only on request, but a directory inode with follow_link is
		// followed in any case unless LOOKUP_STRICT forbids it.
		if (in && in->i_op && in->i_op->follow_link && !(lookup_flags & LOOKUP_STRICT) &&
		    ((lookup_flags & LOOKUP_FOLLOW) || S_ISDIR(in->i_mode))) {
			err = do_follow_link(&next, nd);
			if (err)
				return err;
			in = nd->path.dentry->d_inode;
		} else {
			path_to_nameidata(&next, nd);
		}
		err = -ENOENT;
		if (!in)
			break;
		if (lookup_flags & LOOKUP_DIRECTORY) {
			err = -ENOTDIR;
			if (!in->i_op || !in->i_op->lookup)
				break;
		}
		goto return_base;

lookup_parent:
		if (set_last_component(nd, &this_name))
			goto return_reval;
		goto return_base;

out_dput:
		path_put_conditional(&next, nd);
		break;
	}
	path_put(&nd->path);
	return err;

return_reval:
	// Paths such as "/" or "." reach their end without do_lookup, so nothing has revalidated the
	// dentry yet. File systems with FS_REVAL_DOT need that done here; a refusal becomes -ESTALE
	// and makes walk_with_retry start again.
	if (!looked_up && nd->path.dentry && nd->path.dentry->d_sb &&
	    (nd->path.dentry->d_sb->s_type->fs_flags & FS_REVAL_DOT) && nd->path.dentry->d_op &&
	    nd->path.dentry->d_op->d_revalidate) {
		if (!nd->path.dentry->d_op->d_revalidate(nd->path.dentry, nd)) {
			path_put(&nd->path);
			return -ESTALE;
		}
	}
return_base:
	// The container's area check looks at where the walk ended, after links and mounts have been
	// resolved.
	if (!(nd->flags & LOOKUP_NOAREACHECK)) {
		err = check_area_access_ve(&nd->path);
		if (err) {
			path_put(&nd->path);
			return err;
		}
	}
	return 0;
}

// Looks up one hashed name in base without taking i_mutex and without crossing mounts. nd may be
// null and is passed on as such to the file system. The result may be a negative dentry, so
// callers must test d_inode before using it.
dentry *lookup_hash_common(qstr *name, dentry *base, nameidata *nd)
{
	inode *dir = base->d_inode;
	if (!can_lookup(dir))
		return static_cast<dentry *>(ERR_PTR(-ENOTDIR));
	if (base->d_op && base->d_op->d_hash) {
		int err = base->d_op->d_hash(base, name);
		if (err < 0)
			return static_cast<dentry *>(ERR_PTR(err));
	}
	dentry *d = __d_lookup(base, name);
	if (!d)
		d = d_lookup(base, name);
	if (d && d->d_op && d->d_op->d_revalidate) {
		d = do_revalidate(d, nd);
		if (IS_ERR(d))
			return d;
	}
	if (!d) {
		if (is_dead_dir(dir))
			return static_cast<dentry *>(ERR_PTR(-ENOENT));
		dentry *nw = d_alloc(base, name);
		if (!nw)
			return static_cast<dentry *>(ERR_PTR(-ENOMEM));
		d = dir->i_op->lookup(dir, nw, nd);
		if (d)
			dput(nw);
		else
			d = nw;
	}
	return d;
}

// Prepares a name that must be a single component: empty names, slashes and embedded null bytes
// give -EACCES. The hash is built as in hash_path_component, so both find the same cache entries.
int build_one_name(const char *name, int len, qstr *this_name)
{
	this_name->name = reinterpret_cast<const unsigned char *>(name);
	this_name->len = (unsigned)len;
	if (!len)
		return -EACCES;
	unsigned long hash = 0;
	for (int i = 0; i < len; i++) {
		unsigned c = (unsigned char)name[i];
		if (c == '/' || c == '\0')
			return -EACCES;
		hash = partial_name_hash(c, hash);
	}
	this_name->hash = (unsigned int)hash;
	return 0;
}

}  // namespace

extern "C" {

// Copies a user's path into a buffer from names_cachep, or returns an error pointer. The buffer is
// the caller's until putname.
char *getname(const char __user *filename)
{
	auto *buf = static_cast<char *>(kmem_cache_alloc(names_cachep, GFP_KERNEL));
	if (!buf)
		return static_cast<char *>(ERR_PTR(-ENOMEM));
	unsigned long len = PATH_MAX;
	// user pointers are bounded by the end of the user range
	if (access_ok(VERIFY_READ, filename, 1)) {
		// Keeps the copy below the user limit: a name at 0xbffffff0 has room for 16 bytes,
		// terminator included.
		unsigned long room = USER_LIMIT - (unsigned long)filename;
		if ((unsigned long)filename < USER_LIMIT && room < len)
			len = room;
	}
	long n = copy_name_from_user(buf, filename, len);
	long err = 0;
	if (n < 0)
		err = n;
	else if (n == 0)
		err = -ENOENT;
	else if ((unsigned long)n >= len)
		err = -ENAMETOOLONG;
	if (err) {
		kmem_cache_free(names_cachep, buf);
		return static_cast<char *>(ERR_PTR(err));
	}
	if (unlikely(current->audit_context))
		__audit_getname(buf);
	return buf;
}

// Frees the buffer at once, without the audit check that putname makes.
void __putname(const char *name) { kmem_cache_free(names_cachep, const_cast<char *>(name)); }

// A name the call's audit record keeps is released with the record.
void putname(const char *name)
{
	if (unlikely(current->audit_context))
		audit_putname(name);
	else
		__putname(name);
}

int acl_permission_check(inode *inode, int mask, int (*check_acl)(struct inode *, int))
{
	umode_t mode = inode->i_mode;
	mask &= MAY_READ | MAY_WRITE | MAY_EXEC;
	// Exactly one class of mode bits counts: an owner refused by the owner bits gets no help from
	// the group or other bits.
	if (current->cred->fsuid == inode->i_uid) {
		mode >>= 6;
	} else {
		if ((inode->i_sb->s_flags & 0x10000) && (mode & S_IRWXG) && check_acl) {
			int error = check_acl(inode, mask);
			// -EAGAIN from check_acl means that the ACL gives no answer and the mode bits decide;
			// any other result is final.
			if (error != -EAGAIN)
				return error;
		}
		if (in_group_p(inode->i_gid))
			mode >>= 3;
	}
	// For mode 0640 and a group member, the shift leaves 4 in the low bits: a read (4) has no bit
	// missing and passes, a write (2) is refused.
	if ((mask & ~mode & 7) == 0)
		return 0;
	return -EACCES;
}

int generic_permission(inode *inode, int mask, int (*check_acl)(struct inode *, int))
{
	int ret = acl_permission_check(inode, mask, check_acl);
	// Only a plain -EACCES may be overridden by capabilities; success and other errors go straight
	// back.
	if (ret != -EACCES)
		return ret;
	// CAP_DAC_OVERRIDE does not make a file executable: with mode 0644 an exec request is still
	// refused, while directories can be searched regardless.
	if (!(mask & MAY_EXEC) || (inode->i_mode & S_IXUGO) || S_ISDIR(inode->i_mode))
		if (capable(CAP_DAC_OVERRIDE))
			return 0;
	mask &= MAY_READ | MAY_WRITE | MAY_EXEC;
	// The weaker capability covers a pure read, and for directories reading and searching, but no
	// write. Other request bits were masked off above so that the comparison with MAY_READ holds.
	if (mask == MAY_READ || (S_ISDIR(inode->i_mode) && !(mask & MAY_WRITE)))
		if (capable(CAP_DAC_READ_SEARCH))
			return 0;
	return -EACCES;
}

int inode_permission(inode *inode, int mask)
{
	if (mask & MAY_WRITE) {
		umode_t mode = inode->i_mode;
		// Device nodes, FIFOs and sockets are let through, because writing to them does not change
		// the file system.
		if ((inode->i_sb->s_flags & MS_RDONLY) && (S_ISREG(mode) || S_ISDIR(mode) || S_ISLNK(mode)))
			return -EROFS;
		if (IS_IMMUTABLE(inode))
			return -EACCES;
	}
	int retval;
	if (inode->i_op && inode->i_op->permission)
		retval = inode->i_op->permission(inode, mask);
	else
		retval = generic_permission(inode, mask, inode->i_op ? inode->i_op->check_acl : nullptr);
	if (retval)
		return retval;
	// The device cgroup can only refuse further; it is asked once the ordinary checks have passed.
	return devcgroup_inode_permission(inode, mask);
}

int file_permission(file *file, int mask) { return inode_permission(file->f_path.dentry->d_inode, mask); }

// i_writecount above zero counts writers, below zero counts those who deny writing, so the two
// shut each other out. i_lock joins the test and the change into one step; without it a writer and
// a denier could both see zero and go ahead.
int get_write_access(inode *inode)
{
	spin_lock(&inode->i_lock);
	if (__atomic_load_n(&inode->i_writecount.counter, __ATOMIC_RELAXED) < 0) {
		spin_unlock(&inode->i_lock);
		return -ETXTBSY;
	}
	__atomic_add_fetch(&inode->i_writecount.counter, 1, __ATOMIC_SEQ_CST);
	spin_unlock(&inode->i_lock);
	return 0;
}

void put_write_access(inode *inode) { __atomic_sub_fetch(&inode->i_writecount.counter, 1, __ATOMIC_SEQ_CST); }

// The counterpart of get_write_access: each success takes one from a count of zero or less, so
// several deniers may hold at once, as in 0, -1, -2.
int deny_write_access(file *file)
{
	inode *inode = file->f_path.dentry->d_inode;
	spin_lock(&inode->i_lock);
	if (__atomic_load_n(&inode->i_writecount.counter, __ATOMIC_RELAXED) > 0) {
		spin_unlock(&inode->i_lock);
		return -ETXTBSY;
	}
	__atomic_sub_fetch(&inode->i_writecount.counter, 1, __ATOMIC_SEQ_CST);
	spin_unlock(&inode->i_lock);
	return 0;
}

// Releases a path filled by do_lookup that was not moved into nd. A mount equal to nd's was only
// borrowed and is left alone.
void path_put_conditional(path *p, nameidata *nd)
{
	dput(p->dentry);
	if (p->mnt != nd->path.mnt)
		mntput(p->mnt);
}

// Steps from a mount to the place it is mounted on; returns 0 and leaves p alone at the top of the
// tree. The new references are taken under vfsmount_lock, before the old ones that keep the mount
// in place are dropped.
int follow_up(path *p)
{
	spin_lock(&vfsmount_lock);
	vfsmount *parent = p->mnt->mnt_parent;
	if (parent == p->mnt) {
		spin_unlock(&vfsmount_lock);
		return 0;
	}
	mntget(parent);
	dentry *mountpoint = dget(p->mnt->mnt_mountpoint);
	spin_unlock(&vfsmount_lock);
	dput(p->dentry);
	p->dentry = mountpoint;
	mntput(p->mnt);
	p->mnt = parent;
	return 1;
}
EXPORT_SYMBOL(follow_up);

// Goes down a single mount. Here p owns its mount reference, unlike in follow_mount_all, so the
// old one is always dropped.
int follow_down(path *p)
{
	vfsmount *mounted = lookup_mnt(p);
	if (!mounted)
		return 0;
	dput(p->dentry);
	mntput(p->mnt);
	p->mnt = mounted;
	p->dentry = dget(mounted->mnt_root);
	return 1;
}
EXPORT_SYMBOL(follow_down);

int path_init(int dfd, const char *name, unsigned int flags, nameidata *nd)
{
	nd->last_type = LAST_ROOT;
	nd->flags = flags;
	nd->depth = 0;
	// A null root means not fetched yet: set_root fills it on demand, and do_path_lookup releases
	// it only if it was filled.
	nd->root.mnt = nullptr;
	nd->root.dentry = nullptr;
	if (*name == '/') {
		set_root(nd);
		nd->path = nd->root;
		// nd->root and nd->path are put separately later, so each needs a reference.
		path_get(&nd->root);
	} else if (dfd == AT_FDCWD) {
		get_fs_pwd(current->fs, &nd->path);
	} else {
		int fput_needed;
		file *f = fget_light((unsigned)dfd, &fput_needed);
		if (!f)
			return -EBADF;
		dentry *d = f->f_path.dentry;
		int retval = -ENOTDIR;
		// Starting from a descriptor needs a directory that the task may search now, whatever was
		// allowed when it was opened. nd->path takes its own references, as the file is let go
		// below.
		if (S_ISDIR(d->d_inode->i_mode))
			retval = inode_permission(d->d_inode, MAY_EXEC);
		if (!retval) {
			nd->path = f->f_path;
			path_get(&nd->path);
		}
		fput_light(f, fput_needed);
		return retval;
	}
	return 0;
}

int path_walk(const char *name, nameidata *nd)
{
	// The link total is reset here and not in walk_with_retry, since links inside the walk call
	// that directly and must keep adding up.
	current->total_link_count = 0;
	return walk_with_retry(name, nd);
}

int do_path_lookup(int dfd, const char *name, unsigned int flags, nameidata *nd)
{
	int retval = path_init(dfd, name, flags, nd);
	if (!retval)
		retval = path_walk(name, nd);
	if (!retval && unlikely(current->audit_context) && nd->path.dentry && nd->path.dentry->d_inode)
		__audit_inode(name, nd->path.dentry);
	// The root is released on success and failure alike. On success nd->path stays with the
	// caller, who must put it.
	if (nd->root.mnt) {
		path_put(&nd->root);
		nd->root.mnt = nullptr;
		nd->root.dentry = nullptr;
	}
	return retval;
}

int path_lookup(const char *name, unsigned int flags, nameidata *nd)
{
	return do_path_lookup(AT_FDCWD, name, flags, nd);
}

int kern_path(const char *name, unsigned int flags, path *result)
{
	nameidata nd;
	int res = do_path_lookup(AT_FDCWD, name, flags, &nd);
	// The references pass to result; on failure it is left untouched.
	if (!res)
		*result = nd.path;
	return res;
}
EXPORT_SYMBOL(kern_path);

int user_path_at(int dfd, const char __user *name, unsigned flags, path *result)
{
	// A parent lookup leaves nd.last pointing into the name buffer, which is freed before this
	// returns.
	BUG_ON(flags & LOOKUP_PARENT);
	char *tmp = getname(name);
	int err = (int)PTR_ERR(tmp);
	if (!IS_ERR(tmp)) {
		nameidata nd;
		err = do_path_lookup(dfd, tmp, flags, &nd);
		putname(tmp);
		if (!err)
			*result = nd.path;
	}
	return err;
}

int vfs_path_lookup(dentry *dentry, vfsmount *mnt, const char *name, unsigned int flags,
		    nameidata *nd)
{
	nd->last_type = LAST_ROOT;
	nd->flags = flags;
	nd->depth = 0;
	nd->path.dentry = dentry;
	nd->path.mnt = mnt;
	path_get(&nd->path);
	// The starting directory also serves as the root, so ".." and absolute links cannot lead above
	// it.
	nd->root = nd->path;
	path_get(&nd->root);
	int retval = path_walk(name, nd);
	path_put(&nd->root);
	nd->root.mnt = nullptr;
	nd->root.dentry = nullptr;
	return retval;
}
EXPORT_SYMBOL(vfs_path_lookup);

int vfs_follow_link(nameidata *nd, const char *link)
{
	int res = walk_link_text(nd, link);
	// At depth 0 no outer walk goes on from here, and the final name still points into the link's
	// text, which may be released soon. It is copied to a names_cachep buffer that nd->last.name
	// then refers to and that must be freed later.
	if (!res && !nd->depth && nd->last_type == LAST_NORM) {
		auto *name = static_cast<char *>(kmem_cache_alloc(names_cachep, GFP_KERNEL));
		if (!name) {
			path_put(&nd->path);
			return -ENOMEM;
		}
		// The slashes after the name come along: an open that creates must see them.
		size_t len = strnlen(reinterpret_cast<const char *>(nd->last.name), PATH_MAX - 1);
		memcpy(name, nd->last.name, len);
		name[len] = 0;
		nd->last.name = reinterpret_cast<const unsigned char *>(name);
	}
	return res;
}

// Finds the final component that a LOOKUP_PARENT walk left in nd->last, after checking that the
// parent may be searched.
dentry *lookup_hash(nameidata *nd)
{
	int err = exec_permission_lite(nd->path.dentry->d_inode);
	if (err)
		return static_cast<dentry *>(ERR_PTR(err));
	return lookup_hash_common(&nd->last, nd->path.dentry, nd);
}

dentry *lookup_one_len(const char *name, dentry *base, int len)
{
	// lookup_hash_common calls the file system's lookup without locking, so the caller must hold
	// the directory's i_mutex.
	WARN_ON_ONCE(!mutex_is_locked(&base->d_inode->i_mutex));
	qstr this_name;
	int err = build_one_name(name, len, &this_name);
	if (err)
		return static_cast<dentry *>(ERR_PTR(err));
	err = inode_permission(base->d_inode, MAY_EXEC);
	if (err)
		return static_cast<dentry *>(ERR_PTR(err));
	return lookup_hash_common(&this_name, base, nullptr);
}

// Like lookup_one_len but without the search permission check or the mutex warning; name must be
// null-terminated.
dentry *lookup_one_noperm(const char *name, dentry *base)
{
	qstr this_name;
	int err = build_one_name(name, (int)strlen(name), &this_name);
	if (err)
		return static_cast<dentry *>(ERR_PTR(err));
	return lookup_hash_common(&this_name, base, nullptr);
}

}
