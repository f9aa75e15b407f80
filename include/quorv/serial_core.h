// The serial core's description of one UART port, and the console helpers UART drivers share.
#pragma once

#include <quorv/interrupt.h>
#include <quorv/spinlock_types.h>
#include <quorv/termios.h>
#include <quorv/tty.h>
#include <quorv/types.h>

// How a port's registers are reached (uart_port.iotype).
#define PORTIO_PORT 0
#define PORTIO_HUB6 1
#define PORTIO_MEM 2
#define PORTIO_MEM32 3
#define PORTIO_AU 4
#define PORTIO_TSI 5
#define PORTIO_DWAPB 6

// Port flags (upf_t): what 38400 baud really means, and the configuration bits.
#define PORTF_SPEED_HI 0x10U
#define PORTF_SPEED_VHI 0x20U
#define PORTF_SPEED_CUSTOM 0x30U
#define PORTF_SPEED_SHI 0x1000U
#define PORTF_SPEED_WARP 0x1010U
#define PORTF_SPEED_MASK 0x1030U
#define PORTF_AUTO_IRQ (1U << 7)
#define PORTF_LOW_LATENCY (1U << 13)
#define PORTF_FIXED_TYPE (1U << 27)
#define PORTF_BOOT_AUTOCONF (1U << 28)
#define PORTF_FIXED_PORT (1U << 29)
#define PORTF_DEAD (1U << 30)
#define PORTF_SAK (1U << 2)  // a break runs the secure-attention action
#define PORTF_USER_MASK 0x3030U
#define PORTF_CHANGE_MASK 0x17FFFU

extern "C" {
struct console;
struct device;
struct uart_ops;
struct uart_state;

typedef unsigned int upf_t;

struct uart_icount {
	u32 cts, dsr, rng, dcd;
	u32 rx, tx;
	u32 frame, overrun, parity, brk, buf_overrun;
};

struct uart_port {
	spinlock_t lock;
	unsigned long iobase;      // I/O port base
	unsigned char *membase;    // mapped memory base
	unsigned int (*serial_in)(uart_port *port, int offset);
	void (*serial_out)(uart_port *port, int offset, int value);
	unsigned int irq;
	unsigned long irqflags;
	unsigned int uartclk;      // input clock in Hz: 16 x base baud
	unsigned int fifosize;
	unsigned char x_char;      // pending XON/XOFF character
	unsigned char regshift;    // register spacing shift
	unsigned char iotype;      // PORTIO_*
	unsigned char unused1;
	unsigned int read_status_mask;
	unsigned int ignore_status_mask;
	uart_state *state;
	uart_icount icount;
	console *cons;
	unsigned long sysrq;       // end of the SysRq window after a break, in ticks; 0 none
	upf_t flags;
	unsigned int mctrl;        // modem-control lines set by software
	unsigned int timeout;      // ticks to drain the FIFO
	unsigned int type;         // port type, 0 unknown
	const uart_ops *ops;
	unsigned int custom_divisor;
	unsigned int line;
	u64 mapbase;               // physical address of the registers
	device *dev;
	unsigned char hub6;
	unsigned char suspended;
	unsigned char unused[2];
	void *private_data;
};

// Modem-control and modem-status lines (uart_port.mctrl, get_mctrl).
#define TIOCM_DTR 0x002U
#define TIOCM_RTS 0x004U
#define TIOCM_CTS 0x020U
#define TIOCM_CAR 0x040U
#define TIOCM_RNG 0x080U
#define TIOCM_DSR 0x100U
#define TIOCM_OUT1 0x2000U
#define TIOCM_OUT2 0x4000U
#define TIOCM_LOOP 0x8000U

struct tty_driver;
struct serial_struct;

// What a UART driver does for the serial core, in this slot order.
struct uart_ops {
	unsigned int (*tx_empty)(uart_port *port);
	void (*set_mctrl)(uart_port *port, unsigned int mctrl);
	unsigned int (*get_mctrl)(uart_port *port);
	void (*stop_tx)(uart_port *port);
	void (*start_tx)(uart_port *port);
	void (*send_xchar)(uart_port *port, char ch);
	void (*stop_rx)(uart_port *port);
	void (*enable_ms)(uart_port *port);
	void (*break_ctl)(uart_port *port, int state);
	int (*startup)(uart_port *port);
	void (*shutdown)(uart_port *port);
	void (*flush_buffer)(uart_port *port);
	void (*set_termios)(uart_port *port, ktermios *termios, ktermios *old);
	void (*set_ldisc)(uart_port *port);
	void (*pm)(uart_port *port, unsigned int state, unsigned int oldstate);
	int (*set_wake)(uart_port *port, unsigned int state);
	const char *(*type)(uart_port *port);
	void (*release_port)(uart_port *port);
	int (*request_port)(uart_port *port);
	void (*config_port)(uart_port *port, int flags);
	int (*verify_port)(uart_port *port, serial_struct *ser);
	int (*ioctl)(uart_port *port, unsigned int cmd, unsigned long arg);
};

// One hardware driver's lines.
struct uart_driver {
	void *owner;
	const char *driver_name;
	const char *dev_name;
	int major;
	int minor;
	int nr;
	console *cons;
	uart_state *state;
	tty_driver *tty_driver;
};

// tty_port.flags bits the serial core adds (TPORT_ACTIVE is the port's normal-active bit).
#define TPORT_CHECK_CD 25   // watch the carrier
#define TPORT_CTS_FLOW 26   // hardware flow control
#define TPORT_ACTIVE TPORT_NORMAL_ACTIVE
#define TPORT_SUSPENDED 30

// The transmit ring of a line: one page, one byte always free.
#define UART_XMIT_SIZE 4096
// Writers are woken when fewer bytes than this wait in the ring.
#define WAKEUP_CHARS 256
// tx_empty's answer when the transmitter is empty.
#define LSR_REPORT_TX_EMPTY 1
// config_port flags.
#define CONFIG_PORT_TYPE 1
#define CONFIG_PORT_IRQ 2

// Serial ioctls.
#define TTY_IOC_GET_SERIAL 0x541E
#define TTY_IOC_SET_SERIAL 0x541F
#define TTY_IOC_SERIAL_AUTOCONFIG 0x5453
#define TTY_IOC_SERIAL_GET_WILD 0x5454
#define TTY_IOC_SERIAL_SET_WILD 0x5455
#define TTY_IOC_SERIAL_GET_LSR 0x5459
#define TTY_IOC_MODEM_WAIT 0x545C
#define TTY_IOC_GET_COUNTERS 0x545D

// Power states given to the hardware.
#define UART_PM_STATE_ON 0
#define UART_PM_STATE_OFF 3
#define UART_PM_STATE_UNDEFINED (-1)

struct circ_buf {
	char *buf;
	int head;
	int tail;
};

// One line of a driver: what outlives one open.
struct uart_state {
	tty_port port;
	int pm_state;
	circ_buf xmit;
	tasklet_struct tlet;  // wakes the tty's writers
	uart_port *uart_port;
};

// The port configuration user space reads and writes.
struct serial_struct {
	int type;
	int line;
	unsigned int port;
	int irq;
	int flags;
	int xmit_fifo_size;
	int custom_divisor;
	int baud_base;
	unsigned short close_delay;  // hundredths of a second
	char io_type;
	char reserved_char[1];
	int hub6;
	unsigned short closing_wait;  // hundredths; 65535 = do not wait
	unsigned short closing_wait2;
	unsigned char *iomem_base;
	unsigned short iomem_reg_shift;
	unsigned int port_high;
	unsigned long iomap_base;
};
static_assert(sizeof(serial_struct) == 60);
static_assert(__builtin_offsetof(serial_struct, close_delay) == 32);
static_assert(__builtin_offsetof(serial_struct, hub6) == 36);
static_assert(__builtin_offsetof(serial_struct, iomem_base) == 44);
static_assert(__builtin_offsetof(serial_struct, iomap_base) == 56);

// The line counters user space reads.
struct serial_icounter_struct {
	int cts, dsr, rng, dcd;
	int rx, tx;
	int frame, overrun, parity, brk;
	int buf_overrun;
	int reserved[9];
};
static_assert(sizeof(serial_icounter_struct) == 80);

inline int uart_circ_chars_pending(const circ_buf *c) { return (c->head - c->tail) & (UART_XMIT_SIZE - 1); }
inline int uart_circ_chars_free(const circ_buf *c) { return (c->tail - c->head - 1) & (UART_XMIT_SIZE - 1); }
inline bool uart_circ_empty(const circ_buf *c) { return c->head == c->tail; }
inline void uart_circ_clear(circ_buf *c) { c->head = c->tail = 0; }

int uart_register_driver(uart_driver *drv);
void uart_unregister_driver(uart_driver *drv);
// 0, or -EINVAL when the line is past the driver's or already has a port.
int uart_add_one_port(uart_driver *drv, uart_port *port);
int uart_remove_one_port(uart_driver *drv, uart_port *port);
int uart_suspend_port(uart_driver *drv, uart_port *port);
int uart_resume_port(uart_driver *drv, uart_port *port);
// Wakes the line's writers (from the tasklet, not the interrupt handler).
void uart_write_wakeup(uart_port *port);
// TTY_IOC_SET_SERIAL: the new configuration from user memory.
int uart_set_info(uart_state *state, serial_struct *newinfo);

// What drivers call from their receive path (port lock held).
// Whether output is held: the tty stopped by software or by CTS.
int uart_tx_stopped(uart_port *port);
// A received break: 1 when the serial core swallowed it.
int uart_handle_break(uart_port *port);
// A character inside the SysRq window after a break: 1 when it was taken.
int uart_handle_sysrq_char(uart_port *port, unsigned int ch);
// Queues ch with flag; a NUL with the overrun flag follows when the status shows an overrun.
void uart_insert_char(uart_port *port, unsigned int status, unsigned int overrun, unsigned int ch,
		      unsigned int flag);
void uart_handle_dcd_change(uart_port *port, unsigned int status);
void uart_handle_cts_change(uart_port *port, unsigned int status);

// The tty operations of every UART driver.
int uart_open(tty_struct *tty, file *filp);
void uart_close(tty_struct *tty, file *filp);
int uart_write(tty_struct *tty, const unsigned char *buf, int count);
int uart_put_char(tty_struct *tty, unsigned char ch);
void uart_flush_chars(tty_struct *tty);
int uart_write_room(tty_struct *tty);
int uart_chars_in_buffer(tty_struct *tty);
int uart_ioctl(tty_struct *tty, file *filp, unsigned int cmd, unsigned long arg);
void uart_set_termios(tty_struct *tty, ktermios *old);
void uart_throttle(tty_struct *tty);
void uart_unthrottle(tty_struct *tty);
void uart_stop(tty_struct *tty);
void uart_start(tty_struct *tty);
void uart_hangup(tty_struct *tty);
int uart_break_ctl(tty_struct *tty, int break_state);
void uart_flush_buffer(tty_struct *tty);
void uart_set_ldisc(tty_struct *tty);
void uart_wait_until_sent(tty_struct *tty, int timeout);
void uart_send_xchar(tty_struct *tty, char ch);
int uart_tiocmget(tty_struct *tty, file *filp);
int uart_tiocmset(tty_struct *tty, file *filp, unsigned int set, unsigned int clear);
struct seq_file;
// The /proc/tty/driver/<name> text.
int uart_proc_show(seq_file *m, void *v);

// Sends count characters through putchar, each '\n' preceded by '\r'.
void uart_console_write(uart_port *port, const char *text, unsigned int count,
			void (*putchar)(uart_port *port, int ch));
// Reads "BAUD[PARITY[BITS[FLOW]]]" (for example "115200n8r"); fields left out keep their value.
void uart_parse_options(char *options, int *baud, int *parity, int *bits, int *flow);
// Programs the port for a console with these settings; the c_cflag is kept in the console.
int uart_set_options(uart_port *port, console *co, int baud, int parity, int bits, int flow);
// The tty driver behind a UART console and its line.
tty_driver *uart_console_device(console *co, int *index);
// The console's port, or the first port with an address when its index names none.
uart_port *uart_get_console(uart_port *ports, int nr, console *co);
// The speed termios asks for, within [min, max], falling back to old's or 9600; 0 when none fits.
unsigned int uart_get_baud_rate(uart_port *port, ktermios *termios, ktermios *old, unsigned int min,
				unsigned int max);
unsigned int uart_get_divisor(uart_port *port, unsigned int baud);
// Ticks to drain the FIFO at this speed and character format.
void uart_update_timeout(uart_port *port, unsigned int cflag, unsigned int baud);
// Whether two port records describe the same hardware.
int uart_match_port(uart_port *a, uart_port *b);
}
