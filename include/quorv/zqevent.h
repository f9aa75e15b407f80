// Container event notices: one netlink datagram "name@detail" (no terminator) to group 1 of
// protocol 31, from the module zqevent.
#pragma once

#include <quorv/compiler.h>

#define NETLINK_ZQEVENT 31

enum {
	ZQEVENT_MOUNT,
	ZQEVENT_UMOUNT,
	ZQEVENT_START,
	ZQEVENT_STOP,
	ZQEVENT_REBOOT,
	ZQEVENT_MAX = ZQEVENT_REBOOT,
};

extern "C" {
// 0 once handed to netlink, -EINVAL for an unknown kind, -ENOMEM.
int zqevent_send(int kind, const char *format, ...) __printf(2, 3);
}
