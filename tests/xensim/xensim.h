// A simulated Xen hypervisor for host tests: it takes the guest's hypercalls (from the
// hypercall page's stand-in), answers them from its own state and records what the guest
// asked for, so tests drive the guest code unchanged and check what reached the hypervisor.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include <quorv/xen/xenbus.h>
#include <vector>

struct shared_info;
struct vcpu_runstate_info;
struct xenstore_domain_interface;
struct xsd_sockmsg;

namespace xensim {

struct call {
	unsigned int op;
	unsigned long args[5];
	bool in_multicall;
};

struct callback_reg {
	uint16_t type, flags;
	uint32_t cs;
	unsigned long address;
};

// What the hypervisor offers and how it behaves; tests change it before driving the guest.
struct config {
	uint32_t version = (4u << 16) | 1;  // 4.1
	std::string extraversion = ".0-sim";
	uint32_t features = 0;               // submap 0 of the feature bitmap
	bool features_fail = false;          // xen_version(get_features) fails
	bool new_event_and_physdev = true;   // false: ENOSYS on 32 and 33, only the compat numbers
	bool refuse_shutdown = false;
	unsigned int max_grant_frames = 4;   // query_size's answer
	bool grant_query_fails = false;
	bool vcpu_timers = true;             // false: the vcpu_op timer commands are ENOSYS
	std::string compiler = "cc 12", compiled_by = "builder", compile_date = "Fri Dec 18 2026";
	std::string capabilities = "xen-3.0-x86_32p", changeset = "unavailable";
	unsigned long virt_start = 0xf5800000;  // platform parameters' answer (0: refused)
	long console_take = 0;               // the most console_io takes a call (0: all; < 0: fails so)
};

enum class port_kind { free, unbound, interdomain, virq, ipi };

struct port {
	port_kind kind = port_kind::free;
	unsigned int vcpu = 0;      // where its upcall goes
	unsigned int virq = 0;
	uint16_t remote_dom = 0;
	uint32_t remote_port = 0;
};

struct mmuext_record {
	uint32_t cmd, arg1;
	uint32_t mask;  // the vcpu mask of the multi-vcpu flushes
};

struct trap_rec {
	uint8_t vector, flags;
	uint16_t cs;
	unsigned long address;
	bool operator==(const trap_rec &) const = default;
};

struct va_update {
	unsigned long va;
	uint64_t val;
	unsigned long flags;
};

struct foreign_map {
	uint64_t host_addr;
	uint32_t ref;
	void *page;
};

// A return through the iret hypercall: the guest's EAX and the frame it returned to, and the
// vcpu's upcall mask as the call found it.
struct iret_record {
	unsigned long eax, eip, cs, eflags;
	uint8_t mask_before;
	bool operator==(const iret_record &) const = default;
};

// What the guest did to the hypervisor.
struct state {
	config cfg;
	std::vector<call> calls;             // every hypercall, multicall entries included
	std::vector<long> multicall_sizes;   // the entry count of each multicall issued
	std::vector<uint32_t> shutdowns;     // reasons of sched_op shutdown
	std::vector<uint32_t> vm_assists;    // types enabled
	std::vector<callback_reg> callbacks; // callback_op registrations
	int refuse_callback = -1;            // a callback type Xen refuses to register
	int iopl = -1;
	std::string console;                 // text written through console_io
	std::vector<port> ports = std::vector<port>(1);  // port 0 is never handed out
	std::vector<uint32_t> sends;         // ports the guest signalled
	std::vector<uint32_t> polls;         // ports the guest blocked on in sched_op poll
	int blocks = 0;                      // sched_op block
	std::vector<int> vcpus_down;         // vcpu_op down
	bool refuse_bind_vcpu = false;
	// Machine memory: the guest's frames by machine number, and the page-table pages pinned.
	std::map<unsigned long, unsigned long> m2p;
	std::map<unsigned long, unsigned int> pinned;  // mfn -> pin command
	std::vector<mmuext_record> mmuext;             // every mmuext_op record, in order
	std::vector<va_update> va_updates;             // every update_va_mapping
	int refused_updates = 0;                       // mmu_update records refused
	// Xen finds no page-table page mapping the address (the space it runs is not the one
	// the guest means): update_va_mapping fails with -EINVAL.
	bool refuse_va_mappings = false;
	// Processor state Xen keeps for the guest.
	std::vector<std::vector<trap_rec>> trap_tables;  // each set_trap_table, up to its terminator
	std::vector<std::pair<uint64_t, uint64_t>> descriptors;  // update_descriptor: machine address, value
	std::vector<std::pair<unsigned long, unsigned long>> stack_switches;
	std::vector<unsigned long> fpu_taskswitches;
	unsigned long debugreg[8] = {};
	std::vector<unsigned long> gdt_frames;  // the last set_gdt
	unsigned long gdt_entries = 0;
	unsigned int grant_frames = 0;       // frames set up by the guest
	int grant_unmaps = 0;                // the guest let go of its mapping (suspend)
	// A writable view of a guest frame, for writes into pinned tables (Xen's own mapping).
	std::function<void *(unsigned long pfn)> frame_alias;
	// Called for an operation the simulator does not know yet; result returned to the guest.
	std::function<long(const call &)> unknown;
	// Runs when the guest yields the processor (another domain, such as a console daemon, runs).
	std::function<void()> on_yield;
	// Called with the simulator's lock held when the guest signals a port (a back end's end).
	std::function<void(uint32_t port)> on_send;
	// Delivers a due upcall to the guest, outside the simulator's lock (tests install the
	// guest's upcall entry here).
	std::function<void()> deliver;
	bool upcall_due = false;
	// Time: the system time the time records give, each vcpu's timers and runstate area.
	uint64_t now = 0;
	std::map<int, uint64_t> singleshot;           // vcpu -> armed deadline
	std::vector<int> periodic_stops;              // stop_periodic_timer, by vcpu
	std::vector<uint64_t> timer_ops;              // set_timer_op deadlines (0 cancels)
	std::map<int, vcpu_runstate_info *> runstate;  // registered areas
	// Vcpu records the guest moved out of the shared page (register_vcpu_info): Xen writes
	// event and time state there. Tests resolve the guest's frame and fill this in.
	std::map<unsigned int, vcpu_info *> placed;
	// Consulted before each multicall entry: a value other than 0 fails that entry.
	std::function<long(const call &)> fail_entry;
	// Pages domain 0 granted to the guest, by reference, and where the guest mapped them, by
	// the handle Xen gave back.
	std::map<uint32_t, void *> dom0_grants;
	std::map<uint32_t, foreign_map> foreign_maps;
	uint32_t next_handle = 1;
	// The guest's returns through Xen, and the upcalls entered at an instruction it chose.
	std::vector<iret_record> irets;
	unsigned long upcall_eip = 0;  // armed by upcall_at, 0 when not
	uint32_t upcall_port = 0;
	std::vector<unsigned long> upcalls_at;
};

state &sim();
void reset();
// Held while a hypercall runs; back ends driven from a test's own thread take it too.
std::recursive_mutex &lock();
// Runs the guest's upcall if an event raised outside a hypercall made one due.
void deliver_due();

// Writes the hypercall page's iret stub, the one stub the guest reaches by a jump: it returns
// to the frame on the guest's stack through the simulator, as the iret hypercall does.
void write_hypercall_page();

// An event on port while the guest is about to run the instruction at eip: the guest thread
// must run with the trap flag set until it gets there. With events unmasked the registered
// event callback is entered then, as Xen enters it between two instructions.
void upcall_at(unsigned long eip, uint32_t port);

// The dispatcher: one hypercall with its five register arguments.
long hypercall(unsigned int op, unsigned long a1, unsigned long a2, unsigned long a3,
	       unsigned long a4, unsigned long a5);

// The shared-info page the simulated hypervisor writes event bits into.
shared_info *shared();
// The record Xen keeps the vcpu's event and time state in: the placed one, else the shared page's.
vcpu_info &vcpu_info_of(unsigned int vcpu);

// Raises an event on port as Xen does: pending bit, then the selector and the upcall flag of
// the port's vcpu when the port is unmasked. Returns whether an upcall is now due.
bool raise(uint32_t port);

// Opens a port as a remote domain's end would offer it, for the guest to bind to.
uint32_t open_port(port_kind kind, unsigned int vcpu = 0);

// Gives the guest nr frames from first_pfn up, numbered by the simulator's own machine frames
// (descending from a base, so no pfn equals its mfn), and fills the machine-to-physical table
// at its fixed address. Returns the frame list the domain builder would hand over, indexed from
// pfn 0 in whole pages of entries (invalid where the guest has no frame).
std::vector<unsigned long> give_memory(unsigned long first_pfn, unsigned long nr);

// Enters (or, with INVALID_P2M_ENTRY, removes) a frame of the guest's in the machine-to-physical
// table.
void set_m2p(unsigned long mfn, unsigned long pfn);

// The frame the guest last loaded as its page directory; 0 before any.
unsigned long loaded_base();

// The machine frame of a page the simulator itself holds (the store's ring), entered in the
// machine-to-physical table as the domain builder's frames are.
unsigned long machine_frame(const void *page);

// The grant table's frames as Xen keeps them (up to 32), with the machine frame of each.
constexpr unsigned int grant_frames_max = 32;
void *grant_area();
unsigned long grant_mfn(unsigned int frame);
// A back end in domain 0 maps a granted frame (setting the in-use bits), unmaps it, or
// completes a transfer into an entry that accepts one. Each returns false when the entry does
// not allow it.
bool backend_map(uint32_t ref, bool readonly);
void backend_unmap(uint32_t ref);
bool backend_transfer(uint32_t ref, unsigned long frame);
// Domain 0 grants the guest a page of its own under ref, for the guest to map.
void dom0_grant(uint32_t ref, void *page);
// A refused map or unmap: Xen's generic grant error.
constexpr int16_t grant_status_refused = -1;

// The store daemon on the other end of the guest's store ring: a tree of nodes, transactions
// (a commit after another change is refused with EAGAIN), watches that fire on registration
// and on every change at or under their path.
struct xenstored {
	std::map<std::string, std::string> nodes;
	std::vector<std::pair<std::string, std::string>> watches;  // path, token
	std::vector<std::string> log;                               // "TYPE path" of each request
	int force_conflicts = 0;                                    // the next commits refused
	// Answers a request in place of the tree: returns true with the raw reply to send.
	std::function<bool(const xsd_sockmsg &hdr, const std::string &payload, std::string &reply)> override;
	uint32_t port = 0;
};
// Starts the daemon: its ring page, an event-channel port for it, an empty tree.
xenstored &store_start();
xenstored &store();
// The ring page the guest maps.
xenstore_domain_interface *store_ring();
// Writes a raw message into the response ring as the daemon would, and signals the guest.
void store_send(uint32_t type, const std::string &payload);
// Raises the port again even if its pending bit is set (a further message on a busy ring).
void raise_port(uint32_t port);
void store_reset();
// A request from outside the guest, answered from the same tree (the guest's watches fire):
// the reply's type and body.
std::pair<uint32_t, std::string> store_request(uint32_t type, uint32_t tx_id, const std::string &payload);
// A watch request of a client of the daemon's socket, owner naming its connection: the reply
// and, from then on, the watch's events go out through send (type, request id, body), called
// with the simulator's lock held. A client's watches end with store_drop_watches.
using outside_sender = std::function<void(uint32_t type, uint32_t req_id, const std::string &body)>;
void store_watch_request(uint32_t type, uint32_t req_id, const std::string &payload, uint64_t owner,
			 const outside_sender &send);
void store_drop_watches(uint64_t owner);
// The daemon's Unix socket at path, where tool-stack programs send the ring's messages and
// watch nodes.
bool store_listen(const std::string &path);
void store_unlisten();
// Changes a node as the tool stack would (firing watches), outside any guest request.
void store_write(const std::string &path, const std::string &value);
void store_remove(const std::string &path);

// Sets system time in every vcpu's time record (no TSC scaling, so a read gives ns exactly).
void set_time(uint64_t ns);
// Xen's update of a vcpu's runstate: state and the nanoseconds in each state so far.
void set_runstate(int vcpu, int state, uint64_t running, uint64_t runnable, uint64_t blocked,
		  uint64_t offline);

// How many calls of op the guest made (directly and in multicalls).
size_t count(unsigned int op);

// The tool stack: how the next save ends, what the guest's start-of-day page and shared info
// looked like when it was saved, and its requests through the control nodes.
enum class suspend_outcome { new_domain, cancelled, checkpoint };
struct toolstack {
	suspend_outcome outcome = suspend_outcome::new_domain;
	int suspends = 0;
	unsigned long store_mfn_at_save = 0;  // as the guest left it in its start-of-day page
	bool shared_info_unmapped = false;    // the guest had let go of its shared-info page
};
toolstack &tools();
// The suspend call (the guest's save): 1 for a cancelled save or a checkpoint, 0 in a new
// domain. Called with the simulator's lock held.
long suspend_call(unsigned long start_info_mfn);
void request_shutdown(const std::string &what);
void request_sysrq(char key);
void set_memory_target(unsigned long long kib);

// Memory reservation: frames the guest gives back and asks for. Xen grants at most
// populate_grant frames of each populate request (all when negative).
struct reservation {
	long populate_grant = -1;
	std::vector<unsigned long> released;       // machine frames given back, in order
	std::vector<unsigned long> decrease_sizes;  // frames in each decrease request
	std::vector<unsigned long> populate_sizes;  // frames asked for in each populate request
};
reservation &memory();
long memory_op(const call &c);

// A split device's back end in domain 0 (the paravirtual display's "vfb" and "vkbd"): it makes
// the frontend's directory, walks its own state node, maps the shared page the frontend names
// and signals the frontend's port.
struct split_backend {
	std::string type;   // "vfb", "vkbd"
	std::string front;  // device/vfb/0
	std::string back;   // backend/vfb/0/0
	void *page = nullptr;        // the shared page, mapped once connected
	uint32_t port = 0;           // the frontend's port
	std::string error;           // why the last connect failed
};
split_backend &vfb();
split_backend &vkbd();
// Publishes the back end's nodes (its features, state Initialising) and then the frontend's
// directory in state Initialising, as the tool stack does when it adds the device.
void backend_publish(split_backend &b, const std::map<std::string, std::string> &features);
void backend_switch(split_backend &b, int state);
// The frontend's state node as a number (0 when absent).
int frontend_state(const split_backend &b);
// Reads the frontend's "page-ref" and "event-channel", maps the page and switches to Connected;
// false, with the reason in error, when they do not name the guest's frame and an unbound port
// offered to domain 0.
bool backend_connect(split_backend &b);
// The device goes away: Closing, then, once the frontend is Closed, Closed and both directories
// removed. Returns whether the frontend reached Closed.
bool backend_remove(split_backend &b, const std::function<bool(const std::function<bool()> &)> &wait);
// Signals the frontend's port; its handler runs before this returns.
void backend_notify(split_backend &b);
// Times the guest signalled the back end.
size_t backend_notified(const split_backend &b);
// A guest frame as the back end maps it by machine number (null when the guest has none).
void *backend_map_frame(unsigned long mfn);

// The framebuffer's back end: events taken from the outgoing ring (freeing their slots and
// signalling), the framebuffer's page i found through the page directory and frame list.
std::vector<std::string> vfb_take_events();
void *vfb_frame(unsigned long i);
// The keyboard's back end: an event put on the incoming ring, then the frontend signalled.
void vkbd_put(const void *event40);

}  // namespace xensim
