// Names UDP uses that belong to ICMP, which is being built at the same time;
// pending_udp_names.cpp holds its table of unreachable codes. Both go when icmp.h declares
// these.
#pragma once

#include <quorv/ip_steps.h>
#include <quorv/types.h>

// The code of ICMP_DEST_UNREACH for a closed port.
#define ICMP_PORT_UNREACH 3
#define NR_ICMP_UNREACH 15

extern "C" {
// What a destination-unreachable code means to a sender: its errno and whether it is fatal.
struct icmp_err {
	int errno_;
	unsigned int fatal : 1;
};
extern const icmp_err icmp_err_convert[NR_ICMP_UNREACH + 1];
}
