// The system calls the kernel itself makes during start-up.
#pragma once

#include <quorv/time.h>
#include <quorv/types.h>

struct stat;

extern "C" {
long sys_bdflush(int func, long data);
long sys_access(const char *filename, int mode);
long sys_faccessat(int dfd, const char __user *filename, int mode);
long sys_open(const char *filename, int flags, int mode);
long sys_dup(unsigned int fildes);
long sys_close(unsigned int fd);
long sys_write(unsigned int fd, const char *buf, size_t count);
long sys_sendfile(int out_fd, int in_fd, long __user *offset, size_t count);
long sys_sendfile64(int out_fd, int in_fd, loff_t __user *offset, size_t count);
long sys_fchown(unsigned int fd, uid_t user, gid_t group);
long sys_fchmod(unsigned int fd, umode_t mode);
long sys_ftruncate(unsigned int fd, unsigned long length);
long sys_mkdir(const char *pathname, int mode);
// dev: the 32-bit user encoding of the device number.
long sys_mknod(const char *filename, int mode, unsigned dev);
long sys_rmdir(const char *pathname);
long sys_unlink(const char *pathname);
long sys_link(const char *oldname, const char *newname);
long sys_symlink(const char *oldname, const char *newname);
long sys_chown(const char *filename, uid_t user, gid_t group);
long sys_lchown(const char *filename, uid_t user, gid_t group);
long sys_chmod(const char *filename, umode_t mode);
long sys_newstat(const char *filename, struct stat *statbuf);
long sys_newlstat(const char *filename, struct stat *statbuf);
// times: access then modification time, or NULL for now.
long do_utimes(int dfd, const char *filename, timespec *times, int flags);
long sys_chdir(const char *filename);
long sys_chroot(const char *filename);
// Replaces the caller with a user program; returns only on failure, with a negative error.
int kernel_execve(const char *filename, const char *const argv[], const char *const envp[]);
struct pt_regs;
// The x86 task-creation and exec calls, reached with the caller's saved frame.
int sys_fork(pt_regs *regs);
int sys_vfork(pt_regs *regs);
long sys_clone(pt_regs *regs);
long sys_execve(pt_regs *regs);

// Ids, process group and session of the caller.
long sys_getpid(void);
long sys_getuid(void);
long sys_geteuid(void);
long sys_getgid(void);
long sys_getegid(void);
long sys_getppid(void);
long sys_gettid(void);
long sys_getpgid(pid_t pid);
long sys_getpgrp(void);
long sys_setpgid(pid_t pid, pid_t pgid);
long sys_getsid(pid_t pid);
long sys_setsid(void);
// which: 0 a process, 1 a process group, 2 a user.
long sys_getpriority(int which, int who);
long sys_setpriority(int which, int who, int niceval);
long sys_prctl(int option, unsigned long arg2, unsigned long arg3, unsigned long arg4, unsigned long arg5);

// The caller's user and group ids (-1 leaves an id as it is); the fs calls return the old id.
struct cred;
int set_user(struct cred *new_cred);
long sys_setuid(uid_t uid);
long sys_setreuid(uid_t ruid, uid_t euid);
long sys_setresuid(uid_t ruid, uid_t euid, uid_t suid);
long sys_getresuid(uid_t __user *ruid, uid_t __user *euid, uid_t __user *suid);
long sys_setfsuid(uid_t uid);
long sys_setgid(gid_t gid);
long sys_setregid(gid_t rgid, gid_t egid);
long sys_setresgid(gid_t rgid, gid_t egid, gid_t sgid);
long sys_getresgid(gid_t __user *rgid, gid_t __user *egid, gid_t __user *sgid);
long sys_setfsgid(gid_t gid);

// The heap break and the mapping calls.
long sys_brk(unsigned long brk);
long sys_munmap(unsigned long addr, size_t len);
long sys_mprotect(unsigned long start, size_t len, unsigned long prot);
long sys_mmap_pgoff(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags,
		    unsigned long fd, unsigned long pgoff);
// Changing and inspecting existing mappings, and locking them in memory.
long sys_mremap(unsigned long addr, unsigned long old_len, unsigned long new_len, unsigned long flags,
		unsigned long new_addr);
long sys_msync(unsigned long start, size_t len, int flags);
// Swap areas.
long sys_swapon(const char __user *specialfile, int swap_flags);
long sys_swapoff(const char __user *specialfile);
long sys_madvise(unsigned long start, size_t len, int behavior);
long sys_mincore(unsigned long start, size_t len, unsigned char __user *vec);
long sys_remap_file_pages(unsigned long start, unsigned long size, unsigned long prot, unsigned long pgoff,
			  unsigned long flags);
long sys_mlock(unsigned long start, size_t len);
long sys_munlock(unsigned long start, size_t len);
long sys_mlockall(int flags);
long sys_munlockall(void);
// The architecture's own calls. The handlers that take the frame (pt_regs *) are reached
// through the table's ptregs_ stubs and may rewrite the user's registers.
struct pt_regs;
struct user_desc;
struct sel_arg_struct;
struct mmap_arg_struct;
struct oldold_utsname;
struct old_utsname;
long sys_olduname(struct oldold_utsname __user *name);
long sys_uname(struct old_utsname __user *name);
long old_select(struct sel_arg_struct __user *arg);
long old_mmap(struct mmap_arg_struct __user *arg);
// call: the operation in the low 16 bits, a version in the high 16 bits.
long sys_ipc(unsigned int call, int first, int second, int third, void __user *ptr, long fifth);
long sys_modify_ldt(int func, void __user *ptr, unsigned long bytecount);
long sys_set_thread_area(struct user_desc __user *u_info);
long sys_get_thread_area(struct user_desc __user *u_info);
long sys_ioperm(unsigned long from, unsigned long num, int turn_on);
// The new level is the frame's bx.
long sys_iopl(struct pt_regs *regs);
// Supplementary groups: the count, or an error.
long sys_getgroups(int gidsetsize, gid_t __user *grouplist);
long sys_setgroups(int gidsetsize, gid_t __user *grouplist);

// The 16-bit id calls: an id of 65536 or more reads as the overflow id, 0xffff means -1.
typedef u16 old_uid_t;
typedef u16 old_gid_t;
long sys_chown16(const char __user *filename, old_uid_t user, old_gid_t group);
long sys_lchown16(const char __user *filename, old_uid_t user, old_gid_t group);
long sys_fchown16(unsigned int fd, old_uid_t user, old_gid_t group);
long sys_setregid16(old_gid_t rgid, old_gid_t egid);
long sys_setgid16(old_gid_t gid);
long sys_setreuid16(old_uid_t ruid, old_uid_t euid);
long sys_setuid16(old_uid_t uid);
long sys_setresuid16(old_uid_t ruid, old_uid_t euid, old_uid_t suid);
long sys_getresuid16(old_uid_t __user *ruid, old_uid_t __user *euid, old_uid_t __user *suid);
long sys_setresgid16(old_gid_t rgid, old_gid_t egid, old_gid_t sgid);
long sys_getresgid16(old_gid_t __user *rgid, old_gid_t __user *egid, old_gid_t __user *sgid);
long sys_setfsuid16(old_uid_t uid);
long sys_setfsgid16(old_gid_t gid);
long sys_getgroups16(int gidsetsize, old_gid_t __user *grouplist);
long sys_setgroups16(int gidsetsize, old_gid_t __user *grouplist);
long sys_getuid16(void);
long sys_geteuid16(void);
long sys_getgid16(void);
long sys_getegid16(void);

// Scheduling policy, priority and affinity of a task (pid 0: the caller).
struct sched_param;
long sys_nice(int increment);
long sys_sched_setscheduler(pid_t pid, int policy, struct sched_param __user *param);
long sys_sched_setparam(pid_t pid, struct sched_param __user *param);
long sys_sched_getscheduler(pid_t pid);
long sys_sched_getparam(pid_t pid, struct sched_param __user *param);
long sys_sched_setaffinity(pid_t pid, unsigned int len, unsigned long __user *user_mask_ptr);
// The number of bytes written (4), or an error.
long sys_sched_getaffinity(pid_t pid, unsigned int len, unsigned long __user *user_mask_ptr);
long sys_sched_yield(void);
long sys_sched_get_priority_max(int policy);
long sys_sched_get_priority_min(int policy);
long sys_sched_rr_get_interval(pid_t pid, timespec __user *interval);

// The CPU the caller runs on and its node (0); cache is unused.
long sys_getcpu(unsigned __user *cpu, unsigned __user *node, void __user *cache);
// Time: the wall clock, the time zone, interval timers, sleeping, POSIX clocks and timers.
struct timezone;
struct itimerval;
struct itimerspec;
long sys_time(time_t __user *tloc);
long sys_stime(time_t __user *tptr);
long sys_gettimeofday(timeval __user *tv, struct timezone __user *tz);
long sys_settimeofday(timeval __user *tv, struct timezone __user *tz);
long sys_getitimer(int which, struct itimerval __user *value);
long sys_setitimer(int which, struct itimerval __user *value, struct itimerval __user *ovalue);
long sys_alarm(unsigned int seconds);
long sys_nanosleep(timespec __user *rqtp, timespec __user *rmtp);
long sys_clock_settime(clockid_t which_clock, const timespec __user *tp);
long sys_clock_gettime(clockid_t which_clock, timespec __user *tp);
long sys_clock_getres(clockid_t which_clock, timespec __user *tp);
long sys_clock_nanosleep(clockid_t which_clock, int flags, const timespec __user *rqtp, timespec __user *rmtp);
// event: the user's sigevent (64 bytes) or null.
long sys_timer_create(clockid_t which_clock, void __user *timer_event_spec, int __user *created_timer_id);
long sys_timer_settime(int timer_id, int flags, const struct itimerspec __user *new_setting,
		       struct itimerspec __user *old_setting);
long sys_timer_gettime(int timer_id, struct itimerspec __user *setting);
long sys_timer_getoverrun(int timer_id);
long sys_timer_delete(int timer_id);
// What the legacy i386 calls forward to: descriptor-set waits and System V IPC.
struct timespec;
long sys_select(int n, void __user *inp, void __user *outp, void __user *exp, struct timeval __user *tvp);
long sys_semtimedop(int semid, void __user *sops, unsigned nsops, const struct timespec __user *timeout);
long sys_semget(int key, int nsems, int semflg);
long sys_semctl(int semid, int semnum, int cmd, unsigned long arg);
long sys_msgsnd(int msqid, void __user *msgp, size_t msgsz, int msgflg);
long sys_msgrcv(int msqid, void __user *msgp, size_t msgsz, long msgtyp, int msgflg);
long sys_msgget(int key, int msgflg);
long sys_msgctl(int msqid, int cmd, void __user *buf);
// raddr receives the attach address (a kernel pointer).
long do_shmat(int shmid, char __user *shmaddr, int shmflg, unsigned long *raddr);
long sys_shmdt(char __user *shmaddr);
long sys_shmget(int key, size_t size, int flag);
long sys_shmctl(int shmid, int cmd, void __user *buf);
// I/O priorities (fs/ioprio.cpp): which is a process, a group, a user or a container (1000).
long sys_ioprio_set(int which, int who, int ioprio);
long sys_ioprio_get(int which, int who);
}
