// The processes behind a user-mode helper: the "khelper" item starts them, the child becomes
// the program (with a pipe as its standard input when asked), and an intermediate thread waits
// for the program's exit when asked to, so that "khelper" itself never waits for a program.
#include <quorv/bug.h>
#include <quorv/completion.h>
#include <quorv/cpumask.h>
#include <quorv/cred.h>
#include <quorv/err.h>
#include <quorv/exit.h>
#include <quorv/fdtable.h>
#include <quorv/file.h>
#include <quorv/kmod.h>
#include <quorv/pipe_fs_i.h>
#include <quorv/resource.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/syscalls.h>

namespace {
// Descriptor 0 is the pipe the caller writes to.
void install_stdin(file *f)
{
	sys_close(0);
	int fd = alloc_fd(0, 0);
	BUG_ON(fd != 0);
	fd_install(0, f);
	// A program that reads a core from its standard input must not dump one itself.
	current->signal->rlim[RLIMIT_CORE] = {0, 0};
}

int ____call_usermodehelper(void *data)
{
	auto *info = static_cast<subprocess_info *>(data);

	spin_lock_irq(&current->sighand->siglock);
	flush_signal_handlers(current, 1);
	sigemptyset(&current->blocked);
	recalc_sigpending();
	spin_unlock_irq(&current->sighand->siglock);

	commit_creds(info->cred);
	info->cred = nullptr;
	if (info->stdin)
		install_stdin(info->stdin);
	set_cpus_allowed_ptr(current, cpu_possible_mask);
	set_user_nice(current, 0);

	int retval = kernel_execve(info->path, info->argv, info->envp);
	info->retval = retval;
	do_exit(0);
}

// Waits for the program as its parent, so that its status can be read.
int wait_for_helper(void *data)
{
	auto *info = static_cast<subprocess_info *>(data);
	allow_signal(SIGCHLD);
	pid_t pid = kernel_thread(____call_usermodehelper, info, SIGCHLD);
	if (pid < 0) {
		info->retval = pid;
	} else {
		int status = 0;
		sys_wait4(pid, &status, 0, nullptr);
		// A zero status keeps the exec error the child stored.
		if (status)
			info->retval = status;
	}
	if (info->wait == UMH_NO_WAIT)
		call_usermodehelper_freeinfo(info);
	else
		complete(info->complete);
	return 0;
}
}  // namespace

extern "C" {
int call_usermodehelper_stdinpipe(subprocess_info *info, file **filp)
{
	file *f = create_write_pipe(0);
	if (IS_ERR(f))
		return PTR_ERR(f);
	*filp = f;
	f = create_read_pipe(f, 0);
	if (IS_ERR(f)) {
		free_write_pipe(*filp);
		return PTR_ERR(f);
	}
	info->stdin = f;
	return 0;
}

int call_usermodehelper_pipe(char *path, char **argv, char **envp, file **filp)
{
	subprocess_info *info = call_usermodehelper_setup(path, argv, envp, GFP_KERNEL);
	if (!info)
		return -ENOMEM;
	int ret = call_usermodehelper_stdinpipe(info, filp);
	if (ret < 0) {
		call_usermodehelper_freeinfo(info);
		return ret;
	}
	return call_usermodehelper_exec(info, UMH_WAIT_EXEC);
}

void __call_usermodehelper(work_struct *work)
{
	auto *info = container_of(work, subprocess_info, work);
	umh_wait wait = info->wait;
	BUG_ON(__atomic_load_n(&info->cred->usage.counter, __ATOMIC_SEQ_CST) != 1);

	pid_t pid;
	if (wait == UMH_WAIT_PROC || wait == UMH_NO_WAIT)
		pid = kernel_thread(wait_for_helper, info, FORK_SHARE_FS | FORK_SHARE_FILES | SIGCHLD);
	else
		pid = kernel_thread(____call_usermodehelper, info, FORK_WAIT_RELEASE | SIGCHLD);

	switch (wait) {
	case UMH_NO_WAIT:
		break;
	case UMH_WAIT_PROC:
		if (pid > 0)
			break;
		info->retval = pid;
		[[fallthrough]];
	case UMH_WAIT_EXEC:
		complete(info->complete);
	}
}
}
