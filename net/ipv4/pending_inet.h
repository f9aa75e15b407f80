// What the IPv4 family's start-up reaches in code not built yet (multicast routing);
// pending_inet.cpp defines it with the behaviour of "not there yet".
#pragma once

extern "C" {
int ip_mr_init(void);
}
