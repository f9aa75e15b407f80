// Terminal speed encoding: c_cflag's speed codes to bits per second and back.
#include <quorv/termios.h>

namespace {

constexpr speed_t baud_table[] = {
	0, 50, 75, 110, 134, 150, 200, 300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400,
	57600, 115200, 230400, 460800, 500000, 576000, 921600, 1000000, 1152000, 1500000, 2000000,
	2500000, 3000000, 3500000, 4000000,
};
constexpr int n_baud_table = sizeof(baud_table) / sizeof(baud_table[0]);

constexpr tcflag_t baud_bits(int i) { return i < 16 ? (tcflag_t)i : CBAUDEX | (tcflag_t)(i - 15); }

}  // namespace

extern "C" {

speed_t tty_termios_baud_rate(const ktermios *termios)
{
	tcflag_t cbaud = termios->c_cflag & CBAUD;
	if (cbaud == CBAUDEX)
		return termios->c_ospeed;
	if (cbaud & CBAUDEX) {
		cbaud &= ~CBAUDEX;
		// Codes 0x1001-0x100f continue the table at 16.
		cbaud += 15;
		if (cbaud >= (tcflag_t)n_baud_table)
			return 0;
	}
	return baud_table[cbaud];
}

void tty_termios_encode_baud_rate(ktermios *termios, speed_t ibaud, speed_t obaud)
{
	termios->c_ispeed = ibaud;
	termios->c_ospeed = obaud;
	termios->c_cflag &= ~CBAUD;
	// The input field stays empty: same speed as the output.
	termios->c_cflag &= ~(CBAUD << 16);

	for (int i = 0; i < n_baud_table; i++) {
		speed_t tol = baud_table[i] / 50;  // 2 %
		if (obaud + tol >= baud_table[i] && obaud <= baud_table[i] + tol) {
			termios->c_cflag |= baud_bits(i);
			return;
		}
	}
	termios->c_cflag |= CBAUDEX;
}
}
