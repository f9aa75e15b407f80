// The kernel log ring as its readers see it: the syslog actions and the ring's positions
// (free-running counters, masked by the power-of-two length).
#pragma once

#include <quorv/compiler.h>
#include <quorv/spinlock_types.h>
#include <quorv/types.h>

#define SYSLOG_ACTION_CLOSE 0
#define SYSLOG_ACTION_OPEN 1
#define SYSLOG_ACTION_READ 2
#define SYSLOG_ACTION_READ_ALL 3
#define SYSLOG_ACTION_READ_CLEAR 4
#define SYSLOG_ACTION_CLEAR 5
#define SYSLOG_ACTION_CONSOLE_OFF 6
#define SYSLOG_ACTION_CONSOLE_ON 7
#define SYSLOG_ACTION_CONSOLE_LEVEL 8
#define SYSLOG_ACTION_SIZE_UNREAD 9
#define SYSLOG_ACTION_SIZE_BUFFER 10

// The host ring's length unless "log_buf_len=" enlarged it; a container's ring.
#define __LOG_BUF_LEN 131072
#define VE_LOG_BUF_LEN 4096

extern "C" {
struct __wait_queue_head;

// Guards the rings; taken with interrupts disabled.
extern spinlock_t logbuf_lock;
extern char *log_buf;
extern unsigned log_buf_len;
// Next character syslog reads, next one the consoles get, next free position.
extern unsigned log_start, con_start, log_end;
// How many characters the read-all actions may return.
extern unsigned logged_chars;
extern __wait_queue_head log_wait;

// The last character put into the host ring was a newline.
extern int new_text_line;
extern int printk_time;
extern int ignore_loglevel;
extern int printk_delay_msec;
extern int saved_console_loglevel;
// "silencelevel=": kept for the container management code.
extern int silence_level;

// "log_buf_len=": moves the host ring into a larger one from boot memory.
int log_buf_len_setup(char *str);

int do_syslog(int type, char __user *buf, int len);
int sys_syslog(int type, char __user *buf, int len);
// Adds the ring's symbols to the crash-dump information note.
void log_buf_kexec_setup(void);
}
