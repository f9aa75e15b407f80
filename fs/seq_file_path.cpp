// Path printers of sequential files: kept apart from the engine so that files printing no
// paths do not reach the dentry and mount code.
#include <quorv/seq_file.h>

#include <quorv/dcache.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/path.h>

namespace {

int seq_overflow(seq_file *m)
{
	m->count = m->size;
	return -1;
}

// Commits a mangled path written into the free space.
int seq_commit_path(seq_file *m, char *buf, char *p, const char *esc)
{
	char *end = mangle_path(buf, p, esc);
	if (end) {
		m->count += end - buf;
		return 0;
	}
	return -1;
}

} // namespace

int seq_path(seq_file *m, path *p, const char *esc)
{
	char *buf;
	size_t size = m->count < m->size ? m->size - m->count : 0;
	if (!size)
		return seq_overflow(m);
	buf = m->buf + m->count;
	char *s = d_path(p, buf, (int)size);
	if (!IS_ERR(s)) {
		if (seq_commit_path(m, buf, s, esc) == 0)
			return 0;
		return seq_overflow(m);
	}
	if (PTR_ERR(s) == -ENAMETOOLONG)
		return seq_overflow(m);
	// Not nameable from here (a container's root): the record goes out without the path.
	return 0;
}

int seq_path_root(seq_file *m, path *p, path *root, const char *esc)
{
	char *buf;
	size_t size = m->count < m->size ? m->size - m->count : 0;
	int res = -ENAMETOOLONG;

	if (size) {
		buf = m->buf + m->count;
		spin_lock(&dcache_lock);
		char *s = __d_path(p, root, buf, (int)size);
		spin_unlock(&dcache_lock);
		res = (int)PTR_ERR(s);
		if (!IS_ERR(s)) {
			res = seq_commit_path(m, buf, s, esc) ? -ENAMETOOLONG : 0;
			if (!res)
				return 0;
		}
	}
	seq_overflow(m);
	return res;
}

int seq_dentry(seq_file *m, dentry *d, const char *esc)
{
	size_t size = m->count < m->size ? m->size - m->count : 0;
	if (size) {
		char *buf = m->buf + m->count;
		char *s = dentry_path(d, buf, (int)size);
		if (!IS_ERR(s) && seq_commit_path(m, buf, s, esc) == 0)
			return 0;
	}
	return seq_overflow(m);
}

