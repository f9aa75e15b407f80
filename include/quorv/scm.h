// Control messages: what a message carries besides its data (descriptors, credentials, stamps).
#pragma once

#include <quorv/list.h>
#include <quorv/netlink.h>

struct file;
struct msghdr;
struct socket;

// Control-message types of level 1.
#define SCM_RIGHTS 1
#define SCM_CREDENTIALS 2
#define SCM_TIMESTAMP 29
#define SCM_TIMESTAMPNS 35
#define SCM_TIMESTAMPING 37

// Descriptors one message can carry: the list fills 1024 bytes.
#define SCM_MAX_FD 253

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

struct scm_fp_list {
	list_head list;  // on the releasing task's work list
	short count;
	short max;
	file *fp[SCM_MAX_FD];
};
static_assert(sizeof(scm_fp_list) == 1024);

// What one send or receive carries besides the data.
struct scm_cookie {
	ucred creds;
	scm_fp_list *fp;
};

// Appends a control message to the user's control buffer, cut to the room left: 0 or -EFAULT.
int put_cmsg(msghdr *msg, int level, int type, int len, const void *data);
// Collects the descriptors and credentials of a send's (kernel) control data: 0 or an error,
// after which the cookie holds nothing.
int __scm_send(socket *sock, msghdr *msg, scm_cookie *scm);
// Installs the cookie's descriptors in the receiver's table as far as its buffer has room, then
// releases the list.
void scm_detach_fds(msghdr *msg, scm_cookie *scm);
// Releases the cookie's descriptors; lists freed while one is being freed are queued, not nested.
void __scm_destroy(scm_cookie *scm);
// A copy of the list holding its own file references, or none.
scm_fp_list *scm_fp_dup(scm_fp_list *fpl);
// The caller's credentials, then whatever the control data adds: 0 or an error.
int scm_send(socket *sock, msghdr *msg, scm_cookie *scm);
// Delivers the cookie to the reader: credentials when the socket passes them, then the
// descriptors that fit (the rest released, with the truncation flag).
void scm_recv(socket *sock, msghdr *msg, scm_cookie *scm);
}

inline void scm_destroy(scm_cookie *scm)
{
	if (scm->fp)
		__scm_destroy(scm);
}
