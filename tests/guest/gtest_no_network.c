/* GoogleTest can stream results to a network peer, which the guest never asks for. Name
 * resolution in a static program would need the C library's shared modules at run time, so
 * the guest gets a resolver that always fails instead. */
#include <netdb.h>
#include <stddef.h>

int getaddrinfo(const char *node, const char *service, const struct addrinfo *hints,
		struct addrinfo **res)
{
	(void)node;
	(void)service;
	(void)hints;
	*res = NULL;
	return EAI_FAIL;
}

void freeaddrinfo(struct addrinfo *res)
{
	(void)res;
}
