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
