// User-mode helpers: programs the kernel starts on its own behalf, and module requests, which
// ask the module loader program to load a module by name.
#pragma once

#include <quorv/errno.h>
#include <quorv/gfp_flags.h>
#include <quorv/types.h>
#include <quorv/workqueue.h>

extern "C" {
struct completion;
struct cred;
struct file;
struct key;

// The queue user-mode helpers are started from ("khelper"), made at start-up.
extern workqueue_struct *khelper_wq;

#define KMOD_PATH_LEN 256
// The program module requests run (the "modprobe" tunable).
extern char modprobe_path[KMOD_PATH_LEN];
void usermodehelper_init(void);
// Runs the module loader for the formatted name; waits for it when wait is set.
// 0, the loader's exit status, or a negative error.
int __request_module(bool wait, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// How long the caller waits for the program it starts.
enum umh_wait {
	UMH_NO_WAIT = -1,
	UMH_WAIT_EXEC = 0,  // until the program has been executed
	UMH_WAIT_PROC = 1,  // until it has exited
};

// One request to start a program, run by the "khelper" queue.
struct subprocess_info {
	work_struct work;
	completion *complete;  // the requester's, on its stack
	struct cred *cred;     // consumed by the child that becomes the program
	char *path;
	char **argv;  // owned by the caller
	char **envp;
	umh_wait wait;
	int retval;  // the exec error, or the program's wait status
	file *stdin;  // read end of a pipe that becomes descriptor 0, or null
	void (*cleanup)(char **argv, char **envp);
};

// Set while helpers may not start (suspend); every exec call then fails with -EBUSY.
extern int usermodehelper_disabled;

subprocess_info *call_usermodehelper_setup(char *path, char **argv, char **envp, gfp_t gfp_mask);
void call_usermodehelper_setkeys(subprocess_info *info, key *session_keyring);
void call_usermodehelper_setcleanup(subprocess_info *info, void (*cleanup)(char **argv, char **envp));
// Gives the program a new pipe as its standard input; its write end in *filp.
int call_usermodehelper_stdinpipe(subprocess_info *info, file **filp);
// Queues the request and waits as asked: 0 or a negative error, or with UMH_WAIT_PROC the
// program's wait status. Always takes ownership of info.
int call_usermodehelper_exec(subprocess_info *info, umh_wait wait);
void call_usermodehelper_freeinfo(subprocess_info *info);
// Starts path with a new pipe as its standard input and hands back the pipe's write end in
// *filp once the program has been executed; 0 or a negative error.
int call_usermodehelper_pipe(char *path, char **argv, char **envp, file **filp);
// The "khelper" item: starts the process that becomes the program.
void __call_usermodehelper(work_struct *work);

// Stops new helpers and waits up to 5 s for the running ones: 0, or -EAGAIN (and enabled
// again) when some still run.
int usermodehelper_disable(void);
void usermodehelper_enable(void);
}

// Runs path with the null-terminated argv and envp; 0 or a negative error (or the wait status).
inline int call_usermodehelper(char *path, char **argv, char **envp, umh_wait wait)
{
	subprocess_info *info = call_usermodehelper_setup(path, argv, envp, GFP_KERNEL);
	if (!info)
		return -ENOMEM;
	return call_usermodehelper_exec(info, wait);
}

#define request_module(mod...) __request_module(true, mod)
#define request_module_nowait(mod...) __request_module(false, mod)
