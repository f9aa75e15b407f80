// Stands for drivers/char/tty_session.cpp in tests that reach the terminal layer only through
// vhangup: no task has a controlling terminal, so there is nothing to hang up, signal or ask.
#include <quorv/errno.h>
#include <quorv/tty.h>

extern "C" {
tty_struct *get_current_tty(void) { return nullptr; }
void __proc_set_tty(task_struct *, tty_struct *) {}
void proc_set_tty(task_struct *, tty_struct *) {}
void proc_clear_tty(task_struct *) {}
void session_clear_tty(struct pid *) {}
struct pid *tty_get_pgrp(tty_struct *) { return nullptr; }
void disassociate_ctty(int) {}
void no_tty(void) {}
int tty_check_change(tty_struct *) { return 0; }
void do_tty_hangup(work_struct *) {}
void tty_hangup(tty_struct *) {}
void tty_vhangup(tty_struct *) {}
void tty_vhangup_self(void) {}
void do_SAK(tty_struct *) {}
void do_SAK_work(work_struct *) {}
void __do_SAK(tty_struct *) {}
int tty_do_resize(tty_struct *, winsize *) { return 0; }
long tty_ioctl(file *, unsigned int, unsigned long) { return -ENOTTY; }
}
