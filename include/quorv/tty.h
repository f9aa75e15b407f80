// Terminals: what the rest of the kernel asks of the terminal layer.
#pragma once

extern "C" {
// Hangs up the calling task's controlling terminal, if it has one.
void tty_vhangup_self(void);
}
