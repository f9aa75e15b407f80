// Host entropy pool: a deterministic generator stepped on every call, so tests are repeatable
// and successive callers get different bytes; interrupt and input samples are only counted;
// the first IP identification of a host is a fixed mix of its address, a connection's first
// sequence number one of its ends.
#include "host_kernel.h"
#include "random_host.h"

#include <quorv/genhd.h>
#include <quorv/random.h>

namespace {
constexpr u32 host_pool_seed = 0x2545f491;
u32 host_pool = host_pool_seed;
int random_samples;
int input_samples;

void random_host_reset()
{
	host_pool = host_pool_seed;
	random_samples = 0;
	input_samples = 0;
}
HOST_RESET_HOOK(random_host_reset);
}

int host_interrupt_randomness(void) { return random_samples; }
int host_input_randomness(void) { return input_samples; }

extern "C" {

void get_random_bytes(void *buf, int nbytes)
{
	auto *p = (u8 *)buf;
	for (int i = 0; i < nbytes; i++) {
		host_pool ^= host_pool << 13;
		host_pool ^= host_pool >> 17;
		host_pool ^= host_pool << 5;
		p[i] = (u8)(host_pool >> 24);
	}
}

unsigned int get_random_int(void)
{
	unsigned int v;
	get_random_bytes(&v, sizeof(v));
	return v;
}

unsigned long randomize_range(unsigned long start, unsigned long end, unsigned long len)
{
	if (end <= start + len)
		return 0;
	return (start + get_random_int() % (end - len - start)) & ~4095UL;
}

void rand_initialize_irq(int) {}
void add_interrupt_randomness(int) { random_samples++; }
void add_input_randomness(unsigned int, unsigned int, unsigned int) { input_samples++; }
// Disks feed no entropy here.
void rand_initialize_disk(gendisk *disk) { disk->random = nullptr; }
void add_disk_randomness(gendisk *) {}
u32 secure_ip_id(__be32 daddr) { return (u32)daddr * 2654435761u; }
// A fixed mix of the connection, so that a connect's port search starts where a test expects.
u32 secure_ipv4_port_ephemeral(__be32 saddr, __be32 daddr, __be16 dport)
{
	return ((u32)saddr ^ (u32)daddr * 2654435761u) + (u32)dport;
}

u32 secure_ipv6_port_ephemeral(const __be32 *saddr, const __be32 *daddr, __be16 dport)
{
	return ((u32)saddr[3] ^ (u32)daddr[3] * 2654435761u) + (u32)dport;
}

// A connection's first sequence number: a fixed mix of its ends, moved on by each call.
u32 secure_tcp_sequence_number(__be32 saddr, __be32 daddr, __be16 sport, __be16 dport)
{
	return ((u32)saddr * 2654435761u) ^ ((u32)daddr * 40503u) ^ ((u32)sport << 16 | dport) ^ get_random_int();
}

u32 secure_tcpv6_sequence_number(const __be32 *saddr, const __be32 *daddr, __be16 sport, __be16 dport)
{
	return secure_tcp_sequence_number(saddr[3], daddr[3], sport, dport);
}

}
