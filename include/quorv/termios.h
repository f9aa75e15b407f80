// Terminal settings as the kernel keeps them, and the c_cflag bits the drivers read.
#pragma once

#include <quorv/types.h>

typedef unsigned char cc_t;
typedef unsigned int speed_t;
typedef unsigned int tcflag_t;

#define NCCS 19

// c_cflag: the speed field (classic codes 0-15, extended codes 0x1001-0x100f).
#define CBAUD 0x0000100fU
#define CBAUDEX 0x00001000U
#define B0 0x0U
#define B1200 0x9U
#define B2400 0xbU
#define B4800 0xcU
#define B9600 0xdU
#define B19200 0xeU
#define B38400 0xfU
#define B57600 0x1001U
#define B115200 0x1002U
#define B230400 0x1003U
#define B460800 0x1004U
#define B921600 0x1007U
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

// c_iflag bits the line-status masks follow.
#define IGNBRK 0x001U
#define BRKINT 0x002U
#define IGNPAR 0x004U
#define PARMRK 0x008U
#define INPCK 0x010U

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

// Bits per second of the speed code in c_cflag (the output speed).
speed_t tty_termios_baud_rate(const ktermios *termios);
// Stores baud as the speed code of the nearest table rate (within 2%), else as "other".
void tty_termios_encode_baud_rate(ktermios *termios, speed_t ibaud, speed_t obaud);
}
