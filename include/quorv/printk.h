// The kernel log interface: printk and its level markers.
#pragma once

#include <quorv/compiler.h>
#include <quorv/ratelimit.h>
#include <stdarg.h>

#define KERN_EMERG "<0>"
#define KERN_ALERT "<1>"
#define KERN_CRIT "<2>"
#define KERN_ERR "<3>"
#define KERN_WARNING "<4>"
#define KERN_NOTICE "<5>"
#define KERN_INFO "<6>"
#define KERN_DEBUG "<7>"
#define KERN_DEFAULT "<d>"
#define KERN_CONT "<c>"

// Destinations of ve_printk.
#define PRINTK_HOST 1
#define PRINTK_CONTAINER 2

extern "C" {
// Console level, default message level, minimum and default console level.
extern int console_printk[4];
// Raised while an oops or panic is reported: console output stops waiting for locks.
extern int oops_in_progress;
int printk(const char *fmt, ...) __printf(1, 2) __cold;
int vprintk(const char *fmt, va_list args) __printf(1, 0);
int ve_printk(int dst, const char *fmt, ...) __printf(2, 3);
int ve_vprintk(int dst, const char *fmt, va_list args) __printf(2, 0);
// At most 10 messages in 5 seconds (the sysctls printk_ratelimit and _burst).
extern ratelimit_state printk_ratelimit_state;
int printk_ratelimit(void);
void console_unblank(void);
void wake_up_klogd(void);

// True (and *caller_jiffies set to now) when the caller's last message is more than
// interval_msecs old, or when it never printed (0).
bool printk_timed_ratelimit(unsigned long *caller_jiffies, unsigned int interval_msecs);

// A token bucket: up to burst messages, one more allowed per interval jiffies.
struct zq_rate_info {
	int burst;
	int interval;
	int bucket;
	unsigned long last;
};
int zq_ratelimit(zq_rate_info *p);

// The timer tick wakes log readers that printk could not wake itself.
void printk_tick(void);
int printk_needs_cpu(int cpu);

struct pt_regs;
// Register dumps of every CPU (SysRq, NMI watchdog).
void nmi_show_regs(pt_regs *regs, int in_nmi);
int do_nmi_show_regs(pt_regs *regs, int cpu);
}

#define console_loglevel (console_printk[0])
#define default_message_loglevel (console_printk[1])
#define minimum_console_loglevel (console_printk[2])
#define default_console_loglevel (console_printk[3])

#define pr_emerg(fmt, ...) printk(KERN_EMERG fmt, ##__VA_ARGS__)
#define pr_alert(fmt, ...) printk(KERN_ALERT fmt, ##__VA_ARGS__)
#define pr_crit(fmt, ...) printk(KERN_CRIT fmt, ##__VA_ARGS__)
#define pr_err(fmt, ...) printk(KERN_ERR fmt, ##__VA_ARGS__)
#define pr_warning(fmt, ...) printk(KERN_WARNING fmt, ##__VA_ARGS__)
#define pr_notice(fmt, ...) printk(KERN_NOTICE fmt, ##__VA_ARGS__)
#define pr_info(fmt, ...) printk(KERN_INFO fmt, ##__VA_ARGS__)
#define pr_debug(fmt, ...) do { } while (0)
#define pr_cont(fmt, ...) printk(KERN_CONT fmt, ##__VA_ARGS__)
