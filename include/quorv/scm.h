// Control messages: what a received message carries besides its data.
#pragma once

struct msghdr;

// Control-message types of level 1 that the socket layer writes.
#define SCM_TIMESTAMP 29
#define SCM_TIMESTAMPNS 35
#define SCM_TIMESTAMPING 37

// Set in msg_flags when control data did not fit.
#define MSG_CTRUNC 0x8

extern "C" {
// The user's header of one control message; its data follows, padded to 4 bytes.
struct cmsghdr {
	unsigned int cmsg_len;  // header and data
	int cmsg_level;
	int cmsg_type;
};
static_assert(sizeof(cmsghdr) == 12);

// Appends a control message to the user's control buffer, cut to the room left: 0 or -EFAULT.
int put_cmsg(msghdr *msg, int level, int type, int len, const void *data);
}
