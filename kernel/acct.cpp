// Process accounting: each pid name space (so each container) may have one accounting file;
// an exiting process appends a record to its own name space's file and to every ancestor's,
// with process ids as each sees them. Writing pauses while the file's file system is nearly
// full and resumes when space is back.
#include <quorv/acct.h>
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/fs_file.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/mm.h>
#include <quorv/mm_types.h>
#include <quorv/mount.h>
#include <quorv/namei.h>
#include <quorv/pid.h>
#include <quorv/pid_namespace.h>
#include <quorv/printk.h>
#include <quorv/rcupdate.h>
#include <quorv/resource.h>
#include <quorv/rwsem.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/statfs.h>
#include <quorv/string.h>
#include <quorv/timekeeping.h>
#include <quorv/timer.h>
#include <quorv/tty.h>
#include <quorv/uaccess.h>

namespace {

struct bsd_acct_struct {
	int active;  // records are being written
	int needcheck;  // free space is checked at the next record
	struct file *file;
	pid_namespace *ns;
	timer_list timer;
	list_head list;
};

DEFINE_SPINLOCK(acct_lock);
LIST_HEAD(acct_list);

#define RESUME (acct_parm[0])
#define SUSPEND (acct_parm[1])
#define ACCT_TIMEOUT (acct_parm[2])

void acct_timeout(unsigned long data) { reinterpret_cast<bsd_acct_struct *>(data)->needcheck = 1; }

void start_timer(bsd_acct_struct *acct)
{
	acct->timer.expires = jiffies + (unsigned long)ACCT_TIMEOUT * HZ;
	add_timer(&acct->timer);
}

// Decides from the file system's free space whether records are written; a failed statistics
// call keeps the current state.
int check_free_space(bsd_acct_struct *acct, file *f)
{
	spin_lock(&acct_lock);
	int res = acct->active;
	if (!f || !acct->needcheck)
		goto out;
	spin_unlock(&acct_lock);

	kstatfs sbuf;
	if (vfs_statfs(f->f_path.dentry, &sbuf))
		return res;
	{
		u64 suspend = sbuf.f_blocks * (u64)SUSPEND / 100;
		u64 resume = sbuf.f_blocks * (u64)RESUME / 100;
		int act = sbuf.f_bavail <= suspend ? -1 : sbuf.f_bavail >= resume ? 1 : 0;

		spin_lock(&acct_lock);
		if (f != acct->file) {
			// Switched meanwhile: the decision holds for this record only.
			if (act)
				res = act > 0;
			goto out;
		}
		if (acct->active && act < 0) {
			acct->active = 0;
			printk(KERN_INFO "Process accounting paused\n");
		} else if (!acct->active && act > 0) {
			acct->active = 1;
			printk(KERN_INFO "Process accounting resumed\n");
		}
		del_timer(&acct->timer);
		acct->needcheck = 0;
		start_timer(acct);
		res = acct->active;
	}
out:
	spin_unlock(&acct_lock);
	return res;
}

void fill_ac(acct_v3 *ac)
{
	task_struct *tsk = current;
	memset(ac, 0, sizeof(*ac));
	ac->ac_version = ACCT_VERSION;
	strncpy(ac->ac_comm, tsk->comm, sizeof(ac->ac_comm) - 1);

	timespec uptime;
	ktime_get_ts(&uptime);
	timespec start = tsk->group_leader->start_time;
	s64 elapsed_ns = (s64)(uptime.tv_sec - start.tv_sec) * NSEC_PER_SEC + (uptime.tv_nsec - start.tv_nsec);
	u64 elapsed = elapsed_ns > 0 ? (u64)elapsed_ns / 10000000 : 0;  // 1/100 s
	ac->ac_etime = encode_float(elapsed);
	ac->ac_btime = (u32)(get_seconds() - elapsed / 100);

	const cred *orig_cred = tsk->real_cred;
	ac->ac_uid = orig_cred->uid;
	ac->ac_gid = orig_cred->gid;
}

// closing: the last record of a file being switched off, written unless writing was paused.
void write_one(bsd_acct_struct *acct, pid_namespace *ns, file *f, int closing = -1)
{
	// The record is written with the rights of whoever opened the file.
	const cred *orig = override_creds(f->f_cred);
	if (closing >= 0 ? !closing : !check_free_space(acct, f))
		goto out;

	{
		acct_v3 ac;
		fill_ac(&ac);
		task_struct *tsk = current;
		ac.ac_pid = (u32)task_tgid_nr_ns(tsk, ns);
		rcu_read_lock();
		ac.ac_ppid = (u32)task_tgid_nr_ns(tsk->real_parent, ns);
		rcu_read_unlock();

		pacct_struct *pacct = &tsk->signal->pacct;
		spin_lock_irq(&tsk->sighand->siglock);
		if (tty_struct *tty = tsk->signal->tty) {
			u32 dev = tty_devnum(tty);
			ac.ac_tty = (u16)(((MAJOR(dev) & 0xff) << 8) | (MINOR(dev) & 0xff));
		}
		ac.ac_utime = encode_comp_t((unsigned long)((u64)pacct->ac_utime * 4000250 / 10000000));
		ac.ac_stime = encode_comp_t((unsigned long)((u64)pacct->ac_stime * 4000250 / 10000000));
		ac.ac_flag = (char)pacct->ac_flag;
		ac.ac_mem = encode_comp_t(pacct->ac_mem);
		ac.ac_minflt = encode_comp_t(pacct->ac_minflt);
		ac.ac_majflt = encode_comp_t(pacct->ac_majflt);
		ac.ac_exitcode = (u32)pacct->ac_exitcode;
		spin_unlock_irq(&tsk->sighand->siglock);

		// The caller's file-size limit does not stop the record.
		rlimit *fsize = &tsk->signal->rlim[RLIMIT_FSIZE];
		unsigned long flim = fsize->rlim_cur;
		fsize->rlim_cur = RLIM_INFINITY;
		with_kernel_limit([&] { return f->f_op->write(f, (const char __user *)&ac, sizeof(ac), &f->f_pos); });
		fsize->rlim_cur = flim;
	}
out:
	revert_creds(orig);
}

// Called with acct_lock held; drops it around the last record and the close of the old file.
void acct_file_reopen(bsd_acct_struct *acct, file *f, pid_namespace *ns)
{
	file *old_acct = nullptr;
	pid_namespace *old_ns = nullptr;
	int was_active = 0;
	if (acct->file) {
		was_active = acct->active;
		old_acct = acct->file;
		old_ns = acct->ns;
		del_timer(&acct->timer);
		acct->active = 0;
		acct->needcheck = 0;
		acct->file = nullptr;
		acct->ns = nullptr;
		list_del(&acct->list);
	}
	if (f) {
		acct->file = f;
		acct->ns = ns;
		acct->needcheck = 0;
		acct->active = 1;
		list_add(&acct->list, &acct_list);
		start_timer(acct);
	}
	if (old_acct) {
		mnt_unpin(old_acct->f_path.mnt);
		spin_unlock(&acct_lock);
		write_one(acct, old_ns, old_acct, was_active);
		filp_close(old_acct, nullptr);
		spin_lock(&acct_lock);
	}
}

bsd_acct_struct *new_acct(void)
{
	auto *acct = static_cast<bsd_acct_struct *>(kzalloc(sizeof(bsd_acct_struct), GFP_KERNEL));
	if (!acct)
		return nullptr;
	init_timer_key(&acct->timer);
	acct->timer.function = acct_timeout;
	acct->timer.data = (unsigned long)acct;
	INIT_LIST_HEAD(&acct->list);
	return acct;
}

int acct_on(const char *name)
{
	file *f = filp_open(name, O_WRONLY | O_APPEND | O_LARGEFILE, 0);
	// Anything but a regular file is refused alike, a directory included.
	if (f == ERR_PTR(-EISDIR))
		return -EACCES;
	if (IS_ERR(f))
		return (int)PTR_ERR(f);
	if (!S_ISREG(f->f_path.dentry->d_inode->i_mode)) {
		filp_close(f, nullptr);
		return -EACCES;
	}
	if (!f->f_op || !f->f_op->write) {
		filp_close(f, nullptr);
		return -EIO;
	}

	pid_namespace *ns = task_active_pid_ns(current);
	bsd_acct_struct *acct = nullptr;
	if (!ns->bacct) {
		acct = new_acct();
		if (!acct) {
			filp_close(f, nullptr);
			return -ENOMEM;
		}
	}

	spin_lock(&acct_lock);
	if (!ns->bacct) {
		ns->bacct = acct;
		acct = nullptr;
	}
	vfsmount *mnt = f->f_path.mnt;
	mnt_pin(mnt);
	acct_file_reopen(static_cast<bsd_acct_struct *>(ns->bacct), f, ns);
	spin_unlock(&acct_lock);

	mntput(mnt);  // the pin holds the mount; unmounting it stops accounting first
	kfree(acct);
	return 0;
}

// Stops every accounting file the predicate matches, looking again after each (the lock is
// dropped while a file closes).
template <typename Match> void close_matching(Match match)
{
	bsd_acct_struct *acct;
	spin_lock(&acct_lock);
restart:
	list_for_each_entry(acct, &acct_list, list) {
		if (acct->file && match(acct->file)) {
			acct_file_reopen(acct, nullptr, nullptr);
			goto restart;
		}
	}
	spin_unlock(&acct_lock);
}

void acct_process_in_ns(pid_namespace *ns)
{
	auto *acct = static_cast<bsd_acct_struct *>(ns->bacct);
	if (!acct || !acct->file)
		return;
	spin_lock(&acct_lock);
	file *f = acct->file;
	if (!f) {
		spin_unlock(&acct_lock);
		return;
	}
	get_file(f);
	spin_unlock(&acct_lock);
	write_one(acct, ns, f);
	fput(f);
}

}  // namespace

extern "C" {
int acct_parm[3] = {4, 2, 30};

long sys_acct(const char __user *name)
{
	if (!capable(CAP_SYS_PACCT))
		return -EPERM;
	if (name) {
		char *tmp = getname(name);
		if (IS_ERR(tmp))
			return PTR_ERR(tmp);
		int error = acct_on(tmp);
		putname(tmp);
		return error;
	}
	pid_namespace *ns = task_active_pid_ns(current);
	if (ns->bacct) {
		spin_lock(&acct_lock);
		acct_file_reopen(static_cast<bsd_acct_struct *>(ns->bacct), nullptr, nullptr);
		spin_unlock(&acct_lock);
	}
	return 0;
}

void acct_init_pacct(pacct_struct *pacct)
{
	memset(pacct, 0, sizeof(*pacct));
}

void acct_collect(long exitcode, int group_dead)
{
	task_struct *tsk = current;
	pacct_struct *pacct = &tsk->signal->pacct;
	unsigned long vsize = 0;
	if (group_dead && tsk->mm) {
		down_read(&tsk->mm->mmap_sem);
		for (vm_area_struct *vma = tsk->mm->mmap; vma; vma = vma->vm_next)
			vsize += vma->vm_end - vma->vm_start;
		up_read(&tsk->mm->mmap_sem);
	}

	spin_lock_irq(&tsk->sighand->siglock);
	if (group_dead)
		pacct->ac_mem = vsize / 1024;
	if (thread_group_leader(tsk)) {
		pacct->ac_exitcode = exitcode;
		if (tsk->flags & TASKF_NO_EXEC_YET)
			pacct->ac_flag |= AFORK;
	}
	if (tsk->flags & TASKF_USED_SUPERPRIV)
		pacct->ac_flag |= ASU;
	if (tsk->flags & TASKF_DUMPCORE)
		pacct->ac_flag |= ACORE;
	if (tsk->flags & TASKF_KILLED_BY_SIGNAL)
		pacct->ac_flag |= AXSIG;
	pacct->ac_utime += tsk->utime;
	pacct->ac_stime += tsk->stime;
	pacct->ac_minflt += tsk->min_flt;
	pacct->ac_majflt += tsk->maj_flt;
	spin_unlock_irq(&tsk->sighand->siglock);
}

void acct_process(void)
{
	for (pid_namespace *ns = task_active_pid_ns(current); ns; ns = ns->parent)
		acct_process_in_ns(ns);
}

void acct_auto_close(super_block *sb)
{
	close_matching([sb](file *f) { return f->f_path.mnt->mnt_sb == sb; });
}

void acct_auto_close_mnt(vfsmount *mnt)
{
	close_matching([mnt](file *f) { return f->f_path.mnt == mnt; });
}

void acct_exit_ns(pid_namespace *ns)
{
	spin_lock(&acct_lock);
	auto *acct = static_cast<bsd_acct_struct *>(ns->bacct);
	if (acct) {
		if (acct->file)
			acct_file_reopen(acct, nullptr, nullptr);
		ns->bacct = nullptr;
	}
	spin_unlock(&acct_lock);
	kfree(acct);
}
}
