// Placeholder of ICMP's table of destination-unreachable codes (see pending_udp_names.h): the
// errno and fatality a transport reports for each code, as ICMP will define them.
#include <quorv/errno.h>

#include "pending_udp_names.h"

extern "C" const icmp_err icmp_err_convert[NR_ICMP_UNREACH + 1] = {
	{ENETUNREACH, 0}, {EHOSTUNREACH, 0}, {ENOPROTOOPT, 1}, {ECONNREFUSED, 1},
	{EMSGSIZE, 0},    {EOPNOTSUPP, 0},   {ENETUNREACH, 1}, {EHOSTDOWN, 1},
	{ENONET, 1},      {ENETUNREACH, 1},  {EHOSTUNREACH, 1}, {ENETUNREACH, 0},
	{EHOSTUNREACH, 0}, {EHOSTUNREACH, 1}, {EHOSTUNREACH, 1}, {EHOSTUNREACH, 1},
};
