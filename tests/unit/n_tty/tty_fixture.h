// One terminal line on a fake driver that records what it is given, with N_TTY attached and
// the standard settings; the world of the line-discipline and settings tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include <quorv/fs.h>
#include <quorv/termios.h>
#include <quorv/tty.h>
#include <quorv/tty_driver.h>
#include <quorv/tty_ldisc.h>

// What the fake driver saw.
struct fake_line {
	std::string out;    // bytes written, in order
	int room = 4096;    // write room it reports; each byte written uses one
	int pending = 0;    // bytes it says still wait to go out
	int throttles = 0, unthrottles = 0, output_flushes = 0, stops = 0, starts = 0;
	int set_termios_calls = 0;
	bool force_clocal_off = false;  // its set_termios refuses CLOCAL
	std::string xchars;              // priority characters sent
};

class TtyTest : public ::testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;

	// Bytes as if received from the line, with optional flag bytes.
	void receive(const std::string &s);
	void receive_flagged(const std::string &s, const std::string &flags);
	// A read of up to n bytes on a non-blocking file; the bytes, or "" with the error in err.
	std::string read(size_t n, ssize_t *err = nullptr);
	ssize_t write(const std::string &s);
	// Installs settings changed by fn, as a settings command would.
	template <typename Fn>
	void change(Fn fn)
	{
		ktermios t = *tty->termios;
		fn(t);
		tty_set_termios(tty, &t);
	}
	tcflag_t &lflag() { return tty->termios->c_lflag; }

	fake_line line;
	tty_driver driver{};
	tty_struct *tty = nullptr;
	ktermios settings[2]{};  // current, locked
	tty_ldisc ld{};
	file filp{};
};

// The fake driver's line of the current test.
fake_line &current_line();
