// The helper's processes on the host: stands in for kernel/kmod_child.cpp (no pipe can be
// made for a helper's input). A started request is recorded and ends as a program giving host_helper_status would, at once or when the test
// releases it; a record nobody waits for is freed here, as the real worker side does.
#include <condition_variable>
#include <mutex>

#include "host_kernel.h"
#include "umh_child_host.h"

#include <quorv/completion.h>
#include <quorv/cred.h>
#include <quorv/errno.h>
#include <quorv/kmod.h>
#include <quorv/sched.h>

int host_helper_status;
int (*host_helper_program)(const host_helper_start &s);

namespace {
std::mutex lock;
std::condition_variable cv;
std::vector<host_helper_start> started;
std::vector<subprocess_info *> held;
bool holding;

host_helper_start record(const subprocess_info *info)
{
	host_helper_start s{info->path, {}, {}, info->wait};
	for (char **a = info->argv; a && *a; a++)
		s.argv.emplace_back(*a);
	for (char **e = info->envp; e && *e; e++)
		s.envp.emplace_back(*e);
	return s;
}

// The program runs with the credentials the helper was given, as the process it stands for.
int run_program(subprocess_info *info)
{
	const cred *saved = current->cred, *saved_real = current->real_cred;
	// Each of the two pointers holds a reference, as the process's would.
	get_cred(info->cred);
	current->cred = current->real_cred = get_cred(info->cred);
	int status = host_helper_program(record(info));
	const cred *ended = current->cred, *ended_real = current->real_cred;
	current->cred = saved;
	current->real_cred = saved_real;
	put_cred(ended);
	put_cred(ended_real);
	return status;
}

void finish(subprocess_info *info)
{
	info->retval = host_helper_program ? run_program(info) : host_helper_status;
	if (info->wait == UMH_NO_WAIT)
		call_usermodehelper_freeinfo(info);
	else
		complete(info->complete);
}

void umh_child_host_reset()
{
	host_release_helpers();
	std::lock_guard<std::mutex> g(lock);
	started.clear();
	holding = false;
	host_helper_status = 0;
	host_helper_program = nullptr;
}
HOST_RESET_HOOK(umh_child_host_reset);
}  // namespace

std::vector<host_helper_start> host_helpers_started(void)
{
	std::lock_guard<std::mutex> g(lock);
	return started;
}

void host_hold_helpers(bool hold)
{
	std::lock_guard<std::mutex> g(lock);
	holding = hold;
}

void host_release_helpers(void)
{
	std::vector<subprocess_info *> all;
	{
		std::lock_guard<std::mutex> g(lock);
		all.swap(held);
	}
	for (subprocess_info *info : all)
		finish(info);
}

void host_wait_helpers_started(unsigned n)
{
	std::unique_lock<std::mutex> g(lock);
	cv.wait(g, [n] { return started.size() >= n; });
}

extern "C" int call_usermodehelper_stdinpipe(subprocess_info *, file **) { return -ENOSYS; }
extern "C" int call_usermodehelper_pipe(char *, char **, char **, file **) { return -ENOSYS; }

extern "C" void __call_usermodehelper(work_struct *work)
{
	auto *info = container_of(work, subprocess_info, work);
	host_helper_start s = record(info);
	bool hold;
	{
		std::lock_guard<std::mutex> g(lock);
		started.push_back(s);
		hold = holding;
		if (hold)
			held.push_back(info);
		cv.notify_all();
	}
	if (!hold)
		finish(info);
}
