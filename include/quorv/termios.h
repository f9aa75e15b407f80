// Terminal settings as the kernel keeps them, the flag bits and control characters, the user
// layouts of the settings commands, and the speed and mode helpers of the terminal layer.
#pragma once

#include <quorv/types.h>

typedef unsigned char cc_t;
typedef unsigned int speed_t;
typedef unsigned int tcflag_t;

#define NCCS 19

// Indexes into c_cc.
#define VINTR 0
#define VQUIT 1
#define VERASE 2
#define VKILL 3
#define VEOF 4
#define VTIME 5
#define VMIN 6
#define CC_SWITCH 7
#define VSTART 8
#define VSTOP 9
#define VSUSP 10
#define VEOL 11
#define CC_REPRINT 12
#define CC_DISCARD 13
#define CC_WORD_ERASE 14
#define CC_LITERAL_NEXT 15
#define CC_EOL2 16

// c_cflag: the speed field (classic codes 0-15, extended codes 0x1001-0x100f).
#define CBAUD 0x0000100fU
#define CBAUDEX 0x00001000U
#define BOTHER 0x00001000U  // the speed is in c_ospeed (c_ispeed for the input field)
#define CIBAUD 0x100f0000U  // input speed field: 0 means "as the output"
#define IBSHIFT 16
#define B0 0x0U
#define B50 0x1U
#define B75 0x2U
#define B110 0x3U
#define B134 0x4U
#define B150 0x5U
#define B200 0x6U
#define B300 0x7U
#define B600 0x8U
#define B1200 0x9U
#define B1800 0xaU
#define B2400 0xbU
#define B4800 0xcU
#define B9600 0xdU
#define B19200 0xeU
#define B38400 0xfU
#define B57600 0x1001U
#define B115200 0x1002U
#define B230400 0x1003U
#define B460800 0x1004U
#define B500000 0x1005U
#define B576000 0x1006U
#define B921600 0x1007U
#define B1000000 0x1008U
#define B4000000 0x100fU
#define CSIZE 0x30U
#define CS5 0x00U
#define CS6 0x10U
#define CS7 0x20U
#define CS8 0x30U
#define CSTOPB 0x40U
#define CREAD 0x80U
#define PARENB 0x100U
#define PARODD 0x200U
#define HUPCL 0x400U
#define CLOCAL 0x800U
#define CMSPAR 0x40000000U
#define CFLAG_HW_FLOW 0x80000000U  // RTS/CTS flow control

// c_iflag.
#define IGNBRK 0x001U
#define BRKINT 0x002U
#define IGNPAR 0x004U
#define PARMRK 0x008U
#define INPCK 0x010U
#define ISTRIP 0x020U
#define INLCR 0x040U
#define IGNCR 0x080U
#define ICRNL 0x100U
#define IUCLC 0x200U
#define IXON 0x400U
#define IXANY 0x800U
#define IXOFF 0x1000U
#define IMAXBEL 0x2000U
#define INPUT_UTF8 0x4000U

// c_oflag.
#define OPOST 0x01U
#define OLCUC 0x02U
#define ONLCR 0x04U
#define OCRNL 0x08U
#define ONOCR 0x10U
#define ONLRET 0x20U
#define OFILL 0x40U
#define OFDEL 0x80U
#define TABDLY 0x1800U
#define TAB3 0x1800U  // expand tabs to blanks

// c_lflag.
#define ISIG 0x0001U
#define ICANON 0x0002U
#define XCASE 0x0004U
#define ECHO 0x0008U
#define ECHOE 0x0010U
#define ECHOK 0x0020U
#define ECHONL 0x0040U
#define NOFLSH 0x0080U
#define TOSTOP 0x0100U
#define ECHO_CARET 0x0200U        // control characters echo as ^X
#define ECHO_ERASE_PRINT 0x0400U  // erased characters echo between '\' and '/'
#define ECHO_KILL_ERASE 0x0800U   // kill erases the line character by character
#define FLUSHO 0x1000U
#define PENDIN 0x4000U
#define IEXTEN 0x8000U

// Arguments of the flush and flow commands.
#define TCIFLUSH 0
#define TCOFLUSH 1
#define TCIOFLUSH 2
#define TCOOFF 0
#define TCOON 1
#define TCIOFF 2
#define TCION 3

// Settings and generic terminal commands.
#define TTY_IOC_GET_TERMIOS 0x5401
// The console's multiplexed request: a subcode byte, then its data.
#define TIOCQUORV 0x541c
#define TTY_IOC_SET_TERMIOS 0x5402
#define TTY_IOC_SET_TERMIOS_DRAIN 0x5403
#define TTY_IOC_SET_TERMIOS_FLUSH 0x5404
#define TTY_IOC_GET_TERMIO 0x5405
#define TTY_IOC_SET_TERMIO 0x5406
#define TTY_IOC_SET_TERMIO_DRAIN 0x5407
#define TTY_IOC_SET_TERMIO_FLUSH 0x5408
#define TTY_IOC_DRAIN_BREAK 0x5409
#define TTY_IOC_FLOW 0x540A
#define TTY_IOC_FLUSH 0x540B
#define TTY_IOC_SET_EXCLUSIVE 0x540C
#define TTY_IOC_CLEAR_EXCLUSIVE 0x540D
#define TTY_IOC_SET_CTTY 0x540E
#define TTY_IOC_GET_PGRP 0x540F
#define TTY_IOC_SET_PGRP 0x5410
#define TTY_IOC_OUTPUT_PENDING 0x5411
#define TIOCSTI 0x5412
#define TTY_IOC_GET_WINSIZE 0x5413
#define TTY_IOC_SET_WINSIZE 0x5414
#define TTY_IOC_MODEM_GET 0x5415
#define TTY_IOC_MODEM_SET_BITS 0x5416
#define TTY_IOC_MODEM_CLEAR_BITS 0x5417
#define TTY_IOC_MODEM_SET 0x5418
#define TTY_IOC_GET_SOFT_CARRIER 0x5419
#define TTY_IOC_SET_SOFT_CARRIER 0x541A
#define TTY_IOC_INPUT_PENDING 0x541B
#define TTY_IOC_REDIRECT_CONSOLE 0x541D
#define TTY_IOC_PACKET_MODE 0x5420
#define TTY_IOC_SET_NONBLOCK 0x5421
#define TTY_IOC_DROP_CTTY 0x5422
#define TTY_IOC_SET_LDISC 0x5423
#define TTY_IOC_GET_LDISC 0x5424
#define TTY_IOC_DRAIN_BREAK_LEN 0x5425
#define TTY_IOC_BREAK_ON 0x5427
#define TTY_IOC_BREAK_OFF 0x5428
#define TTY_IOC_GET_SID 0x5429
#define TTY_IOC_GET_TERMIOS2 0x802C542AU
#define TTY_IOC_GET_PTY_NUMBER 0x80045430U
#define TTY_IOC_SET_PTY_LOCK 0x40045431U
#define TTY_IOC_SET_TERMIOS2 0x402C542BU
#define TTY_IOC_SET_TERMIOS2_DRAIN 0x402C542CU
#define TTY_IOC_SET_TERMIOS2_FLUSH 0x402C542DU
#define TTY_IOC_GET_TERMIOX 0x5432
#define TTY_IOC_SET_TERMIOX 0x5433
#define TTY_IOC_SET_TERMIOX_FLUSH 0x5434
#define TTY_IOC_SET_TERMIOX_DRAIN 0x5435
#define TTY_IOC_GET_LOCKED 0x5456
#define TTY_IOC_SET_LOCKED 0x5457

// The modem-control lines TTY_IOC_MODEM_SET_BITS and friends may change.
#define TTY_MODEM_SETTABLE 0xE006U

// Packet-mode events in ctrl_status, read by the master side of a pty pair.
#define TTY_PKT_FLUSHREAD 0x01
#define TTY_PKT_FLUSHWRITE 0x02
#define TTY_PKT_STOP 0x04
#define TTY_PKT_START 0x08
#define TTY_PKT_NOSTOP 0x10
#define TTY_PKT_DOSTOP 0x20

// Option bits of a settings change.
#define TERMIOS_FLUSH 1
#define TERMIOS_WAIT 2
#define TERMIOS_TERMIO 4
#define TERMIOS_OLD 8

extern "C" {
struct ktermios {
	tcflag_t c_iflag;
	tcflag_t c_oflag;
	tcflag_t c_cflag;
	tcflag_t c_lflag;
	cc_t c_line;
	cc_t c_cc[NCCS];
	speed_t c_ispeed;
	speed_t c_ospeed;
};
static_assert(sizeof(ktermios) == 44);

// User layouts of the settings commands.
struct termios {
	tcflag_t c_iflag;
	tcflag_t c_oflag;
	tcflag_t c_cflag;
	tcflag_t c_lflag;
	cc_t c_line;
	cc_t c_cc[NCCS];
};
static_assert(sizeof(termios) == 36);

struct termios2 {
	tcflag_t c_iflag;
	tcflag_t c_oflag;
	tcflag_t c_cflag;
	tcflag_t c_lflag;
	cc_t c_line;
	cc_t c_cc[NCCS];
	speed_t c_ispeed;
	speed_t c_ospeed;
};
static_assert(sizeof(termios2) == 44);

#define NCC 8
struct termio {
	unsigned short c_iflag;
	unsigned short c_oflag;
	unsigned short c_cflag;
	unsigned short c_lflag;
	unsigned char c_line;
	unsigned char c_cc[NCC];
};
static_assert(sizeof(termio) == 18);
static_assert(__builtin_offsetof(termio, c_cc) == 9);

#define NFF 5
struct termiox {
	u16 x_hflag;
	u16 x_cflag;
	u16 x_rflag[NFF];
	u16 x_sflag;
};
static_assert(sizeof(termiox) == 16);

// Bits per second of the output speed field of c_cflag (c_ospeed for "other").
speed_t tty_termios_baud_rate(const ktermios *termios);
// Bits per second of the input speed field (the output speed when that field is 0).
speed_t tty_termios_input_baud_rate(const ktermios *termios);
// Stores the speeds as the code of a table rate within 2 %, else as "other" with the exact value.
void tty_termios_encode_baud_rate(ktermios *termios, speed_t ibaud, speed_t obaud);
// Keeps the hardware bits and speeds of old in new (drivers without set_termios).
void tty_termios_copy_hw(ktermios *knew, ktermios *old);
// 1 when the speeds or the hardware bits of c_cflag differ.
int tty_termios_hw_change(ktermios *a, ktermios *b);

}
