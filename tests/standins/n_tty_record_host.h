// Host twin of the tty core's calls into the line discipline and sessions: no controlling terminals,
// and a recording N_TTY.
#pragma once

#include <string>
#include <vector>

#include <quorv/types.h>

// What the stand-in N_TTY saw: opens and closes, bytes received, bytes written to it.
struct host_n_tty_state {
	int opens, closes;
	int open_error;  // returned by the next opens when non-zero
	std::string received;
	std::vector<int> pieces;  // sizes of the receive_buf calls
	std::vector<size_t> writes;  // sizes of the chunks its write got
};
extern host_n_tty_state host_n_tty;
