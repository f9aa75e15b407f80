// Placeholder of the socket layer's stream waits and listen queues: each function does nothing, finds nothing or
// refuses (-EOPNOTSUPP) until its real form replaces it. TCP's socket type is not registered
// before its own start-up exists, so none of these is reached from user space.
#include <quorv/errno.h>
#include <quorv/tcp.h>

extern "C" {
int reqsk_queue_alloc(request_sock_queue *, unsigned int) { return -EOPNOTSUPP; }
void reqsk_queue_destroy(request_sock_queue *) {}
void __reqsk_queue_destroy(request_sock_queue *) {}
request_sock *reqsk_alloc(const request_sock_ops *) { return nullptr; }
void __reqsk_free(request_sock *) {}
void reqsk_free(request_sock *) {}
int sk_stream_wait_memory(sock *, long *) { return -EOPNOTSUPP; }
int __sk_stream_wait_memory(sock *, long *, unsigned long) { return -EOPNOTSUPP; }
int sk_stream_wait_connect(sock *, long *) { return -EOPNOTSUPP; }
void sk_stream_wait_close(sock *, long) {}
int sk_stream_error(sock *, int, int) { return -EOPNOTSUPP; }
void sk_stream_write_space(sock *) {}
void sk_stream_kill_queues(sock *) {}
}
