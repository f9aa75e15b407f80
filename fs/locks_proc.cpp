// /proc/locks: every inserted lock with its waiters; a container sees only its own files' locks.
#include <quorv/dcache.h>
#include <quorv/fs.h>
#include <quorv/init.h>
#include <quorv/kdev_t.h>
#include <quorv/locks.h>
#include <quorv/pid.h>
#include <quorv/proc_fs.h>
#include <quorv/seq_file.h>
#include <quorv/smp_lock.h>
#include <quorv/ve.h>

namespace {

// Prints the global file_lock_list through the seq_file iterator, each visible lock followed by
// the requests blocked on it. locks_start takes the kernel lock and locks_stop drops it, so both
// must run as a pair and the list holds still between them. The running number travels in the
// seq_file's private_ field: locks_start works it out, locks_show prints and raises it.
// lock_visible governs both the counting and the printing, and must give both the same answer.
void lock_get_status(seq_file *f, file_lock *fl, int id, const char *pfx)
{
	inode *inode = fl->fl_file ? fl->fl_file->f_path.dentry->d_inode : nullptr;
	// A lock with a pid structure is shown by the number the reader's pid namespace gives it;
	// otherwise the stored number is printed as it is.
	pid_t pid = fl->fl_nspid ? pid_vnr(fl->fl_nspid) : (pid_t)fl->fl_pid;

	seq_printf(f, "%d:%s ", id, pfx);
	if (fl->fl_flags & FL_POSIX) {
		seq_printf(f, "%6s %s ", (fl->fl_flags & FL_ACCESS) ? "ACCESS" : "POSIX ",
			   !inode ? "*NOINODE*" : mandatory_lock(inode) ? "MANDATORY" : "ADVISORY ");
	} else if (fl->fl_flags & FL_FLOCK) {
		seq_printf(f, "%s", (fl->fl_type & LOCK_MAND) ? "FLOCK  MSNFS     " : "FLOCK  ADVISORY  ");
	} else if (fl->fl_flags & FL_LEASE) {
		seq_printf(f, "LEASE  ");
		if (fl->fl_type & F_INPROGRESS)
			seq_printf(f, "BREAKING  ");
		else if (fl->fl_file)
			seq_printf(f, "ACTIVE    ");
		else
			seq_printf(f, "BREAKER   ");
	} else {
		seq_printf(f, "UNKNOWN UNKNOWN  ");
	}
	if (fl->fl_type & LOCK_MAND) {
		seq_printf(f, "%s ",
			   (fl->fl_type & LOCK_READ) ? ((fl->fl_type & LOCK_WRITE) ? "RW   " : "READ ")
						     : ((fl->fl_type & LOCK_WRITE) ? "WRITE" : "NONE "));
	} else {
		// For a lease being broken this shows the type it is going to, so F_INPROGRESS with
		// F_UNLCK prints UNLCK, not the type held now.
		seq_printf(f, "%s ",
			   (fl->fl_type & F_INPROGRESS) ? ((fl->fl_type & F_UNLCK) ? "UNLCK" : "READ ")
							: ((fl->fl_type & F_WRLCK) ? "WRITE" : "READ "));
	}
	if (inode)
		seq_printf(f, "%d %02x:%02x:%ld ", pid, MAJOR(inode->i_sb->s_dev), MINOR(inode->i_sb->s_dev),
			   (long)inode->i_ino);
	else
		seq_printf(f, "%d <none>:0 ", pid);
	if (fl->fl_flags & FL_POSIX) {
		if (fl->fl_end == OFFSET_MAX)
			seq_printf(f, "%lld EOF\n", fl->fl_start);
		else
			seq_printf(f, "%lld %lld\n", fl->fl_start, fl->fl_end);
	} else {
		// Flocks and leases cover the whole file, so their range is fixed.
		seq_printf(f, "0 EOF\n");
	}
}

bool lock_visible(const file_lock *fl)
{
	ve_struct *ve = get_exec_env();
	if (ve_is_super(ve))
		return true;
	// A lock without a file cannot be tied to a container, so only the host sees it.
	return fl->fl_file && fl->fl_file->owner_env == ve;
}

}  // namespace

extern "C" {

void *locks_start(seq_file *f, loff_t *pos)
{
	lock_kernel();
	// A read that goes on where an earlier one stopped goes on with its numbers too: one
	// more than the locks shown before pos.
	long id = 1;
	loff_t n = 0;
	// With pos 3 and two of the first three locks visible, id ends at 3, the number the next
	// visible lock must get.
	for (list_head *p = file_lock_list.next; p != &file_lock_list && n < *pos; p = p->next, n++)
		if (lock_visible(list_entry(p, file_lock, fl_link)))
			id++;
	f->private_ = (void *)id;
	return seq_list_start(&file_lock_list, *pos);
}

void *locks_next(seq_file *, void *v, loff_t *pos) { return seq_list_next(v, &file_lock_list, pos); }

void locks_stop(seq_file *, void *) { unlock_kernel(); }

int locks_show(seq_file *f, void *v)
{
	file_lock *fl = list_entry(static_cast<list_head *>(v), file_lock, fl_link);
	// A hidden lock returns before id is raised, so the container sees no gaps in the numbers.
	if (!lock_visible(fl))
		return 0;
	int id = (int)(long)f->private_;
	lock_get_status(f, fl, id, "");
	// Waiters carry the number of the lock that blocks them: holder 3 prints as "3:" and its
	// waiters as "3: ->".
	for (file_lock *bfl : list_entries(&fl->fl_block, &file_lock::fl_block))
		lock_get_status(f, bfl, id, " ->");
	f->private_ = (void *)(long)(id + 1);
	return 0;
}

}  // extern "C"

namespace {

const seq_operations locks_seq_operations = {
	.start = locks_start,
	.stop = locks_stop,
	.next = locks_next,
	.show = locks_show,
};

}  // namespace

extern "C" int locks_open(inode *, file *filp) { return seq_open(filp, &locks_seq_operations); }

namespace {

const file_operations proc_locks_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = locks_open,
	.release = seq_release,
};

}  // namespace

extern "C" int __init proc_locks_init(void)
{
	proc_create("locks", 0, &glob_proc_root, &proc_locks_operations);
	return 0;
}
device_initcall(proc_locks_init);
