// Terminals: one tty_struct per open line, the flip-buffer queue it holds, the tty_port of
// real lines, and the calls of the tty core, its sessions and its settings.
#pragma once

#include <quorv/kref.h>
#include <quorv/list.h>
#include <quorv/mutex.h>
#include <quorv/spinlock_types.h>
#include <quorv/termios.h>
#include <quorv/tty_driver.h>
#include <quorv/types.h>
#include <quorv/wait.h>
#include <quorv/workqueue.h>

extern "C" {
struct fasync_struct;
struct file;
struct file_operations;
struct inode;
struct pid;
struct task_struct;
struct signal_struct;
struct tty_ldisc;
struct tty_port;
struct termiox;
struct poll_table_struct;
struct class_;

#define TTY_MAGIC 0x5401

// Line-discipline numbers.
#define NR_LDISCS 20
#define N_TTY 0

// The read and echo rings of N_TTY.
#define N_TTY_BUF_SIZE 4096

// tty_struct.flags bit numbers (atomic bit operations).
#define TTY_THROTTLED 0
#define TTY_IO_ERROR 1
#define TTY_OTHER_CLOSED 2
#define TTY_EXCLUSIVE 3
#define TTY_DO_WRITE_WAKEUP 5
#define TTY_PUSH 6
#define TTY_CLOSING 7
#define TTY_LDISC 9  // references to the discipline may be taken
#define TTY_LDISC_CHANGING 10
#define TTY_LDISC_OPEN 11
#define TTY_HW_COOK_OUT 14
#define TTY_HW_COOK_IN 15
#define TTY_PTY_LOCK 16
#define TTY_NO_WRITE_SPLIT 17
#define TTY_HUPPED 18
#define TTY_FLUSHING 19
#define TTY_FLUSHPENDING 20
#define TTY_CHARGED 21  // a pty master charged to its beancounter

// Flag bytes that travel with received characters.
#define TTY_NORMAL 0
#define TTY_BREAK 1
#define TTY_PARITY 2
#define TTY_FRAME 3
#define TTY_OVERRUN 4

// Flip buffers: the capacity bound of one tty's chain and the largest step of one insert.
#define TTY_BUFFER_PAGE 1792
#define TTY_BUFFER_LIMIT 65536
#define TTY_BUFFER_SMALL 512

// Write chunks of the core (the larger one with TTY_NO_WRITE_SPLIT).
#define TTY_WRITE_CHUNK 2048
#define TTY_WRITE_CHUNK_NOSPLIT 65536

struct winsize {
	unsigned short ws_row;
	unsigned short ws_col;
	unsigned short ws_xpixel;
	unsigned short ws_ypixel;
};
static_assert(sizeof(winsize) == 8);

// One buffer of received bytes: the header, then `size` characters, then `size` flags.
struct tty_buffer {
	tty_buffer *next;
	char *char_buf_ptr;
	unsigned char *flag_buf_ptr;
	int used;
	int size;
	int commit;
	int read;
	unsigned long data[0];
};

struct tty_bufhead {
	delayed_work work;
	spinlock_t lock;
	tty_buffer *head;  // oldest
	tty_buffer *tail;  // being filled
	tty_buffer *free;  // spares of small capacity
	int memory_used;  // capacity on the head chain, spares not counted
};

struct tty_struct {
	int magic;
	kref kref;
	tty_driver *driver;
	const tty_operations *ops;
	int index;

	mutex ldisc_mutex;
	tty_ldisc *ldisc;
	mutex termios_mutex;
	spinlock_t ctrl_lock;  // pgrp, session, ctrl_status, stop state

	ktermios *termios;
	ktermios *termios_locked;
	struct termiox *termiox;
	char name[64];
	struct pid *pgrp;
	struct pid *session;
	unsigned long flags;
	int count;
	winsize winsize;
	unsigned char stopped : 1, hw_stopped : 1, flow_stopped : 1, packet : 1;
	unsigned char low_latency : 1, warned : 1;
	unsigned char ctrl_status;
	unsigned int receive_room;

	tty_struct *link;
	fasync_struct *fasync;
	tty_bufhead buf;
	int alt_speed;
	wait_queue_head_t write_wait;
	wait_queue_head_t read_wait;
	work_struct hangup_work;
	void *disc_data;
	void *driver_data;
	list_head tty_files;

	// N_TTY's state.
	unsigned int column;
	unsigned char lnext : 1, erasing : 1, raw : 1, real_raw : 1, icanon : 1;
	unsigned char closing : 1;
	unsigned char echo_overrun : 1;
	unsigned short minimum_to_wake;
	unsigned long overrun_time;
	int num_overrun;
	unsigned long process_char_map[256 / (8 * sizeof(unsigned long))];
	char *read_buf;
	int read_head;
	int read_tail;
	int read_cnt;
	unsigned long read_flags[N_TTY_BUF_SIZE / (8 * sizeof(unsigned long))];
	unsigned char *echo_buf;
	unsigned int echo_pos;
	unsigned int echo_cnt;
	int canon_data;
	unsigned long canon_head;
	unsigned int canon_column;
	mutex atomic_read_lock;
	mutex atomic_write_lock;
	mutex output_lock;
	mutex echo_lock;

	unsigned char *write_buf;
	int write_cnt;
	spinlock_t read_lock;
	work_struct SAK_work;
	tty_port *port;
	ve_struct *owner_env;
};

// tty_port.flags bit numbers.
#define TPORT_HUPNOTIFY 0  // a hangup gives a waiting opener -EAGAIN, not a restart
#define TPORT_CLOSING 27
#define TPORT_NORMAL_ACTIVE 29
#define TPORT_INITIALIZED 31

struct tty_port_operations {
	int (*carrier_raised)(tty_port *port);
	void (*dtr_rts)(tty_port *port, int raise);
	void (*shutdown)(tty_port *port);
	void (*drop)(tty_port *port);
};

// The state of a real line that outlives one open.
struct tty_port {
	tty_struct *tty;
	const tty_port_operations *ops;
	spinlock_t lock;
	int blocked_open;
	int count;
	wait_queue_head_t open_wait;
	wait_queue_head_t close_wait;
	wait_queue_head_t delta_msr_wait;
	unsigned long flags;
	struct mutex mutex;
	unsigned char *xmit_buf;
	unsigned int close_delay;  // ticks
	unsigned int closing_wait;  // ticks; 65535 = do not wait
	int drain_delay;
};

#define TPORT_CLOSING_WAIT_NONE 65535

// The settings a line of a driver without its own starts with.
extern const ktermios tty_std_termios;
// Serialises driver registration, first open against release and controlling-terminal changes.
extern mutex tty_mutex;
// The "tty" device class.
extern class_ *tty_class;
// The file /dev/console writes go to instead of the console, when set; under redirect_lock.
extern file *redirect;
extern spinlock_t redirect_lock;

// Tty core.
int tty_paranoia_check(tty_struct *tty, inode *inode, const char *routine);
int check_tty_count(tty_struct *tty, const char *routine);
char *tty_name(tty_struct *tty, char *buf);
u32 tty_devnum(tty_struct *tty);
int tty_put_char(tty_struct *tty, unsigned char c);
void tty_wakeup(tty_struct *tty);
void stop_tty(tty_struct *tty);
void start_tty(tty_struct *tty);
int tty_hung_up_p(file *filp);
void tty_kref_put(tty_struct *tty);
tty_struct *tty_pair_get_tty(tty_struct *tty);
tty_struct *tty_pair_get_pty(tty_struct *tty);
int tty_init_termios(tty_struct *tty);
// c_ispeed and c_ospeed from the speed fields of c_cflag.
void tty_termios_set_speeds(ktermios *termios);
void tty_shutdown(tty_struct *tty);
void tty_free_termios(tty_struct *tty);
void tty_default_fops(file_operations *fops);
tty_struct *tty_init_dev(tty_driver *driver, int idx, int first_ok);
void tty_release_dev(file *filp);
tty_struct *alloc_tty_struct(void);
void initialize_tty_struct(tty_struct *tty, tty_driver *driver, int idx);
void free_tty_struct(tty_struct *tty);
void release_tty(tty_struct *tty, int idx);
void tty_write_message(tty_struct *tty, char *msg);
int init_ve_tty_class(void);
void fini_ve_tty_class(void);
int tty_open(inode *inode, file *filp);
int tty_release(inode *inode, file *filp);
ssize_t tty_read(file *file, char *buf, size_t count, loff_t *ppos);
ssize_t tty_write(file *file, const char *buf, size_t count, loff_t *ppos);
ssize_t redirected_tty_write(file *file, const char *buf, size_t count, loff_t *ppos);
unsigned int tty_poll(file *filp, struct poll_table_struct *wait);
int tty_fasync(int fd, file *filp, int on);
// The driver's write_room, or 2048 without one; chars_in_buffer, or 0; flush_buffer if any.
int tty_write_room(tty_struct *tty);
int tty_chars_in_buffer(tty_struct *tty);
void tty_driver_flush_buffer(tty_struct *tty);
int tty_class_init(void);
int tty_init(void);
// The file operations of every tty node, of /dev/console and of a hung-up file.
extern const file_operations tty_fops;
extern const file_operations console_fops;
extern const file_operations hung_up_tty_fops;

inline tty_struct *tty_kref_get(tty_struct *tty)
{
	if (tty)
		kref_get(&tty->kref);
	return tty;
}

// Sessions, hangup and the generic ioctls.
tty_struct *get_current_tty(void);
void __proc_set_tty(task_struct *tsk, tty_struct *tty);
void proc_set_tty(task_struct *tsk, tty_struct *tty);
void proc_clear_tty(task_struct *p);
void session_clear_tty(struct pid *session);
struct pid *tty_get_pgrp(tty_struct *tty);
void disassociate_ctty(int on_exit);
void no_tty(void);
int tty_check_change(tty_struct *tty);
void do_tty_hangup(work_struct *work);
void tty_hangup(tty_struct *tty);
void tty_vhangup(tty_struct *tty);
// Hangs up the calling task's controlling terminal, if it has one.
void tty_vhangup_self(void);
void do_SAK(tty_struct *tty);
void __do_SAK(tty_struct *tty);
void do_SAK_work(work_struct *work);
int tty_do_resize(tty_struct *tty, winsize *ws);
long tty_ioctl(file *file, unsigned int cmd, unsigned long arg);

// Settings and flow (the tty side of the termios calls).
void tty_wait_until_sent(tty_struct *tty, long timeout);
void tty_throttle(tty_struct *tty);
void tty_unthrottle(tty_struct *tty);
speed_t tty_get_baud_rate(tty_struct *tty);
void tty_encode_baud_rate(tty_struct *tty, speed_t ibaud, speed_t obaud);
int tty_perform_flush(tty_struct *tty, unsigned long arg);
int tty_mode_ioctl(tty_struct *tty, file *file, unsigned int cmd, unsigned long arg);
int n_tty_ioctl_helper(tty_struct *tty, file *file, unsigned int cmd, unsigned long arg);
void tty_set_termios(tty_struct *tty, ktermios *kt);

// Line disciplines (records in tty_ldisc.h).
void tty_ldisc_begin(void);
void tty_ldisc_init(tty_struct *tty);
int tty_ldisc_setup(tty_struct *tty, tty_struct *o_tty);
void tty_ldisc_release(tty_struct *tty, tty_struct *o_tty);
void tty_ldisc_hangup(tty_struct *tty);
void tty_ldisc_enable(tty_struct *tty);
void tty_ldisc_flush(tty_struct *tty);
int tty_set_ldisc(tty_struct *tty, int ldisc);

// Flip buffers (the driver calls are in tty_flip.h).
void tty_buffer_init(tty_struct *tty);
void tty_buffer_free_all(tty_struct *tty);
void tty_buffer_flush(tty_struct *tty);
void tty_flush_to_ldisc(tty_struct *tty);

// Tty ports.
void tty_port_init(tty_port *port);
int tty_port_alloc_xmit_buf(tty_port *port);
void tty_port_free_xmit_buf(tty_port *port);
tty_struct *tty_port_tty_get(tty_port *port);
void tty_port_tty_set(tty_port *port, tty_struct *tty);
int tty_port_carrier_raised(tty_port *port);
void tty_port_raise_dtr_rts(tty_port *port);
void tty_port_lower_dtr_rts(tty_port *port);
int tty_port_block_til_ready(tty_port *port, tty_struct *tty, file *filp);
int tty_port_close_start(tty_port *port, tty_struct *tty, file *filp);
void tty_port_close_end(tty_port *port, tty_struct *tty);
void tty_port_close(tty_port *port, tty_struct *tty, file *filp);
void tty_port_hangup(tty_port *port);

// Auditing of what a process reads from its terminals.
struct tty_audit_buf;
void tty_audit_add_data(tty_struct *tty, unsigned char *data, size_t size);
void tty_audit_push(tty_struct *tty);
void tty_audit_tiocsti(tty_struct *tty, char ch);
void tty_audit_fork(signal_struct *sig);
void tty_audit_exit(void);
void tty_audit_push_task(task_struct *tsk, uid_t loginuid, u32 sessionid);

// N_TTY: whether the caller blocks or ignores sig; the input room rule of the line.
int is_ignored(int sig);
void n_tty_set_room(tty_struct *tty);
}
