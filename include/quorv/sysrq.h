// The magic SysRq key: a key typed while Alt+SysRq is held runs one of the emergency actions.
#pragma once

extern "C" {
struct tty_struct;

void handle_sysrq(int key, tty_struct *tty);
}
