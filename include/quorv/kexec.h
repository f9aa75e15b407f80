// kexec: handing the machine to a loaded crash kernel.
#pragma once

extern "C" {
struct pt_regs;
struct task_struct;

// Whether an oops of the task must hand the machine to the crash kernel.
int kexec_should_crash(task_struct *p);

// Passes control to a loaded crash kernel; returns when none is loaded.
void crash_kexec(pt_regs *regs);
// Restarts into a loaded kernel; returns an error when none is loaded.
int kernel_kexec(void);
// Appends a line to the crash-dump information note.
void vmcoreinfo_append_str(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
}
