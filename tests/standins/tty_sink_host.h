// Host stand-in of the tty core calls the serial drivers make: what reached the tty side.
#pragma once

#include <string>

// Bytes the drivers queued as received input, in order.
std::string host_tty_received();
// Hangups asked for.
int host_tty_hangups();
// Waits for output to drain that were asked for.
int host_tty_waits_until_sent();
