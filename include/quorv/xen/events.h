// Xen event channels as kernel interrupts: binding ports, virtual interrupts and IPIs to
// interrupt numbers, signalling and polling them, and the upcall that dispatches them.
#pragma once

#include <quorv/interrupt.h>
#include <quorv/xen/interface.h>

#define NR_EVENT_CHANNELS 1024
#define NR_VIRQS 24
#define XEN_NR_IPIS 4

// Event-channel operations and their records.
#define EVTCHNOP_bind_interdomain 0
#define EVTCHNOP_bind_virq 1
#define EVTCHNOP_close 3
#define EVTCHNOP_send 4
#define EVTCHNOP_alloc_unbound 6
#define EVTCHNOP_bind_ipi 7
#define EVTCHNOP_bind_vcpu 8
#define EVTCHNOP_unmask 9

#define VIRQ_TIMER 0
#define VIRQ_DEBUG 1

#define SCHEDOP_poll 3
#define VCPUOP_down 2
#define VCPUOP_register_vcpu_info 10

extern "C" {

struct evtchn_bind_interdomain {
	u16 remote_dom;
	u32 remote_port;
	u32 local_port;
};
struct evtchn_bind_virq {
	u32 virq, vcpu, port;
};
struct evtchn_close {
	u32 port;
};
struct evtchn_send {
	u32 port;
};
struct evtchn_alloc_unbound {
	u16 dom, remote_dom;
	u32 port;
};
struct evtchn_bind_ipi {
	u32 vcpu, port;
};
struct evtchn_bind_vcpu {
	u32 port, vcpu;
};
struct evtchn_unmask {
	u32 port;
};
static_assert(sizeof(evtchn_bind_interdomain) == 12 && offsetof(evtchn_bind_interdomain, remote_port) == 4);
static_assert(sizeof(evtchn_alloc_unbound) == 8 && offsetof(evtchn_alloc_unbound, port) == 4);

struct sched_poll {
	u32 *ports;
	u32 nr_ports;
	u64 timeout;
};
static_assert(sizeof(sched_poll) == 16 && offsetof(sched_poll, timeout) == 8);

enum xen_ipi_vector {
	XEN_RESCHEDULE_VECTOR,
	XEN_CALL_FUNCTION_VECTOR,
	XEN_CALL_FUNCTION_SINGLE_VECTOR,
	XEN_SPIN_UNLOCK_VECTOR,
};

enum xen_irq_type {
	IRQT_UNBOUND,
	IRQT_PIRQ,
	IRQT_VIRQ,
	IRQT_IPI,
	IRQT_EVTCHN,
};

struct irq_info {
	u32 type;
	u16 evtchn;  // 0: none (port 0 is never used)
	u16 cpu;     // where the port is routed
	union {
		u16 virq;
		u32 ipi;
		struct {
			u16 gsi, vector;
		} pirq;
	} u;
};
static_assert(sizeof(irq_info) == 12);

struct pt_regs;

int bind_evtchn_to_irq(unsigned int evtchn);
int bind_evtchn_to_irqhandler(unsigned int evtchn, irq_handler_t handler, unsigned long irqflags,
			      const char *devname, void *dev_id);
int bind_virq_to_irqhandler(unsigned int virq, unsigned int cpu, irq_handler_t handler,
			    unsigned long irqflags, const char *devname, void *dev_id);
int bind_ipi_to_irqhandler(enum xen_ipi_vector ipi, unsigned int cpu, irq_handler_t handler,
			   unsigned long irqflags, const char *devname, void *dev_id);
void unbind_from_irqhandler(unsigned int irq, void *dev_id);
void unbind_from_irq(unsigned int irq);

void notify_remote_via_irq(int irq);
void notify_remote_via_evtchn(int port);
void xen_send_IPI_one(unsigned int cpu, enum xen_ipi_vector vector);
void xen_clear_irq_pending(int irq);
void xen_set_irq_pending(int irq);
bool xen_test_irq_pending(int irq);
void xen_poll_irq(int irq);
int irq_from_evtchn(unsigned int evtchn);

void xen_init_IRQ(void);
void xen_irq_resume(void);
void rebind_evtchn_irq(int evtchn, int irq);

void xen_evtchn_do_upcall(pt_regs *regs);
// HVM: the upcall from the platform PCI interrupt, and the callback routes Xen offers (a
// vector of the guest's own: type 2 in the top byte, the vector in the low one).
#define HVM_CALLBACK_VECTOR(v) ((2ULL << 56) | (v))
void xen_hvm_evtchn_do_upcall(void);
int xen_set_callback_via(u64 via);
void xen_callback_vector(void);
// The interrupt entry of the callback vector.
void xen_hvm_callback_vector(void);
// The debug VIRQ's handler: every vcpu's event state and the pending ports.
irqreturn_t xen_debug_interrupt(int irq, void *dev_id);
void unmask_evtchn(int port);
void mask_evtchn(int port);

const irq_info *xen_irq_info(unsigned int irq);
struct irq_chip;
// Plain ports (edge flow) and per-CPU VIRQs and IPIs (per-CPU flow).
extern struct irq_chip xen_dynamic_chip;
extern struct irq_chip xen_percpu_chip;
extern int evtchn_to_irq[NR_EVENT_CHANNELS];
extern int xen_have_vector_callback;
// Pending, unmasked ports found routed here without an interrupt: masked, and counted here.
extern unsigned long xen_unbound_events;
}
