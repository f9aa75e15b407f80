// What the IPv4 family's start-up reaches in code not built yet (TCP, multicast routing);
// pending_inet.cpp and pending_tcp.cpp define each with the behaviour of "not there yet".
#pragma once

extern "C" {
void tcp_v4_init(void);
void tcp_init(void);
int ip_mr_init(void);
}
