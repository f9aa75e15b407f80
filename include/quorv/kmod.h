// Module requests: asking user space to load a module by name.
#pragma once

extern "C" {
struct workqueue_struct;
// The queue user-mode helpers are started from ("khelper"), made at start-up.
extern workqueue_struct *khelper_wq;

#define KMOD_PATH_LEN 256
// The program module requests run (the "modprobe" tunable).
extern char modprobe_path[KMOD_PATH_LEN];
void usermodehelper_init(void);
// Runs the module loader for the formatted name; waits for it when wait is set.
// 0, the loader's exit status, or a negative error.
int __request_module(bool wait, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// User-mode helpers: how long the caller waits for the program it starts.
enum umh_wait {
	UMH_NO_WAIT = -1,
	UMH_WAIT_EXEC = 0,  // until the program has been executed
	UMH_WAIT_PROC = 1,  // until it has exited
};
// Runs path with the null-terminated argv and envp; 0 or a negative error.
int call_usermodehelper(char *path, char **argv, char **envp, umh_wait wait);
struct file;
// Starts path with a new pipe as its standard input and hands back the pipe's write end in
// *filp once the program has been executed; 0 or a negative error.
int call_usermodehelper_pipe(char *path, char **argv, char **envp, file **filp);
}

#define request_module(mod...) __request_module(true, mod)
#define request_module_nowait(mod...) __request_module(false, mod)
