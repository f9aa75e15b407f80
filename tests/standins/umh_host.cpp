// User-mode helpers on the host: stands in for the whole of kernel/kmod.cpp. A module request
// remembers its name and gives the test's stand-in loader's answer; a helper call is recorded
// and its record freed as the real exec call would.
#include <stdarg.h>

#include "host_kernel.h"
#include "umh_host.h"

#include <quorv/cred.h>
#include <quorv/errno.h>
#include <quorv/kmod.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <trace/module.h>

// The tracepoints of the module requests this replaces: none fires here.
DEFINE_TRACE(module_request)

int (*host_module_loader)(const char *name);
std::vector<host_umh_call> host_umh_calls;
int host_umh_result;

namespace {
char last_request[64];

void umh_host_reset()
{
	host_module_loader = nullptr;
	last_request[0] = 0;
	host_umh_calls.clear();
	host_umh_result = 0;
}
HOST_RESET_HOOK(umh_host_reset);
}

const char *host_last_module_request(void) { return last_request; }

extern "C" {
workqueue_struct *khelper_wq;
char modprobe_path[KMOD_PATH_LEN] = "/sbin/modprobe";
int usermodehelper_disabled;

void usermodehelper_init(void) {}

int __request_module(bool, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	vsnprintf(last_request, sizeof(last_request), fmt, args);
	va_end(args);
	return host_module_loader ? host_module_loader(last_request) : -ENOSYS;
}

subprocess_info *call_usermodehelper_setup(char *path, char **argv, char **envp, gfp_t gfp_mask)
{
	auto *info = static_cast<subprocess_info *>(kzalloc(sizeof(subprocess_info), gfp_mask));
	if (!info)
		return nullptr;
	info->path = path;
	info->argv = argv;
	info->envp = envp;
	return info;
}

void call_usermodehelper_setkeys(subprocess_info *, key *) {}

void call_usermodehelper_setcleanup(subprocess_info *info, void (*cleanup)(char **argv, char **envp))
{
	info->cleanup = cleanup;
}

int call_usermodehelper_stdinpipe(subprocess_info *, file **) { return -ENOSYS; }

void call_usermodehelper_freeinfo(subprocess_info *info)
{
	if (info->cleanup)
		info->cleanup(info->argv, info->envp);
	kfree(info);
}

int call_usermodehelper_exec(subprocess_info *info, umh_wait wait)
{
	host_umh_call call{info->path, {}, {}, wait};
	for (char **a = info->argv; a && *a; a++)
		call.argv.emplace_back(*a);
	for (char **e = info->envp; e && *e; e++)
		call.envp.emplace_back(*e);
	call.cleanup = info->cleanup;
	host_umh_calls.push_back(call);
	call_usermodehelper_freeinfo(info);
	return host_umh_result;
}

int call_usermodehelper_pipe(char *, char **, char **, file **) { return -ENOSYS; }

int usermodehelper_disable(void) { return 0; }
void usermodehelper_enable(void) {}
void __call_usermodehelper(work_struct *) {}
}
