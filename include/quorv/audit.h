// What the audit subsystem is told about system calls.
#pragma once

extern "C" {
// The argument words of a socket call: 0 or an error.
int audit_socketcall(int nargs, unsigned long *args);
// A socket address a call passed: 0 or an error.
int audit_sockaddr(int len, void *addr);
}
