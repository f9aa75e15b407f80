// Routing attributes: a 4-byte header {length, type} followed by the payload, padded to 4.
#pragma once

#include <quorv/types.h>

extern "C" {
struct rtattr {
	unsigned short rta_len;  // header and payload, without the trailing padding
	unsigned short rta_type;
};
static_assert(sizeof(rtattr) == 4);
}

#define RTA_ALIGNTO 4
#define RTA_ALIGN(len) (((len) + RTA_ALIGNTO - 1) & ~(RTA_ALIGNTO - 1))
#define RTA_LENGTH(len) (RTA_ALIGN(sizeof(rtattr)) + (len))
#define RTA_SPACE(len) RTA_ALIGN(RTA_LENGTH(len))
#define RTA_DATA(rta) ((void *)(((char *)(rta)) + RTA_LENGTH(0)))
#define RTA_PAYLOAD(rta) ((int)((rta)->rta_len) - RTA_LENGTH(0))

// The routing-netlink lock serialises every change of the network configuration; dropping it
// finishes the devices whose unregistration it queued.
extern "C" {
void rtnl_lock(void);
void rtnl_unlock(void);
// Drops the lock without running the todo list.
void __rtnl_unlock(void);
int rtnl_trylock(void);
int rtnl_is_locked(void);
void rtnl_assert_failed(const char *file, int line);
}
#define ASSERT_RTNL()                                        \
	do {                                                 \
		if (!rtnl_is_locked())                       \
			rtnl_assert_failed("net/core/dev", __LINE__); \
	} while (0)
