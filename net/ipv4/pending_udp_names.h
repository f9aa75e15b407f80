// Names UDP uses that belong to ICMP and the IP socket layer, which are being built at the
// same time; pending_udp_names.cpp holds the one table among them. Both go when
// icmp.h and ip.h declare these.
#pragma once

#include <quorv/types.h>

// Message flags of datagram sends and of the error queue.
#define MSG_DONTROUTE 0x4
#define MSG_PROBE 0x10
#define MSG_CONFIRM 0x800
#define MSG_ERRQUEUE 0x2000

// Codes of ICMP_DEST_UNREACH that UDP acts on.
#define ICMP_PORT_UNREACH 3
#define ICMP_FRAG_NEEDED 4
#define NR_ICMP_UNREACH 15

extern "C" {
// What a destination-unreachable code means to a sender: its errno and whether it is fatal.
struct icmp_err {
	int errno_;
	unsigned int fatal : 1;
};
extern const icmp_err icmp_err_convert[NR_ICMP_UNREACH + 1];
}
