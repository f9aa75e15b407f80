// System V message queues: the queue with its parked receivers and senders, the receive
// modes, and the user records of msgctl.
#pragma once

#include <quorv/ipc.h>
#include <quorv/list.h>
#include <quorv/types.h>

#define MSG_STAT 11
#define MSG_INFO 12
#define MSG_NOERROR 010000
#define MSG_EXCEPT 020000
#define MSGPOOL 256
#define MSGMAP 16384
#define MSGTQL 16384
#define MSGSSZ 16
#define MSGSEG 16384

extern "C" {

struct msg_queue {
	kern_ipc_perm q_perm;
	long q_stime;
	long q_rtime;
	long q_ctime;
	unsigned long q_cbytes;
	unsigned long q_qnum;
	unsigned long q_qbytes;
	int q_lspid;
	int q_lrpid;
	list_head q_messages;
	list_head q_receivers;
	list_head q_senders;
};

struct msg_receiver {
	list_head r_list;
	task_struct *r_tsk;
	int r_mode;
	long r_msgtype;
	long r_maxsize;
	msg_msg *r_msg;  // null while being woken, then the message or an error pointer
};

struct msg_sender {
	list_head list;
	task_struct *tsk;
};

struct msqid64_ds {
	ipc64_perm msg_perm;
	u32 msg_stime, __unused1;
	u32 msg_rtime, __unused2;
	u32 msg_ctime, __unused3;
	u32 msg_cbytes, msg_qnum, msg_qbytes;
	u32 msg_lspid, msg_lrpid;
	u32 __unused4, __unused5;
};
static_assert(sizeof(msqid64_ds) == 88);

struct msqid_ds {
	ipc_perm msg_perm;
	u32 msg_first, msg_last;
	s32 msg_stime, msg_rtime, msg_ctime;
	u32 msg_lcbytes, msg_lqbytes;
	u16 msg_cbytes, msg_qnum, msg_qbytes;
	u16 msg_lspid, msg_lrpid;
	u16 __pad;
};
static_assert(sizeof(msqid_ds) == 56);

struct msginfo {
	int msgpool, msgmap, msgmax, msgmnb, msgmni, msgssz, msgtql;
	u16 msgseg;
};
static_assert(sizeof(msginfo) == 32);

// Receive modes.
enum { SEARCH_ANY = 1, SEARCH_EQUAL, SEARCH_NOTEQUAL, SEARCH_LESSEQUAL };

int testmsg(msg_msg *msg, long type, int mode);
msg_msg *msg_find(list_head *messages, long type, int mode);
}
