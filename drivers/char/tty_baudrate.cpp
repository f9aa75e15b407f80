// The speed fields of c_cflag: their codes to bits per second and back, and the hardware part
// of the settings. Kept apart from the settings commands so drivers reach only this.
#include <quorv/export.h>
#include <quorv/termios.h>

namespace {

constexpr speed_t baud_table[] = {
	0, 50, 75, 110, 134, 150, 200, 300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400,
	57600, 115200, 230400, 460800, 500000, 576000, 921600, 1000000, 1152000, 1500000, 2000000,
	2500000, 3000000, 3500000, 4000000,
};
constexpr int n_baud_table = sizeof(baud_table) / sizeof(baud_table[0]);

constexpr tcflag_t baud_bits(int i) { return i < 16 ? (tcflag_t)i : CBAUDEX | (tcflag_t)(i - 15); }

// Bits per second of one speed field (already shifted down); "other" gives other_speed.
speed_t tty_code_to_baud(tcflag_t code, speed_t other_speed)
{
	if (code == BOTHER)
		return other_speed;
	if (code & CBAUDEX) {
		// Codes 0x1001-0x100f continue the table at 16.
		code = (code & ~CBAUDEX) + 15;
		if (code >= (tcflag_t)n_baud_table)
			return 0;
	}
	return baud_table[code];
}

// speed within [want - close, want + close], without wrapping at the top of the range.
bool tty_baud_close(speed_t speed, speed_t want, speed_t close)
{
	return (u64)speed + close >= want && speed <= (u64)want + close;
}
}  // namespace

extern "C" {

speed_t tty_termios_baud_rate(const ktermios *termios)
{
	return tty_code_to_baud(termios->c_cflag & CBAUD, termios->c_ospeed);
}

speed_t tty_termios_input_baud_rate(const ktermios *termios)
{
	tcflag_t code = (termios->c_cflag >> IBSHIFT) & CBAUD;
	if (code == B0)
		return tty_termios_baud_rate(termios);
	return tty_code_to_baud(code, termios->c_ispeed);
}

void tty_termios_encode_baud_rate(ktermios *termios, speed_t ibaud, speed_t obaud)
{
	termios->c_ospeed = obaud;
	termios->c_ispeed = obaud ? ibaud : 0;

	// Someone who asked for an exact odd speed gets exactly that back; a table speed asked
	// for by code is matched with 2 % slack.
	speed_t oclose = (termios->c_cflag & CBAUD) == BOTHER ? 0 : obaud / 50;
	tcflag_t ifield = (termios->c_cflag >> IBSHIFT) & CBAUD;
	speed_t iclose = ifield == BOTHER ? 0 : ibaud / 50;
	bool ibinput = ifield != 0;

	// The input field is rewritten whole: or-ing a new code into an old one would name a
	// third speed.
	termios->c_cflag &= ~(CBAUD | CIBAUD);
	int ofound = -1, ifound = -1;
	for (int i = 0; i < n_baud_table; i++) {
		if (tty_baud_close(baud_table[i], obaud, oclose)) {
			termios->c_cflag |= baud_bits(i);
			ofound = i;
		}
		if (tty_baud_close(baud_table[i], ibaud, iclose)) {
			// Same speed both ways and none asked for the input: the field stays 0.
			if (ofound == i && !ibinput) {
				ifound = i;
			} else {
				ifound = i;
				termios->c_cflag |= baud_bits(i) << IBSHIFT;
			}
		}
	}
	if (ofound == -1)
		termios->c_cflag |= BOTHER;
	if (ifound == -1 && (ibaud != obaud || ibinput))
		termios->c_cflag |= BOTHER << IBSHIFT;
}

void tty_termios_copy_hw(ktermios *knew, ktermios *old)
{
	// Only the line's own bits may change without a driver that sets the hardware.
	knew->c_cflag &= HUPCL | CREAD | CLOCAL;
	knew->c_cflag |= old->c_cflag & ~(HUPCL | CREAD | CLOCAL);
	knew->c_ispeed = old->c_ispeed;
	knew->c_ospeed = old->c_ospeed;
}

int tty_termios_hw_change(ktermios *a, ktermios *b)
{
	if (a->c_ispeed != b->c_ispeed || a->c_ospeed != b->c_ospeed)
		return 1;
	return ((a->c_cflag ^ b->c_cflag) & ~(HUPCL | CREAD | CLOCAL)) ? 1 : 0;
}
EXPORT_SYMBOL(tty_termios_hw_change);
}
