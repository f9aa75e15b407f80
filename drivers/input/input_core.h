// The input core's shared state: the device and handler lists, the minor table and the change
// counter /proc polls on.
#pragma once

#include <quorv/input.h>
#include <quorv/list.h>
#include <quorv/mutex.h>
#include <quorv/wait.h>

extern "C" {
extern list_head input_dev_list;
extern list_head input_handler_list;
extern mutex input_mutex;
// Handlers that own character minors, indexed by minor / 32.
extern input_handler *input_table[8];
extern unsigned int input_devices_state;
extern wait_queue_head_t input_devices_poll_wait;

// Bumps the change counter and wakes the pollers of /proc/bus/input/devices.
void input_wakeup_procfs_readers(void);
// Autorepeat of a pressed key, run by the core's timer.
void input_start_autorepeat(input_dev *dev, int code);
void input_stop_autorepeat(input_dev *dev);
// Hands the event to the grabbing handle or every open handle; event_lock held.
void input_pass_event(input_dev *dev, unsigned int type, unsigned int code, int value);
void input_repeat_key(unsigned long data);
// Sends the device its LED, sound and repeat state (activate) or turns them off (suspend).
void input_reset_device(input_dev *dev, bool activate);
extern device_type input_dev_type;
// Supplies the table-reading keycode operations a driver did not give.
void input_set_default_keycode_ops(input_dev *dev);

// A bitmap as words from the highest, leading zero words skipped, "0" when empty; the length.
int input_print_bitmap(char *buf, int size, const unsigned long *bitmap, int bits);
}
