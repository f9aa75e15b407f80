// Statistics files: one session per provider; opening its file builds a sorted snapshot of the
// provider's entries, reading shows them, closing lets them go.
#include "trace_stat.h"

#include "trace.h"

#include <quorv/debugfs.h>
#include <quorv/errno.h>
#include <quorv/fs_file.h>
#include <quorv/list.h>
#include <quorv/mutex.h>
#include <quorv/printk.h>
#include <quorv/rbtree.h>
#include <quorv/seq_file.h>
#include <quorv/slab.h>

namespace {

// Serves each registered provider's entries through a debugfs file as a sorted list. Opening the
// file walks the provider's start and next callbacks and links every entry into a red-black tree
// through nodes like this one, which only point to the provider's data. Reads then walk that tree
// in order, and closing the file empties it. The session's stat_mutex guards the tree, while a
// global mutex guards the list of sessions and the creation of the directory.
struct stat_node {
	rb_node node;
	void *stat;
};

// One per provider, reached from the file through the inode's i_private. The tree belongs to the
// session rather than to an open file, so each open rebuilds it.
struct stat_session {
	list_head session_list;
	tracer_stat *ts;
	rb_root stat_root;
	mutex stat_mutex;
	dentry *file;
};

LIST_HEAD(all_stat_sessions);
DEFINE_MUTEX(all_stat_sessions_mutex);
dentry *stat_dir;

// Frees the snapshot, giving each entry back to its provider. stat_mutex held.
void reset_stat_session(stat_session *session)
{
	rb_node *node = rb_first(&session->stat_root);
	while (node) {
		// The successor has to be found before the node is erased and freed, because the walk
		// follows the node's own links.
		rb_node *next = rb_next(node);
		stat_node *snode = rb_entry(node, stat_node, node);
		rb_erase(node, &session->stat_root);
		if (session->ts->stat_release)
			session->ts->stat_release(snode->stat);
		kfree(snode);
		node = next;
	}
}

void destroy_session(stat_session *session)
{
	// The file goes first, because its inode points to the session that is freed below.
	debugfs_remove(session->file);
	mutex_lock(&session->stat_mutex);
	reset_stat_session(session);
	mutex_unlock(&session->stat_mutex);
	kfree(session);
}

// Stands in when the provider has no comparison: -1 sends each new entry to the right, so entries
// read in insertion order.
int dummy_cmp(void *, void *) { return -1; }

// Entries that compare greater or equal go left: the tree reads in descending order, and
// without a comparison in the order they came.
int insert_stat(rb_root *root, void *stat, int (*cmp)(void *, void *))
{
	auto *data = (stat_node *)kzalloc(sizeof(stat_node), GFP_KERNEL);
	if (!data)
		return -ENOMEM;
	data->stat = stat;
	rb_node **link = &root->rb_node, *parent = nullptr;
	while (*link) {
		stat_node *that = rb_entry(*link, stat_node, node);
		parent = *link;
		// Inserting 5, 9, 7 puts 9 left of 5 and 7 right of 9, which reads 9, 7, 5. Of two equal
		// entries, the later one reads first.
		link = cmp(data->stat, that->stat) >= 0 ? &(*link)->rb_left : &(*link)->rb_right;
	}
	rb_link_node(&data->node, parent, link);
	rb_insert_color(&data->node, root);
	return 0;
}

int stat_seq_init(stat_session *session)
{
	tracer_stat *ts = session->ts;
	int (*cmp)(void *, void *) = ts->stat_cmp ? ts->stat_cmp : dummy_cmp;
	mutex_lock(&session->stat_mutex);
	// Drops whatever an earlier open left in the tree, so entries do not appear twice.
	reset_stat_session(session);
	int ret = 0;
	void *stat = ts->stat_start(ts);
	// The index passed to stat_next starts at 1: the first entry came from stat_start and has
	// index 0.
	for (int i = 1; stat; stat = ts->stat_next(stat, i++)) {
		ret = insert_stat(&session->stat_root, stat, cmp);
		if (ret) {
			// A snapshot is complete or absent: when one insertion fails, the entries already
			// linked are released and the open fails.
			reset_stat_session(session);
			break;
		}
	}
	mutex_unlock(&session->stat_mutex);
	return ret;
}

void *stat_seq_start(seq_file *s, loff_t *pos)
{
	auto *session = (stat_session *)s->private_;
	// Held from here until stat_seq_stop, so the tree cannot change while a batch is being shown.
	// The seq_file core calls stop even when start returns null.
	mutex_lock(&session->stat_mutex);
	loff_t n = *pos;
	// With headers, position 0 is the header and entries begin at 1: position 3 gives n = 2, the
	// third entry. Without headers, position 3 is the fourth.
	if (session->ts->stat_headers) {
		if (n == 0)
			return SEQ_START_TOKEN;
		n--;
	}
	rb_node *node = rb_first(&session->stat_root);
	for (; node && n > 0; n--)
		node = rb_next(node);
	return node;
}

void *stat_seq_next(seq_file *s, void *p, loff_t *pos)
{
	auto *session = (stat_session *)s->private_;
	++*pos;
	if (p == SEQ_START_TOKEN)
		return rb_first(&session->stat_root);
	return rb_next((rb_node *)p);
}

void stat_seq_stop(seq_file *s, void *)
{
	auto *session = (stat_session *)s->private_;
	mutex_unlock(&session->stat_mutex);
}

int stat_seq_show(seq_file *s, void *v)
{
	auto *session = (stat_session *)s->private_;
	if (v == SEQ_START_TOKEN)
		return session->ts->stat_headers(s);
	// Apart from the header token, the iterator hands out bare tree nodes, so the entry is found
	// through the stat_node around them.
	return session->ts->stat_show(s, rb_entry((rb_node *)v, stat_node, node)->stat);
}

const seq_operations trace_stat_seq_ops = {
	.start = stat_seq_start, .stop = stat_seq_stop, .next = stat_seq_next, .show = stat_seq_show};

int tracing_stat_open(inode *inode, file *file)
{
	auto *session = (stat_session *)inode->i_private;
	int ret = stat_seq_init(session);
	if (ret)
		return ret;
	ret = seq_open(file, &trace_stat_seq_ops);
	if (ret) {
		// Release is not called for a failed open, so the snapshot must be dropped here.
		mutex_lock(&session->stat_mutex);
		reset_stat_session(session);
		mutex_unlock(&session->stat_mutex);
		return ret;
	}
	((seq_file *)file->private_data)->private_ = session;
	return 0;
}

int tracing_stat_release(inode *inode, file *file)
{
	auto *session = (stat_session *)inode->i_private;
	mutex_lock(&session->stat_mutex);
	reset_stat_session(session);
	mutex_unlock(&session->stat_mutex);
	return seq_release(inode, file);
}

const file_operations tracing_stat_fops = {
	.llseek = seq_lseek, .read = seq_read, .open = tracing_stat_open, .release = tracing_stat_release};

// The directory, made when the first provider registers.
bool tracing_stat_init(void)
{
	// Runs under all_stat_sessions_mutex, so two first registrations cannot both create the
	// directory. A failed attempt leaves stat_dir null and the next registration tries again.
	if (stat_dir)
		return true;
	dentry *d_tracing = tracing_init_dentry();
	if (d_tracing)
		stat_dir = debugfs_create_dir("trace_stat", d_tracing);
	if (!stat_dir)
		printk(KERN_WARNING "Could not create debugfs 'trace_stat' entry\n");
	return stat_dir != nullptr;
}

}  // namespace

extern "C" {

int register_stat_tracer(tracer_stat *trace)
{
	if (!trace || !trace->stat_start || !trace->stat_next || !trace->stat_show)
		return -EINVAL;
	// Held from the duplicate check to the list insertion, so the same provider cannot be
	// registered twice by two callers at once.
	mutex_lock(&all_stat_sessions_mutex);
	stat_session *node;
	list_for_each_entry (node, &all_stat_sessions, session_list) {
		if (node->ts == trace) {
			mutex_unlock(&all_stat_sessions_mutex);
			return -EINVAL;
		}
	}
	auto *session = (stat_session *)kzalloc(sizeof(stat_session), GFP_KERNEL);
	if (!session) {
		mutex_unlock(&all_stat_sessions_mutex);
		return -ENOMEM;
	}
	// The session must be complete before its file is created, since the file can be opened from
	// that moment on.
	session->ts = trace;
	INIT_LIST_HEAD(&session->session_list);
	session->stat_root = RB_ROOT;
	mutex_init(&session->stat_mutex);
	if (tracing_stat_init())
		session->file = debugfs_create_file(trace->name, 0644, stat_dir, session, &tracing_stat_fops);
	// Also covers a missing directory: the zeroed allocation leaves file null when creation was
	// not attempted.
	if (!session->file) {
		kfree(session);
		mutex_unlock(&all_stat_sessions_mutex);
		return -ENOMEM;
	}
	list_add_tail(&session->session_list, &all_stat_sessions);
	mutex_unlock(&all_stat_sessions_mutex);
	return 0;
}

void unregister_stat_tracer(tracer_stat *trace)
{
	mutex_lock(&all_stat_sessions_mutex);
	stat_session *node, *tmp;
	list_for_each_entry_safe (node, tmp, &all_stat_sessions, session_list) {
		if (node->ts == trace) {
			// Unlinked before it is freed. The provider must still be usable here, because
			// destroying the session may call its stat_release; an unknown provider changes
			// nothing.
			list_del(&node->session_list);
			destroy_session(node);
			break;
		}
	}
	mutex_unlock(&all_stat_sessions_mutex);
}

}  // extern "C"
