// The local APIC, the APIC drivers, the vector allocator, IO-APIC routing and the APIC timer's
// arithmetic, over faked register windows.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "apic_regs_host.h"
#include "fixmap_host.h"
#include "host_kernel.h"
#include "paravirt_host.h"

#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/desc.h>
#include <asm/fixmap.h>
#include <asm/hardirq.h>
#include <asm/hw_irq.h>
#include <asm/i8253.h>
#include <asm/io_apic.h>
#include <asm/ipi.h>
#include <asm/mpspec.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <asm/tsc.h>
#include <quorv/acpi.h>
#include <quorv/bitops.h>
#include <quorv/clockchips.h>
#include <quorv/cpumask.h>
#include <quorv/device.h>
#include <quorv/dmi.h>
#include <quorv/errno.h>
#include <quorv/irq.h>
#include <quorv/nmi.h>

extern "C" void parse_early_options(char *cmdline);

namespace {

// Everything the APIC code keeps between calls, as a fresh boot has it.
class apic_fixture : public testing::Test {
protected:
	// Two tests call this again inside their case loops, after host_reset(), so it has to bring
	// the state back from whatever a previous case left and not just from program start.
	void SetUp() override
	{
		// init_apic_mappings() can swap these accessors for dummies when the APIC is disabled. The
		// driver structures outlive a test, so without this a later test would read zeros instead
		// of the faked registers.
		apic_default.read = native_apic_mem_read;
		apic_default.write = native_apic_mem_write;
		apic_bigsmp.read = native_apic_mem_read;
		apic_bigsmp.write = native_apic_mem_write;
		apic = &apic_default;
		cmdline_apic = def_to_bigsmp = dmi_bigsmp = 0;
		no_broadcast = 1;
		apic_verbosity = disable_apic = force_enable_local_apic = enabled_via_apicbase = 0;
		disable_apic_timer = local_apic_timer_c2_ok = 0;
		skip_ioapic_setup = noioapicquirk = 0;
		noioapicreroute = 1;
		no_timer_check = disable_timer_pin_1 = timer_through_8259 = 0;
		apic_phys = mp_lapic_addr = 0;
		// No boot CPU ID is known yet. MappingReadsTheBootCpusIdAndVersion relies on this value
		// being replaced by the ID read from the register.
		boot_cpu_physical_apicid = -1U;
		physids_clear(&phys_cpu_present_map);
		// The allocator's search position is global. Tests that expect exact vectors, such as 0x49
		// for the first allocation, depend on it starting here with offset 0.
		current_vector = FIRST_DEVICE_VECTOR;
		current_offset = 0;
		nr_ioapics = mp_irq_entries = 0;
		nr_irqs_gsi = NR_IRQS_LEGACY;
		io_apic_irqs = 0;
		for (int &p : pirq_entries)
			p = -1;
		memset(mp_ioapics, 0, sizeof(mp_ioapics));
		memset(mp_irqs, 0, sizeof(mp_irqs));
		memset(nr_ioapic_registers, 0, sizeof(nr_ioapic_registers));
		memset(mp_ioapic_routing, 0, sizeof(mp_ioapic_routing));
		for (int i = 0; i < NR_IRQS; i++)
			irq_cfgx[i] = irq_cfg{};
		memset(used_vectors, 0, sizeof(used_vectors));
		// Vectors marked here are passed over by the allocator. With the system-call gate and
		// everything from 0xeb up taken, the last vector a device can get is 0xea.
		set_bit(SYSCALL_VECTOR, used_vectors);
		for (int v = 0xeb; v < NR_VECTORS; v++)
			set_bit(v, used_vectors);
		// Tests change the vendor, family and feature bits freely; TearDown() puts this copy back.
		// The mask of forcibly cleared features is saved as well, since a leftover bit there could
		// strip a capability in a later test.
		saved_caps = boot_cpu_data;
		memcpy(saved_cleared, cpu_caps_cleared, sizeof(saved_cleared));
		// Each test begins with CPU 0 alone online and current. Those that need more CPUs bring
		// them online themselves.
		for (int cpu = 1; cpu < NR_CPUS; cpu++)
			set_cpu_online(cpu, false);
		set_cpu_online(0, true);
		host_set_cpu(0);
		cpu_khz = 1000;
		// This must follow the wiping of irq_cfgx above: it gives the sixteen legacy irqs their
		// fixed vectors 0x30 to 0x3f, which the wipe would otherwise erase.
		arch_early_irq_init();
	}

	void TearDown() override
	{
		boot_cpu_data = saved_caps;
		memcpy(cpu_caps_cleared, saved_cleared, sizeof(saved_cleared));
		for (int cpu = 1; cpu < NR_CPUS; cpu++)
			set_cpu_online(cpu, false);
		apic = &apic_default;
	}

	// Feeds one command line to the early option parser. The parser takes a writable string, so
	// the literal is copied first; the buffer is static and so still exists after the call. Text
	// past 511 characters is cut off.
	static void early(const char *line)
	{
		static char buf[512];
		strncpy(buf, line, sizeof(buf) - 1);
		buf[sizeof(buf) - 1] = 0;
		parse_early_options(buf);
	}

	static bool logged(const char *text) { return host_log().find(text) != std::string::npos; }

	cpuinfo_x86 saved_caps;
	u32 saved_cleared[sizeof(cpu_caps_cleared) / sizeof(cpu_caps_cleared[0])];
};

// ---- Vector allocation ---------------------------------------------------------------------------

using vectors = std::vector<int>;

class vector_allocator : public apic_fixture {
protected:
	// Hands out vectors to consecutive irqs from 16 on until one fails; the vectors in order.
	vectors hand_out(int *err, int limit = 400)
	{
		vectors got;
		// Starts at 16 because irqs 0 to 15 already own their legacy vectors. The index of a
		// vector in the result plus 16 is therefore the irq that received it, which the mapping
		// check in the full-allocation test uses.
		for (int irq = 16; irq < 16 + limit; irq++) {
			irq_cfg *cfg = &irq_cfgx[irq];
			int e = assign_irq_vector(irq, cfg, cpu_online_mask);
			if (e) {
				*err = e;
				return got;
			}
			got.push_back(cfg->vector);
		}
		*err = 0;
		return got;
	}
};

// The search adds 8 before it tests a vector, so the first one out is 0x41 + 8 = 0x49. Twenty-one
// steps later 0xe9 is reached; 0xf1 would lie among the system vectors, so the offset goes up to 1
// and the search restarts at 0x41 + 1 = 0x42. Those 21 vectors and the next three make the 24
// asked for.
TEST_F(vector_allocator, StepsOfEightFromFirstDeviceVectorThenNextOffset)
{
	int err;
	vectors got = hand_out(&err, 24);
	vectors want;
	for (int v = 0x49; v <= 0xe9; v += 8)
		want.push_back(v);
	want.push_back(0x42);
	want.push_back(0x4a);
	want.push_back(0x52);
	EXPECT_EQ(got, want);
}

TEST_F(vector_allocator, EveryDeviceVectorOnceSkippingSystemCallUntilFull)
{
	int err;
	vectors got = hand_out(&err);
	EXPECT_EQ(err, -ENOSPC);
	// Marks what has been handed out. Checking the range and the duplicates one by one, and then
	// the total of 169, proves that the whole device range was used before -ENOSPC came back.
	std::vector<bool> seen(NR_VECTORS);
	for (int v : got) {
		ASSERT_GE(v, FIRST_DEVICE_VECTOR);
		ASSERT_LT(v, first_system_vector);
		ASSERT_NE(v, SYSCALL_VECTOR);
		ASSERT_FALSE(seen[v]) << "vector " << v << " handed out twice";
		seen[v] = true;
	}
	// 0x41 to 0xea, without the system-call gate.
	EXPECT_EQ(got.size(), 0xea - 0x41 + 1 - 1u);
	// The eighth round (offset 7) meets 0x80 and goes on to 0x88.
	auto at = std::find(got.begin(), got.end(), 0x78);
	ASSERT_NE(at, got.end());
	EXPECT_EQ(*(at + 1), 0x88);
	// Each vector is mapped on the CPU to the irq that got it.
	for (size_t i = 0; i < got.size(); i++)
		EXPECT_EQ(per_cpu(vector_irq, 0)[got[i]], (int)(16 + i));
}

TEST_F(vector_allocator, FlatLogicalDomainMapsAllOnlineCpusOfTheEight)
{
	set_cpu_online(1, true);
	set_cpu_online(3, true);
	irq_cfg *cfg = &irq_cfgx[20];
	ASSERT_EQ(assign_irq_vector(20, cfg, cpumask_of(0)), 0);
	EXPECT_EQ(cfg->vector, 0x49);
	// CPU 0 was the one requested, yet the flat driver's domain covers all eight logical
	// destination bits, so one vector serves the whole group. The table entry is written for the
	// online CPUs 0, 1 and 3, while CPU 2 keeps -1.
	EXPECT_EQ(cpumask_bits(&cfg->domain)[0], 0xffUL);
	for (int cpu : {0, 1, 3})
		EXPECT_EQ(per_cpu(vector_irq, cpu)[0x49], 20) << cpu;
	EXPECT_EQ(per_cpu(vector_irq, 2)[0x49], -1) << "offline CPUs are left alone";
}

// With physical destinations a domain is a single CPU: irq 20, asked for on CPU 1, gets domain 0x2
// and leaves CPU 0's table untouched. The vectors still come from the one shared search position.
TEST_F(vector_allocator, PhysicalDriverAllocatesPerCpu)
{
	apic = &apic_bigsmp;
	set_cpu_online(1, true);
	irq_cfg *a = &irq_cfgx[20], *b = &irq_cfgx[21];
	ASSERT_EQ(assign_irq_vector(20, a, cpumask_of(1)), 0);
	ASSERT_EQ(assign_irq_vector(21, b, cpumask_of(0)), 0);
	EXPECT_EQ(cpumask_bits(&a->domain)[0], 0x2UL);
	EXPECT_EQ(per_cpu(vector_irq, 1)[a->vector], 20);
	EXPECT_EQ(per_cpu(vector_irq, 0)[a->vector], -1);
	EXPECT_EQ(per_cpu(vector_irq, 0)[b->vector], 21);
}

TEST_F(vector_allocator, KeepsAVectorThatServesTheMaskAndRefusesDuringAMove)
{
	irq_cfg *cfg = &irq_cfgx[30];
	ASSERT_EQ(assign_irq_vector(30, cfg, cpu_online_mask), 0);
	int v = cfg->vector;
	EXPECT_EQ(assign_irq_vector(30, cfg, cpu_online_mask), 0);
	EXPECT_EQ(cfg->vector, v);
	// A second search would have moved the position on from 0x49 to 0x51. An unchanged position
	// shows that the existing assignment was reused.
	EXPECT_EQ(current_vector, v) << "nothing was handed out";

	// A move has two phases, waiting for the first interrupt on the new vector and then waiting
	// for the old CPUs to clean up. Reassigning in either phase would lose track of the old
	// vector, so both are tested for -EBUSY.
	cfg->move_in_progress = 1;
	EXPECT_EQ(assign_irq_vector(30, cfg, cpu_online_mask), -EBUSY);
	cfg->move_in_progress = 0;
	cfg->move_cleanup_count = 1;
	EXPECT_EQ(assign_irq_vector(30, cfg, cpu_online_mask), -EBUSY);
}

TEST_F(vector_allocator, MoveCompletesOnTheFirstInterruptOnTheNewVector)
{
	apic = &apic_bigsmp;
	set_cpu_online(1, true);
	// The cleanup IPI is addressed by APIC ID, so the CPU-to-ID table has to be filled for the
	// destination checked below to mean anything.
	x86_cpu_to_apicid[0] = 0;
	x86_cpu_to_apicid[1] = 1;
	irq_cfg *cfg = &irq_cfgx[20];
	irq_to_desc(20);
	ASSERT_EQ(assign_irq_vector(20, cfg, cpumask_of(0)), 0);
	int old_vector = cfg->vector;
	// The current domain is CPU 0 alone and does not serve CPU 1, so a new vector is taken. The
	// old one stays mapped on CPU 0 in the meantime, because an interrupt may still arrive there.
	ASSERT_EQ(assign_irq_vector(20, cfg, cpumask_of(1)), 0);
	int new_vector = cfg->vector;
	ASSERT_NE(new_vector, old_vector);
	EXPECT_TRUE(cfg->move_in_progress);
	EXPECT_EQ(assign_irq_vector(20, cfg, cpumask_of(0)), -EBUSY);

	host_lapic &l = host_lapic_state();
	// Still on the old vector: nothing happens yet.
	host_set_cpu(0);
	// In-service bits sit in 32-bit registers spaced 0x10 bytes apart, and regs is indexed in
	// words, hence the division by 4. Vector 0x49 is 73, so it is bit 9 of the third register.
	l.regs[(APIC_ISR + (old_vector / 32) * 0x10) / 4] = 1u << (old_vector % 32);
	ack_apic_edge(20);
	EXPECT_TRUE(cfg->move_in_progress);

	host_set_cpu(1);
	// This is a plain assignment. The new vector 0x51 is bit 17 of the same register, so writing
	// it also removes the old vector's bit and leaves just the new one in service.
	l.regs[(APIC_ISR + (new_vector / 32) * 0x10) / 4] = 1u << (new_vector % 32);
	ack_apic_edge(20);
	EXPECT_FALSE(cfg->move_in_progress);
	EXPECT_EQ(cfg->move_cleanup_count, 1u);
	EXPECT_EQ(l.regs[APIC_ICR / 4], (unsigned)IRQ_MOVE_CLEANUP_VECTOR) << "a physical IPI to CPU 0";
	EXPECT_EQ(l.regs[APIC_ICR2 / 4], 0u);

	// Cleanup runs on the CPU that is giving the vector up. It clears that CPU's table entry and
	// brings the count to zero, after which the irq may be moved again.
	host_set_cpu(0);
	smp_irq_move_cleanup_interrupt();
	EXPECT_EQ(per_cpu(vector_irq, 0)[old_vector], -1);
	EXPECT_EQ(per_cpu(vector_irq, 1)[new_vector], 20);
	EXPECT_EQ(cfg->move_cleanup_count, 0u);
}

TEST_F(vector_allocator, ClearingFreesTheVectorForTheNextRound)
{
	irq_cfg *cfg = &irq_cfgx[40];
	ASSERT_EQ(assign_irq_vector(40, cfg, cpu_online_mask), 0);
	int v = cfg->vector;
	// Clearing has to undo both sides of an assignment: the vector and domain kept in cfg, and the
	// entry in the per-CPU table. A stale table entry would keep the vector looking occupied.
	__clear_irq_vector(40, cfg);
	EXPECT_EQ(cfg->vector, 0);
	EXPECT_EQ(per_cpu(vector_irq, 0)[v], -1);
	EXPECT_TRUE(cpumask_empty(&cfg->domain));
}

TEST_F(vector_allocator, LegacyIrqsStartOnTheirFixedVectors)
{
	for (int irq = 0; irq < 16; irq++) {
		EXPECT_EQ(irq_cfgx[irq].vector, 0x30 + irq);
		EXPECT_EQ(irq_cfg_of(irq), &irq_cfgx[irq]);
	}
	EXPECT_EQ(irq_cfgx[16].vector, 0);
}

// ---- IO-APIC routing -----------------------------------------------------------------------------

// IO-APICs the ACPI tables name share the CPUs' ID space only on Intel with a local APIC older
// than the xAPIC: there an ID a CPU or an earlier IO-APIC holds, or one past the broadcast ID,
// gives way to a free one, which is written into the IO-APIC's ID register; elsewhere the
// table's ID stands. The map of IDs in use is built once per boot, on first use: the cases run
// in a child process, so that each run starts from a boot's map.
TEST_F(apic_fixture, AcpiIoApicIdsAreMadeUniqueBeforeTheXapic)
{
	// IDs 0 and 1 belong to CPUs. They go into the present map before the first registration,
	// because the map of used IDs is built from it at that point.
	boot_cpu_physical_apicid = 0;
	physid_set(0, &phys_cpu_present_map);
	physid_set(1, &phys_cpu_present_map);
	struct Case {
		const char *what;
		unsigned char vendor;
		int lapic_version;
		int id;
		u32 id_register;  // the ID the IO-APIC holds before
		int want;
		u32 register_after;  // the ID it holds after
		const char *line;  // logged, or nullptr
	};
	// The order matters, since the map of used IDs grows from case to case. The third case moves
	// from 1 to 2, so the fourth finds 2 taken and moves to 3. The fifth asks for 0x20, past the
	// broadcast ID, and falls back to 5, the ID already in its register. The first two keep ID 1
	// although a CPU has it, and leave the register at 7.
	static const Case cases[] = {
		{"AMD, a CPU's ID", X86_VENDOR_AMD, 0x11, 1, 7, 1, 7, nullptr},
		{"Intel xAPIC, a CPU's ID", X86_VENDOR_INTEL, 0x14, 1, 7, 1, 7, nullptr},
		{"a CPU's ID", X86_VENDOR_INTEL, 0x11, 1, 7, 2, 2, "<4>IOAPIC[2]: apic_id 1 already used, trying 2\n"},
		{"an earlier IO-APIC's", X86_VENDOR_INTEL, 0x11, 2, 7, 3, 3, "<4>IOAPIC[3]: apic_id 2 already used, trying 3\n"},
		{"past the broadcast ID", X86_VENDOR_INTEL, 0x11, 0x20, 5, 5, 5, "<4>IOAPIC[4]: Invalid apic_id 32, trying 5\n"},
		{"free and already held", X86_VENDOR_INTEL, 0x11, 6, 6, 6, 6, nullptr},
	};
	// What differs from the case, one line per difference.
	auto mismatches = [] {
		// Differences are collected as text and not checked with EXPECT macros: this runs in the
		// child process of an exit test, whose recorded failures would not reach the parent. The
		// parent sees the exit status and what was printed to stderr.
		std::string out;
		for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
			const Case &c = cases[i];
			boot_cpu_data.x86_vendor = c.vendor;
			// The version is set both in the table and in the register, so the outcome is the same
			// whichever of them the code consults.
			apic_version[0] = c.lapic_version;
			host_lapic_state().regs[APIC_LVR / 4] = (u32)c.lapic_version;
			// The ID occupies the top byte of its register, hence the shifts by 24 here and in the
			// comparisons.
			host_ioapic_state(i).id = c.id_register << 24;
			host_log_clear();
			// Every round adds one more IO-APIC at index i, with its own register page and its own
			// block of 24 interrupt lines. The count is not reset between cases, which is why i +
			// 1 is expected below.
			mp_register_ioapic(c.id, 0xfec00000 + i * 0x1000, 24 * i);
			// Cases without an expected line must log neither complaint; this looks for both.
			bool noted = logged("already used") || logged("Invalid apic_id");
			if (nr_ioapics != (int)i + 1 || mp_ioapics[i].apicid != c.want || host_ioapic_state(i).id >> 24 != c.register_after ||
			    (c.line ? !logged(c.line) : noted))
				out += std::string(c.what) + ": ID " + std::to_string(mp_ioapics[i].apicid) + ", register " +
				       std::to_string(host_ioapic_state(i).id >> 24) + ", log: " + host_log() + "\n";
		}
		return out;
	};
	EXPECT_EXIT(
		{
			std::string out = mismatches();
			fputs(out.c_str(), stderr);
			_exit(out.empty() ? 0 : 1);
		},
		testing::ExitedWithCode(0), "");
}

// One IO-APIC at 0xfec00000 with ID 2 and the ISA irqs of an ordinary PC: irq 0 on pin 2, the
// others on their own pins, all conforming to the bus (edge, active high) except irq 9, which
// the table marks level and active low.
class ioapic_routing : public apic_fixture {
protected:
	void SetUp() override
	{
		// The base fixture goes first: it clears the interrupt source table and the IO-APIC count
		// that are filled in below.
		apic_fixture::SetUp();
		nr_ioapics = 1;
		mp_ioapics[0] = {MP_IOAPIC, 2, 0x11, MPC_APIC_USABLE, 0xfec00000};
		set_bit(0, mp_bus_not_pci);
		// This ExtINT record lands at index 0, the entry that the trigger and polarity test edits.
		// Pin 0 thus carries the 8259's output, while irq 0 itself arrives on pin 2.
		add_intsrc(mp_ExtINT, 0, 0, 0);
		add_intsrc(mp_INT, 0, 0, 2);
		for (int irq = 1; irq < 16; irq++) {
			// Irq 2 is the cascade between the two 8259s and gets no record. Its pin is already
			// used by irq 0.
			if (irq != 2)
				add_intsrc(mp_INT, 0, irq, irq, irq == 9 ? 0xf : 0);
		}
		smp_found_config = 1;
		physid_set(0, &phys_cpu_present_map);
		host_lapic_state().regs[APIC_LVR / 4] = 0x00050014;
		no_timer_check = 1;
	}

	void add_intsrc(int type, int bus, int busirq, int pin, int flags = 0)
	{
		// The fields are positional: the flags come third in the record although they are the last
		// parameter here. The constant 2 is the destination IO-APIC's ID and must match the one
		// given to mp_ioapics[0], or the records would belong to no known IO-APIC.
		mp_irqs[mp_irq_entries++] = {MP_INTSRC, (unsigned char)type, (unsigned short)flags,
					     (unsigned char)bus, (unsigned char)busirq, 2, (unsigned char)pin};
	}

	static IO_APIC_route_entry entry(int pin) { return ioapic_read_entry(0, pin); }
};

TEST_F(ioapic_routing, IsaIrqsAreProgrammedEdgeActiveHighToTheFlatDestination)
{
	enable_IO_APIC();
	setup_IO_APIC();
	// A sample of the edge-triggered irqs whose pin number equals the irq number. Irq 0 sits on
	// pin 2 and irq 9 is level-triggered, so neither fits the expectations below.
	for (int irq : {1, 3, 4, 8, 12, 14, 15}) {
		IO_APIC_route_entry e = entry(irq);
		SCOPED_TRACE(irq);
		EXPECT_EQ(e.vector, irq_cfgx[irq].vector);
		EXPECT_EQ(e.vector, 0x30 + irq);
		EXPECT_EQ(e.trigger, 0u);
		EXPECT_EQ(e.polarity, 0u);
		EXPECT_EQ(e.mask, 0u);
		EXPECT_EQ(e.delivery_mode, (unsigned)dest_LowestPrio);
		EXPECT_EQ(e.dest_mode, 1u);
		// In logical mode the destination is a bit mask of CPUs; with CPU 0 alone online it is
		// 0x01.
		EXPECT_EQ(e.dest, 0x01u);
		irq_desc *desc = irq_to_desc(irq);
		EXPECT_STREQ(desc->chip->name, "IO-APIC");
		EXPECT_STREQ(desc->name, "edge");
		EXPECT_FALSE(desc->status & IRQ_LEVEL);
	}
}

TEST_F(ioapic_routing, LevelPinStaysMaskedUntilStartupAndGetsFastEoi)
{
	enable_IO_APIC();
	setup_IO_APIC();
	IO_APIC_route_entry e = entry(9);
	EXPECT_EQ(e.trigger, 1u);
	EXPECT_EQ(e.polarity, 1u);
	// Setup programs the level pin but leaves it masked. A level line that is already asserted
	// would otherwise interrupt before a handler exists; startup_ioapic_irq() then opens it.
	EXPECT_EQ(e.mask, 1u);
	irq_desc *desc = irq_to_desc(9);
	EXPECT_STREQ(desc->name, "fasteoi");
	EXPECT_TRUE(desc->status & IRQ_LEVEL);
	startup_ioapic_irq(9);
	EXPECT_EQ(entry(9).mask, 0u);
}

TEST_F(ioapic_routing, MaskAndUnmaskTouchOnlyTheMaskBitOfEveryPinOfTheIrq)
{
	enable_IO_APIC();
	setup_IO_APIC();
	// A second pin feeding irq 4.
	add_pin_to_irq_node(&irq_cfgx[4], 0, 0, 20);
	// Gives the extra pin the vector of irq 4, 0x30 + 4, with the mask bit clear, so that masking
	// the irq makes a visible change on this pin too.
	io_apic_write(0, IO_APIC_REDIR_LOW(20), 0x34);
	IO_APIC_route_entry before = entry(4);

	mask_IO_APIC_irq(4);
	IO_APIC_route_entry masked = entry(4);
	EXPECT_EQ(masked.mask, 1u);
	EXPECT_EQ(entry(20).mask, 1u);
	// With the mask bit undone in the copy, a byte comparison of the whole entry covers vector,
	// trigger, polarity and destination at once.
	masked.mask = 0;
	EXPECT_EQ(memcmp(&masked, &before, sizeof(before)), 0) << "nothing else changed";

	unmask_IO_APIC_irq(4);
	EXPECT_EQ(memcmp(&before, &(masked = entry(4)), sizeof(before)), 0);
	EXPECT_EQ(entry(20).mask, 0u);
	EXPECT_EQ(entry(5).mask, 0u) << "other irqs untouched";
}

TEST_F(ioapic_routing, CascadeAndUnlistedPinsStayMaskedAndTimerCheckIsReported)
{
	enable_IO_APIC();
	setup_IO_APIC();
	EXPECT_EQ(entry(0).mask, 1u) << "the ExtINT pin is cleared";
	EXPECT_EQ(entry(23).mask, 1u);
	// One bit per legacy irq tells whether the IO-APIC handles it. Bit 2 alone is clear, for the
	// cascade, which has no line of its own.
	EXPECT_EQ(io_apic_irqs, ~(1UL << 2));
	EXPECT_EQ(entry(2).vector, 0x30u) << "the timer's pin";
	EXPECT_TRUE(logged("<6>..TIMER: vector=0x30 apic1=0 pin1=2 apic2=0 pin2=0\n")) << host_log();
	EXPECT_TRUE(logged("<4>ExtINT not setup in hardware but reported by MP table\n"));
}

TEST_F(ioapic_routing, ClearingLeavesSmiPinsAlone)
{
	enable_IO_APIC();
	// The delivery mode starts at bit 8 of the low word. Pin 5 is an SMI pin belonging to the
	// firmware and must keep its entry untouched, whereas pin 6 is reset to 0x10000, which is the
	// mask bit by itself.
	io_apic_write(0, IO_APIC_REDIR_LOW(5), (dest_SMI << 8) | 0x55);
	io_apic_write(0, IO_APIC_REDIR_LOW(6), 0x66);
	clear_IO_APIC();
	EXPECT_EQ(io_apic_read(0, IO_APIC_REDIR_LOW(5)), (unsigned)(dest_SMI << 8) | 0x55);
	EXPECT_EQ(io_apic_read(0, IO_APIC_REDIR_LOW(6)), 0x10000u);
}

TEST_F(ioapic_routing, TriggerAndPolarityFollowTheTableFlags)
{
	struct flag_case {
		int flags, trigger, polarity;
		bool broken;
	};
	// The two low bits of the flags give the polarity and the next two the trigger: 0 follows the
	// bus, 1 means active high or edge, 3 means active low or level, and 2 is reserved. So 0xf is
	// level and active low. With 0x2 the reserved polarity is reported and taken as active low,
	// while the trigger still follows ISA and stays edge; 0x8 is the mirror case.
	const flag_case cases[] = {
		{0x0, 0, 0, false}, {0x5, 0, 0, false}, {0xf, 1, 1, false},
		{0x2, 0, 1, true},  {0x8, 1, 0, true},
	};
	for (const flag_case &c : cases) {
		host_log_clear();
		mp_irqs[0].irqflag = c.flags;
		EXPECT_EQ(irq_trigger(0), c.trigger) << c.flags;
		EXPECT_EQ(irq_polarity(0), c.polarity) << c.flags;
		EXPECT_EQ(logged("<4>broken BIOS!!\n"), c.broken) << c.flags;
	}
	// A PCI bus conforms to level, active low.
	mp_irqs[0].srcbus = 1;
	// Bus 1 was not marked as non-PCI in SetUp(), so it counts as PCI. Zero flags then yield the
	// PCI defaults where they gave the ISA ones before.
	mp_irqs[0].irqflag = 0;
	EXPECT_EQ(irq_trigger(0), 1);
	EXPECT_EQ(irq_polarity(0), 1);
}

TEST_F(ioapic_routing, PirqOptionFillsSlotsInReverseAndRedirectsPciPins)
{
	static char arg[] = "5,10";
	ioapic_pirq_setup(arg);
	// The first value goes to the highest slot. Pin 23 looks up slot 23 - 16 = 7 and so becomes
	// irq 5; the 10 in slot 6 would apply to pin 22.
	EXPECT_EQ(pirq_entries[7], 5);
	EXPECT_EQ(pirq_entries[6], 10);
	enable_IO_APIC();
	add_intsrc(mp_INT, 1, 0, 23);
	EXPECT_EQ(pin_2_irq(mp_irq_entries - 1, 0, 23), 5);
	pirq_entries[7] = 0;
	EXPECT_EQ(pin_2_irq(mp_irq_entries - 1, 0, 23), 23) << "a zero slot leaves the irq";
}

TEST_F(ioapic_routing, LevelInterruptTakenAsEdgeIsCountedAndTheRemoteIrrCleared)
{
	enable_IO_APIC();
	setup_IO_APIC();
	startup_ioapic_irq(9);
	int mis = irq_mis_count.counter;
	int vector = irq_cfgx[9].vector;
	// A clear trigger-mode bit means that the local APIC accepted the interrupt as an edge,
	// although its pin is programmed level. Vector 0x39 is 57, so its bit is number 25 of the
	// second register.
	host_lapic_state().regs[(APIC_TMR + (vector / 32) * 0x10) / 4] = 0;
	int eois = host_lapic_state().eois;
	ack_apic_level(9);
	// The mismatch is counted once and the interrupt is still acknowledged with a single EOI. The
	// pin must end as level and unmasked, or the irq would go dead after the repair.
	EXPECT_EQ(irq_mis_count.counter, mis + 1);
	EXPECT_EQ(host_lapic_state().eois, eois + 1);
	IO_APIC_route_entry e = entry(9);
	EXPECT_EQ(e.trigger, 1u) << "back to level";
	EXPECT_EQ(e.mask, 0u);

	host_lapic_state().regs[(APIC_TMR + (vector / 32) * 0x10) / 4] = 1u << (vector % 32);
	ack_apic_level(9);
	EXPECT_EQ(irq_mis_count.counter, mis + 1) << "taken as level: nothing to mend";
}

TEST_F(ioapic_routing, AffinityWithoutOnlineCpusLeavesTheRoutingAlone)
{
	enable_IO_APIC();
	setup_IO_APIC();
	IO_APIC_route_entry before = entry(4);
	cpumask offline;
	// The mask is a local with undefined contents, so it must be cleared before CPU 5 is added; a
	// stray bit for CPU 0 would make the request valid.
	cpumask_clear(&offline);
	cpumask_set_cpu(5, &offline);
	EXPECT_EQ(set_desc_affinity(irq_to_desc(4), &offline), BAD_APICID);
	EXPECT_EQ(set_ioapic_affinity_irq(4, &offline), -1);
	IO_APIC_route_entry after = entry(4);
	EXPECT_EQ(memcmp(&before, &after, sizeof(before)), 0);
}

TEST_F(ioapic_routing, OnDemandRoutingProgramsAPinOnlyOnce)
{
	enable_IO_APIC();
	setup_IO_APIC();
	// The attributes are IO-APIC, pin, trigger and polarity: pin 18, level, active low.
	io_apic_irq_attr attr = {0, 18, 1, 1};
	EXPECT_EQ(io_apic_set_pci_routing(nullptr, 18, &attr), 0);
	IO_APIC_route_entry first = entry(18);
	EXPECT_EQ(first.trigger, 1u);
	EXPECT_EQ(first.vector, irq_cfgx[18].vector);
	int writes = host_ioapic_state(0).writes;
	EXPECT_EQ(io_apic_set_pci_routing(nullptr, 19, &attr), 0) << "same pin, other irq";
	// The first irq to claim a pin keeps it. The second request reports success, but writes no
	// IO-APIC register and gives irq 19 no vector.
	EXPECT_EQ(host_ioapic_state(0).writes, writes);
	EXPECT_EQ(irq_cfgx[19].vector, 0);

	io_apic_irq_attr legacy = {0, 21, 0, 0};
	// Clearing the bit hands irq 3 back to the 8259, so routing it through the IO-APIC has to fail
	// with -EINVAL before the pin is touched.
	io_apic_irqs &= ~(1UL << 3);
	EXPECT_EQ(io_apic_set_pci_routing(nullptr, 3, &legacy), -EINVAL);
	EXPECT_TRUE(logged("<3>IOAPIC[0]: Invalid reference to IRQ 0\n"));
	io_apic_irq_attr bad = {0, 4000, 0, 0};
	EXPECT_EQ(io_apic_set_pci_routing(nullptr, 20, &bad), 0) << "a pin beyond the table is refused";
}

TEST_F(ioapic_routing, SavedEntriesComeBackAfterMasking)
{
	enable_IO_APIC();
	setup_IO_APIC();
	IO_APIC_route_entry **saved = alloc_ioapic_entries();
	ASSERT_NE(saved, nullptr);
	ASSERT_EQ(save_IO_APIC_setup(saved), 0);
	mask_IO_APIC_setup(saved);
	for (int pin = 0; pin < 24; pin++)
		EXPECT_EQ(entry(pin).mask, 1u) << pin;
	ASSERT_EQ(restore_IO_APIC_setup(saved), 0);
	EXPECT_EQ(entry(4).mask, 0u);
	// Pin 9 was still masked when saved, as it was never started, and so it comes back masked.
	// Restoring must reproduce the saved state and not simply unmask the pins.
	EXPECT_EQ(entry(9).mask, 1u);
	free_ioapic_entries(saved);
	EXPECT_EQ(save_IO_APIC_setup(nullptr), -ENOMEM);
}

// A sleep loses the entries and may renumber the IO-APIC; resume brings both back.
TEST_F(ioapic_routing, SuspendKeepsEveryEntryAndResumeRestoresThemAndTheId)
{
	enable_IO_APIC();
	setup_IO_APIC();
	sysfs_ioapic_data data{};
	data.dev.id = 0;
	// The entry count tells suspend how many entries to store and resume how many to write back;
	// it is taken from what enable_IO_APIC() found.
	data.nr_entries = nr_ioapic_registers[0];
	ASSERT_EQ(data.nr_entries, 24);
	ASSERT_EQ(ioapic_suspend(&data.dev, pm_message{PM_EVENT_SUSPEND}), 0);
	host_ioapic &io = host_ioapic_state(0);
	uint32_t before[2 * 24];
	// Each pin has two 32-bit words, 48 in total for 24 pins. They are copied after suspend and
	// then overwritten with a pattern, so that a match after resume can only come from entries
	// written back.
	memcpy(before, io.redir, sizeof(before));
	memset(io.redir, 0xa5, sizeof(before));
	io.id = 7u << 24;
	ASSERT_EQ(ioapic_resume(&data.dev), 0);
	EXPECT_EQ(memcmp(before, io.redir, sizeof(before)), 0);
	// The ID comes back from the table entry for this IO-APIC, which says 2, and not from the 7
	// that the register held on waking.
	EXPECT_EQ(io.id >> 24, 2u);
	EXPECT_EQ(entry(4).mask, 0u);
}

TEST_F(ioapic_routing, SuspendAndResumeRefuseAnIoApicThatDoesNotExist)
{
	sysfs_ioapic_data data{};
	// With a single IO-APIC registered, index 5 lies outside the tables. Both calls have to turn
	// it down before using it as an index.
	data.dev.id = 5;
	data.nr_entries = 24;
	EXPECT_EQ(ioapic_suspend(&data.dev, pm_message{PM_EVENT_SUSPEND}), -EINVAL);
	EXPECT_EQ(ioapic_resume(&data.dev), -EINVAL);
}

TEST_F(vector_allocator, CleanupWaitsForAnInterruptPendingOnTheOldVector)
{
	irq_cfg *cfg = &irq_cfgx[20];
	ASSERT_EQ(assign_irq_vector(20, cfg, cpu_online_mask), 0);
	// A move from 0x51 to the current vector, with this CPU still holding the old one.
	per_cpu(vector_irq, 0)[0x51] = 20;
	cfg->move_cleanup_count = 1;
	host_lapic &l = host_lapic_state();
	// A request bit for the old vector: 0x51 is 81, so bit 17 of the register at index 2. If the
	// table entry were cleared now, the pending interrupt would arrive with no irq to go to.
	// Cleanup therefore keeps the entry and the count and sends itself the cleanup IPI again.
	l.regs[(APIC_IRR + 2 * 0x10) / 4] = 1u << (0x51 % 32);
	smp_irq_move_cleanup_interrupt();
	EXPECT_EQ(per_cpu(vector_irq, 0)[0x51], 20);
	EXPECT_EQ(l.regs[APIC_ICR / 4], APIC_DEST_SELF | APIC_DEST_LOGICAL | IRQ_MOVE_CLEANUP_VECTOR)
		<< "tries again later";
	EXPECT_EQ(cfg->move_cleanup_count, 1u);

	l.regs[(APIC_IRR + 2 * 0x10) / 4] = 0;
	smp_irq_move_cleanup_interrupt();
	EXPECT_EQ(per_cpu(vector_irq, 0)[0x51], -1);
	// The irq also appears in this CPU's table under its current vector 0x49. Cleanup must tell
	// the two apart and remove the old one alone.
	EXPECT_EQ(per_cpu(vector_irq, 0)[cfg->vector], 20) << "the new vector stays";
	EXPECT_EQ(cfg->move_cleanup_count, 0u);
}

TEST_F(ioapic_routing, DumpOnlyAtVerboseLevelWithOneRowPerPin)
{
	enable_IO_APIC();
	setup_IO_APIC();
	host_log_clear();
	print_all_ICs();
	EXPECT_EQ(host_log(), "") << "quiet by default";
	apic_verbosity = APIC_VERBOSE;
	print_all_ICs();
	EXPECT_TRUE(logged("<7> NR Dst Mask Trig IRR Pol Stat Dmod Deli Vect:   \n")) << host_log();
	// Pin 4 shows destination 1, unmasked, edge, active high and vector 34. Pin 9 differs in the
	// mask, trigger and polarity columns, because it is level, active low and not yet started.
	EXPECT_TRUE(logged("<7> 04 001 0    0    0   0   0    1    1    34\n")) << host_log();
	EXPECT_TRUE(logged("<7> 09 001 1    1    0   1   0    1    1    39\n"));
	EXPECT_TRUE(logged("<7>IRQ4 -> 0:4\n"));
	EXPECT_TRUE(logged("<6>.................................... done.\n"));
}

// ---- Registers read from outside are bounded -----------------------------------------------------

TEST_F(ioapic_routing, EntryCountFromTheVersionRegisterIsBounded)
{
	struct count_case {
		uint32_t version;
		int pins;
	};
	// Bits 16 to 23 of the version register give the highest entry index, so the count is that
	// plus one: 0x17 gives 24. The field can claim up to 256 entries, more than the tables are
	// prepared for, and anything above 120 is cut to 120.
	for (const count_case &c : {count_case{0x00170011, 24}, {0x00000011, 1}, {0x00770020, 120},
				    {0x00ff0011, 120}, {0xffffffff, 120}}) {
		host_ioapic_state(0).version = c.version;
		enable_IO_APIC();
		EXPECT_EQ(nr_ioapic_registers[0], c.pins) << std::hex << c.version;
		// Put back in each round so that a larger count from the previous case cannot carry over.
		// The result does not go below the 16 legacy irqs, as the one-pin case shows.
		nr_irqs_gsi = NR_IRQS_LEGACY;
		probe_nr_irqs_gsi();
		EXPECT_EQ(nr_irqs_gsi, c.pins > 16 ? c.pins : 16);
		setup_IO_APIC();
	}
	EXPECT_TRUE(logged("<7>nr_irqs_gsi: 120\n")) << host_log();
}

// ACPI numbers the IO-APICs' lines itself: its count wins when it is the larger; otherwise (and
// without ACPI) the pins are summed.
TEST_F(ioapic_routing, LineCountFromAcpiWhenLarger)
{
	struct gsi_case {
		int acpi_ioapic;
		u32 gsi_end;
		int expect;
	};
	acpi_disabled = 0;
	host_ioapic_state(0).version = 0x00170011;
	enable_IO_APIC();
	// The table gives the number of the last line, so 63 means 64 lines, which beats the 24 pins.
	// An end of 7 means 8 lines and loses to them, and with acpi_ioapic at 0 the table is not
	// consulted.
	for (const gsi_case &c : {gsi_case{1, 63, 64}, {1, 7, 24}, {0, 63, 24}}) {
		acpi_ioapic = c.acpi_ioapic;
		mp_gsi_routing[0] = {0, c.gsi_end};
		nr_irqs_gsi = NR_IRQS_LEGACY;
		probe_nr_irqs_gsi();
		EXPECT_EQ(nr_irqs_gsi, c.expect) << c.acpi_ioapic << " " << c.gsi_end;
	}
	acpi_ioapic = 0;
	mp_gsi_routing[0] = {};
	setup_IO_APIC();
}

// ---- Local APIC ------------------------------------------------------------------------------

TEST_F(apic_fixture, ProbeChoosesDefaultAndSaysSo)
{
	generic_apic_probe();
	EXPECT_EQ(apic, &apic_default);
	EXPECT_TRUE(logged("<6>Using APIC driver default\n")) << host_log();
}

TEST_F(apic_fixture, MappingReadsTheBootCpusIdAndVersion)
{
	smp_found_config = 1;
	mp_lapic_addr = APIC_DEFAULT_PHYS_BASE;
	// The ID register holds the ID in its top byte, so 0x03000000 is ID 3. The version is then
	// stored under that ID and not under the CPU number, hence apic_version[3].
	host_lapic_state().regs[APIC_ID / 4] = 0x03000000;
	host_lapic_state().regs[APIC_LVR / 4] = 0x00050014;
	init_apic_mappings();
	EXPECT_EQ(apic_phys, APIC_DEFAULT_PHYS_BASE);
	EXPECT_EQ(host_fixmap_phys(FIX_APIC_BASE), APIC_DEFAULT_PHYS_BASE);
	EXPECT_EQ(boot_cpu_physical_apicid, 3u);
	EXPECT_EQ(apic_version[3], 0x14);
}

TEST_F(apic_fixture, AbsentApicMakesEveryAccessHarmless)
{
	smp_found_config = 0;
	disable_apic = 1;
	clear_cpu_cap(&boot_cpu_data, X86_FEATURE_APIC);
	// A nonzero ID is planted in the real window, so reading 0 below proves that the read did not
	// reach it. The write to the task priority register must likewise leave no trace.
	host_lapic_state().regs[APIC_ID / 4] = 0x05000000;
	init_apic_mappings();
	EXPECT_TRUE(logged("<6>APIC: disable apic facility\n"));
	EXPECT_EQ(apic_read(APIC_ID), 0u);
	apic_write(APIC_TASKPRI, 0x55);
	EXPECT_EQ(host_lapic_state().regs[APIC_TASKPRI / 4], 0u);
	EXPECT_EQ(host_warnings(), 0) << "the CPU does not claim an APIC";
}

// Without tables the APIC is looked for: a processor family that has none, one the firmware
// disabled (enabled again through the base register only with "lapic"), and one whose
// capability does not come back.
TEST_F(apic_fixture, DiscoveryWithoutTablesFindsOrRefusesTheApic)
{
	struct discovery_case {
		const char *what;
		int vendor, family, force;
		bool cpuid_apic;
		const char *line;
		bool found;
	};
	const discovery_case cases[] = {
		{"family without an APIC", X86_VENDOR_INTEL, 4, 0, true, "<6>No local APIC present or hardware disabled\n", false},
		{"disabled by the firmware", X86_VENDOR_INTEL, 6, 0, true,
		 "<6>Local APIC disabled by BIOS -- you can enable it with \"lapic\"\n", false},
		{"enabled again with lapic", X86_VENDOR_AMD, 15, 1, true, "<6>Local APIC disabled by BIOS -- reenabling.\n", true},
		{"capability does not come back", X86_VENDOR_INTEL, 6, 1, false, "<4>Could not enable APIC!\n", false},
	};
	for (const discovery_case &c : cases) {
		// Every case needs a fresh boot state: discovery changes the capability bits, the
		// accessors and the base register, and the log has to hold the messages of this case
		// alone.
		host_reset();
		SetUp();
		smp_found_config = 0;
		boot_cpu_data.x86_vendor = c.vendor;
		boot_cpu_data.x86 = c.family;
		boot_cpu_data.x86_model = 2;
		clear_cpu_cap(&boot_cpu_data, X86_FEATURE_APIC);
		force_enable_local_apic = c.force;
		// The firmware left the APIC disabled at an odd base, with one low flag bit set. Enabling
		// must replace the address by the default and add the enable bit, yet keep that low flag.
		host_msr_set(MSR_IA32_APICBASE, 0x12345000 | 0x100);
		// After the base register is written, the capability is read again from CPUID leaf 1. The
		// feature number counts bits across several words, so the lower five bits select the
		// position within the word.
		host_cpuid_set(1, 0, 0, 0, 0, c.cpuid_apic ? 1u << (X86_FEATURE_APIC & 31) : 0);
		init_apic_mappings();
		EXPECT_TRUE(logged(c.line)) << c.what << "\n" << host_log();
		EXPECT_EQ(logged("<6>Found and enabled local APIC!\n"), c.found) << c.what;
		EXPECT_EQ(logged("<6>APIC: disable apic facility\n"), !c.found) << c.what;
		if (!c.found)
			continue;
		uint64_t base = 0;
		ASSERT_TRUE(host_msr_get(MSR_IA32_APICBASE, &base));
		EXPECT_EQ(base, APIC_DEFAULT_PHYS_BASE | MSR_IA32_APICBASE_ENABLE | 0x100u) << "low bits kept";
		// Remembering that the kernel itself switched the APIC on matters later: suspend then
		// clears the enable bit in the base register as well.
		EXPECT_EQ(enabled_via_apicbase, 1);
		EXPECT_EQ(apic_phys, APIC_DEFAULT_PHYS_BASE);
		EXPECT_TRUE(boot_cpu_has(X86_FEATURE_APIC));
	}
}

TEST_F(apic_fixture, ProcessorRecordFixesVersionZeroAndDropsIdsBeyondTheTables)
{
	unsigned before = disabled_cpus, before_n = num_processors;
	boot_cpu_physical_apicid = 0;
	apic_version[0] = 0x14;
	generic_processor_info(0, 0);
	EXPECT_TRUE(logged("<4>BIOS bug, APIC version is 0 for CPU#0! fixing up to 0x10. (tell your hw vendor)\n"));
	EXPECT_TRUE(physid_isset(0, &phys_cpu_present_map));
	EXPECT_EQ(num_processors, before_n + 1);
	// Both IDs lie outside the arrays indexed by APIC ID; -1 would turn into a huge index. They
	// are dropped without being counted as processors or as disabled ones.
	generic_processor_info(300, 0x14);
	generic_processor_info(-1, 0x14);
	EXPECT_EQ(num_processors, before_n + 1) << "IDs beyond the tables are dropped";
	EXPECT_EQ(disabled_cpus, before);
}

// CPU numbers follow the tables' order, with 0 kept for the boot CPU wherever it is listed;
// once every number is taken the rest are reported and counted as ignored.
TEST_F(apic_fixture, ProcessorsAreNumberedInTableOrderUpToTheLimit)
{
	// The possible and present masks and the CPU limit are shared by the whole program, so they
	// are saved here and put back at the end.
	const cpumask saved_possible = *cpu_possible_mask, saved_present = *cpu_present_mask;
	const int saved_ids = nr_cpu_ids;
	const cpumask none = {};
	init_cpu_present(&none);
	nr_cpu_ids = 3;
	num_processors = disabled_cpus = max_physical_apicid = 0;
	boot_cpu_physical_apicid = 4;
	apic_version[4] = 0x14;

	// ID 2 comes first but gets CPU 1, because 0 is held back for the boot CPU with ID 4. ID 6
	// becomes CPU 2 and fills the limit of 3. IDs 7 and 9 are ignored and reported as processors 3
	// and 4, the number of processors seen so far, counting ignored ones. The highest ID stays 6,
	// since ignored processors do not raise it.
	for (int id : {2, 4, 6, 7, 9})
		generic_processor_info(id, 0x14);

	EXPECT_EQ(x86_cpu_to_apicid[0], 4);
	EXPECT_EQ(x86_cpu_to_apicid[1], 2);
	EXPECT_EQ(x86_cpu_to_apicid[2], 6);
	EXPECT_EQ(x86_bios_cpu_apicid[2], 6);
	EXPECT_EQ(cpumask_bits(cpu_present_mask)[0], 0x7ul);
	EXPECT_EQ(num_processors, 3u);
	EXPECT_EQ(max_physical_apicid, 6u);
	EXPECT_TRUE(physid_isset(6, &phys_cpu_present_map));
	EXPECT_FALSE(physid_isset(7, &phys_cpu_present_map));
	EXPECT_EQ(disabled_cpus, 2u);
	EXPECT_TRUE(logged("<4>ACPI: NR_CPUS/possible_cpus limit of 3 reached.  Processor 3/0x7 ignored.\n"));
	EXPECT_TRUE(logged("<4>ACPI: NR_CPUS/possible_cpus limit of 3 reached.  Processor 4/0x9 ignored.\n"));

	nr_cpu_ids = saved_ids;
	init_cpu_possible(&saved_possible);
	init_cpu_present(&saved_present);
	num_processors = disabled_cpus = max_physical_apicid = 0;
}

TEST_F(apic_fixture, VerifyAcceptsARealApicAndRefusesAWritableVersion)
{
	host_lapic &l = host_lapic_state();
	l.regs[APIC_LVR / 4] = 0x00050014;
	l.regs[APIC_ID / 4] = 0x01000000;
	EXPECT_EQ(verify_local_APIC(), 1);
	EXPECT_EQ(l.regs[APIC_ID / 4], 0x01000000u) << "the ID is put back";
	// On real hardware the version register ignores writes. When the fake lets a written value
	// stick, the check must conclude that this is not an APIC.
	l.version_ro = false;
	EXPECT_EQ(verify_local_APIC(), 0);
}

TEST_F(apic_fixture, SetupDrainsInServiceAndStopsAfterMoreThan256Eois)
{
	host_lapic &l = host_lapic_state();
	l.regs[APIC_LVR / 4] = 0x00050014;
	physid_set(0, &phys_cpu_present_map);
	clear_cpu_cap(&boot_cpu_data, X86_FEATURE_TSC);
	for (int w = 0; w < 8; w++)
		l.regs[(APIC_ISR + 0x10 * w) / 4] = 0xffffffff;
	// The fake now replenishes the pending and in-service bits, so draining would go on forever
	// without a limit. One pass acknowledges 8 x 32 = 256 vectors, which is not yet more than 256;
	// the second brings the total to 512, and there the loop gives up with a message.
	l.refill_irr = true;
	l.refill_isr = true;
	setup_local_APIC();
	EXPECT_TRUE(logged("<3>LAPIC pending interrupts after 512 EOI\n")) << host_log();
	EXPECT_EQ(l.eois, 512);
	// The mask keeps the vector, the enable bit and the focus bit. Equality therefore also demands
	// that focus checking has not been disabled.
	EXPECT_EQ(l.regs[APIC_SPIV / 4] & 0x3ff, APIC_SPIV_APIC_ENABLED | SPURIOUS_APIC_VECTOR);
	EXPECT_EQ(l.regs[APIC_LVT0 / 4], (unsigned)APIC_DM_EXTINT) << "CPU 0 keeps ExtINT";
	EXPECT_EQ(l.regs[APIC_LVT1 / 4], (unsigned)APIC_DM_NMI);
	EXPECT_EQ(l.regs[APIC_DFR / 4], APIC_DFR_FLAT);
	EXPECT_EQ(l.regs[APIC_LDR / 4], 1u << 24);
}

TEST_F(apic_fixture, SetupAcknowledgesWhatIsInServiceOnce)
{
	host_lapic &l = host_lapic_state();
	l.regs[APIC_LVR / 4] = 0x00050014;
	physid_set(0, &phys_cpu_present_map);
	// Two bits in the second register and the top bit of the last one, vectors 0x20, 0x21 and
	// 0xff, need exactly three EOIs.
	l.regs[(APIC_ISR + 0x10 * 1) / 4] = 0x3;
	l.regs[(APIC_ISR + 0x10 * 7) / 4] = 0x80000000;
	setup_local_APIC();
	EXPECT_EQ(l.eois, 3);
	EXPECT_FALSE(logged("LAPIC pending"));
}

TEST_F(apic_fixture, ClearMasksEveryLvtTheApicHas)
{
	host_lapic &l = host_lapic_state();
	apic_phys = APIC_DEFAULT_PHYS_BASE;
	l.regs[APIC_LVR / 4] = 0x00050014;  // highest LVT index 5
	for (unsigned reg : {APIC_LVTT, APIC_LVT0, APIC_LVT1, APIC_LVTERR, APIC_LVTPC, APIC_LVTTHMR})
		l.regs[reg / 4] = 0x0000ef;
	clear_local_APIC();
	for (unsigned reg : {APIC_LVTT, APIC_LVT0, APIC_LVT1, APIC_LVTERR, APIC_LVTPC})
		EXPECT_EQ(l.regs[reg / 4], APIC_LVT_MASKED) << std::hex << reg;
	// The thermal entry is masked but keeps its vector, unlike the others, which are reset to the
	// mask bit alone. The version register announces enough entries for it to exist.
	EXPECT_EQ(l.regs[APIC_LVTTHMR / 4], APIC_LVT_MASKED | 0xef);
}

// Without tables the boot CPU takes the 8259 through LINT0; giving the IO-APICs up goes back to
// a virtual wire with the focus check on, LINT0 masked when an IO-APIC pin carries the wire.
TEST_F(apic_fixture, VirtualWireAtBootAndWhenTheIoApicsLetGo)
{
	host_lapic &l = host_lapic_state();
	apic_phys = APIC_DEFAULT_PHYS_BASE;
	l.regs[APIC_LVR / 4] = 0x00050014;
	smp_found_config = 0;
	pic_mode = 0;
	boot_cpu_data.x86_vendor = X86_VENDOR_INTEL;
	boot_cpu_data.x86 = 6;
	set_cpu_cap(&boot_cpu_data, X86_FEATURE_APIC);
	init_bsp_APIC();
	EXPECT_EQ(l.regs[APIC_SPIV / 4] & 0x3ff, APIC_SPIV_FOCUS_DISABLED | APIC_SPIV_APIC_ENABLED | 0xff);
	EXPECT_EQ(l.regs[APIC_LVT0 / 4], (unsigned)APIC_DM_EXTINT);
	EXPECT_EQ(l.regs[APIC_LVT1 / 4], (unsigned)APIC_DM_NMI);

	struct wire_case {
		int through_ioapic;
		u32 lvt0;
	};
	for (const wire_case &c : {wire_case{0, 0x5700}, {1, APIC_LVT_MASKED}}) {
		// The entries start out masked, and LINT0 level-triggered too, so the test shows that
		// disconnecting clears those bits. Without that the 8259's interrupts would stay blocked
		// when no IO-APIC pin carries the wire.
		l.regs[APIC_SPIV / 4] = APIC_SPIV_FOCUS_DISABLED | APIC_SPIV_APIC_ENABLED | 0xff;
		l.regs[APIC_LVT0 / 4] = APIC_DM_EXTINT | APIC_LVT_MASKED | APIC_LVT_LEVEL_TRIGGER;
		l.regs[APIC_LVT1 / 4] = APIC_DM_NMI | APIC_LVT_MASKED;
		disconnect_bsp_APIC(c.through_ioapic);
		EXPECT_EQ(l.regs[APIC_SPIV / 4] & 0x3ff, APIC_SPIV_APIC_ENABLED | 0x0f) << c.through_ioapic;
		EXPECT_EQ(l.regs[APIC_LVT0 / 4], c.lvt0) << c.through_ioapic;
		EXPECT_EQ(l.regs[APIC_LVT1 / 4], 0x5400u) << c.through_ioapic;
	}
}

// The error vector clears the status and counts; the spurious vector acknowledges only what is
// in service, and counts and reports every one.
TEST_F(apic_fixture, ErrorAndSpuriousVectorsCountAndAcknowledge)
{
	host_lapic &l = host_lapic_state();
	l.regs[APIC_LVR / 4] = 0x00050014;
	const int errors = irq_err_count.counter;
	// A recorded error is planted so that the zero expected below shows the handler clearing the
	// register and not just reading it.
	l.regs[APIC_ESR / 4] = 0x40;
	smp_error_interrupt(nullptr);
	EXPECT_EQ(irq_err_count.counter, errors + 1);
	EXPECT_EQ(l.eois, 1);
	EXPECT_EQ(l.regs[APIC_ESR / 4], 0u);

	const unsigned spurious = per_cpu(irq_stat, 0).irq_spurious_count;
	smp_spurious_interrupt(nullptr);
	EXPECT_EQ(l.eois, 1) << "nothing in service: no EOI";
	// The spurious vector 0xff is the top bit of the last in-service register. With it set, the
	// interrupt was really delivered under that vector and needs an EOI. Without it an EOI would
	// dismiss some other interrupt still in service.
	l.regs[(APIC_ISR + 0x70) / 4] = 0x80000000;
	smp_spurious_interrupt(nullptr);
	EXPECT_EQ(l.eois, 2);
	EXPECT_EQ(per_cpu(irq_stat, 0).irq_spurious_count, spurious + 2);
	EXPECT_TRUE(logged("<6>spurious APIC interrupt on CPU#0, should never happen.\n"));
}

// The error vector is set only where the APIC has an error register; the timer is left masked.
// Arbitration IDs are synchronised only on APICs older than the xAPIC.
TEST_F(apic_fixture, EndOfSetupAndArbitrationIds)
{
	struct esr_case {
		u32 version;
		const char *line;
		u32 lvterr;
	};
	for (const esr_case &c : {esr_case{0x00020003, "<6>No ESR for 82489DX.\n", 0}, {0x00050014, "", ERROR_APIC_VECTOR}}) {
		host_reset();
		// The base state is rebuilt for each version, since the previous round has written the
		// error and timer entries that are checked here.
		SetUp();
		host_lapic &l = host_lapic_state();
		l.regs[APIC_LVR / 4] = c.version;
		end_local_APIC_setup();
		EXPECT_TRUE(logged(c.line)) << std::hex << c.version;
		EXPECT_EQ(l.regs[APIC_LVTERR / 4], c.lvterr) << std::hex << c.version;
		EXPECT_EQ(l.regs[APIC_LVTT / 4], APIC_LVT_MASKED | LOCAL_TIMER_VECTOR) << std::hex << c.version;
	}

	host_lapic &l = host_lapic_state();
	boot_cpu_data.x86_vendor = X86_VENDOR_INTEL;
	boot_cpu_data.x86 = 6;
	l.regs[APIC_LVR / 4] = 0x00040011;
	sync_Arb_IDs();
	EXPECT_EQ(l.regs[APIC_ICR / 4], 0x88500u) << "INIT level de-assert to all";
	// Cleared so that the second call, on an xAPIC, can be seen to send nothing.
	l.regs[APIC_ICR / 4] = 0;
	l.regs[APIC_LVR / 4] = 0x00050014;
	sync_Arb_IDs();
	EXPECT_EQ(l.regs[APIC_ICR / 4], 0u);
}

// NMIs through LINT0 are level-triggered only on the 82489DX; the extended LVTs take mask, message
// type and vector, the threshold one at offset 0 and the sampling one at offset 1.
TEST_F(apic_fixture, NmiThroughLint0AndTheExtendedLvts)
{
	host_lapic &l = host_lapic_state();
	for (u32 version : {0x00050014u, 0x00020003u}) {
		l.regs[APIC_LVR / 4] = version;
		enable_NMI_through_LVT0();
		EXPECT_EQ(l.regs[APIC_LVT0 / 4], version == 0x00050014u ? 0x400u : 0x8400u) << std::hex << version;
	}
	EXPECT_EQ(setup_APIC_eilvt_mce(0xf9, 0, 1), 0);
	EXPECT_EQ(setup_APIC_eilvt_ibs(0xf8, 4, 0), 1);
	// The entry is the mask at bit 16, the message type at bit 8 and the vector: mask 1, type 0
	// and 0xf9 make 0x100f9, and mask 0, type 4 and 0xf8 make 0x4f8. The return value is the
	// offset used, and the registers lie 0x10 apart.
	EXPECT_EQ(l.regs[0x500 / 4], 0x100f9u);
	EXPECT_EQ(l.regs[0x510 / 4], 0x4f8u);
}

// Suspend disables the APIC (and its enable bit when the kernel set it); resume turns it back on
// at its base and rewrites every register it had.
TEST_F(apic_fixture, ResumeRestoresWhatSuspendSavedAndReenablesTheApic)
{
	host_lapic &l = host_lapic_state();
	apic_phys = mp_lapic_addr = APIC_DEFAULT_PHYS_BASE;
	l.regs[APIC_LVR / 4] = 0x00050014;
	// Has to run before the registers get their test values, because it writes the error and timer
	// entries itself.
	end_local_APIC_setup();
	enabled_via_apicbase = 1;
	host_msr_set(MSR_IA32_APICBASE, APIC_DEFAULT_PHYS_BASE | MSR_IA32_APICBASE_ENABLE | 0x100);
	// Registers and values are paired by position, so a register added to one list needs its value
	// at the same place in the other.
	const unsigned regs[] = {APIC_ID, APIC_TASKPRI, APIC_LDR, APIC_DFR, APIC_SPIV, APIC_LVTT,
				 APIC_LVTPC, APIC_LVT0, APIC_LVT1, APIC_LVTERR, APIC_TMICT, APIC_TDCR,
				 APIC_LVTTHMR};
	const uint32_t values[] = {0x01000000, 0x20, 0x01000000, 0x0fffffff, 0x1ff, 0x200ef,
				   0x400, 0x700, 0x10400, 0xfe, 12345, 0xb, 0x10000};
	for (size_t i = 0; i < sizeof(regs) / sizeof(regs[0]); i++)
		l.regs[regs[i] / 4] = values[i];

	ASSERT_EQ(lapic_suspend(nullptr, pm_message{PM_EVENT_SUSPEND}), 0);
	EXPECT_EQ(l.regs[APIC_SPIV / 4] & APIC_SPIV_APIC_ENABLED, 0u);
	EXPECT_EQ(l.regs[APIC_LVT0 / 4], APIC_LVT_MASKED);
	uint64_t base = 0;
	ASSERT_TRUE(host_msr_get(MSR_IA32_APICBASE, &base));
	EXPECT_EQ(base & MSR_IA32_APICBASE_ENABLE, 0u);

	// Wiped so that what resume leaves here must come from the saved copy and not from registers
	// that suspend did not touch.
	for (unsigned reg : regs)
		l.regs[reg / 4] = 0;
	ASSERT_EQ(lapic_resume(nullptr), 0);
	for (size_t i = 0; i < sizeof(regs) / sizeof(regs[0]); i++)
		EXPECT_EQ(l.regs[regs[i] / 4], values[i]) << std::hex << regs[i];
	ASSERT_TRUE(host_msr_get(MSR_IA32_APICBASE, &base));
	EXPECT_EQ(base, APIC_DEFAULT_PHYS_BASE | MSR_IA32_APICBASE_ENABLE | 0x100u);
}

// ---- Options ---------------------------------------------------------------------------------

struct option_case {
	const char *name;
	const char *line;
	// The expected value of each setting after parsing: the log level, then flags for the local
	// APIC, the IO-APIC setup and the APIC timer being off.
	int verbosity, disable, skip_ioapic, timer_off;
	const char *driver;
	// Whether the parser complains about the apic option. A driver name sets this too, even though
	// the driver is selected.
	bool malformed;
	// Text that must be in the log; nullptr means that no particular text is checked.
	const char *message;
};

class apic_options : public apic_fixture, public testing::WithParamInterface<option_case> {};

TEST_P(apic_options, SetWhatTheySayAndNeverMore)
{
	const option_case &c = GetParam();
	// The capability is set beforehand, so that its loss under nolapic or disableapic is visible.
	set_cpu_cap(&boot_cpu_data, X86_FEATURE_APIC);
	early(c.line);
	EXPECT_EQ(apic_verbosity, c.verbosity);
	EXPECT_EQ(disable_apic, c.disable);
	EXPECT_EQ(boot_cpu_has(X86_FEATURE_APIC), !c.disable);
	EXPECT_EQ(skip_ioapic_setup, c.skip_ioapic);
	// Giving up the IO-APICs also turns off the interrupt quirks and sets rerouting to -1,
	// distinct from the 1 that SetUp() leaves.
	EXPECT_EQ(noioapicquirk, c.skip_ioapic);
	EXPECT_EQ(noioapicreroute, c.skip_ioapic ? -1 : 1);
	EXPECT_EQ(disable_apic_timer, c.timer_off);
	EXPECT_STREQ(apic->name, c.driver);
	// Naming a driver marks the choice as made by the user, and apic=default does so as well
	// although the driver does not change. A bare verbosity level does not.
	EXPECT_EQ(cmdline_apic, strcmp(c.driver, "default") != 0 || strstr(c.line, "apic=default") != nullptr);
	EXPECT_EQ(logged("Malformed early option 'apic'"), c.malformed) << host_log();
	if (c.message) {
		EXPECT_TRUE(logged(c.message)) << host_log();
	}
	// Whatever the options, the register window is the real one.
	EXPECT_EQ(apic->read, native_apic_mem_read);
}

const char *const not_recognised = "<4>APIC Verbosity level bogus not recognised use apic=verbose or apic=debug\n";

// The cases fix the parser's finer rules: a later level overrides an earlier one, while an unknown
// level leaves the earlier one standing. The case names become part of the test names, so they
// must be unique and consist of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
	apic, apic_options,
	testing::Values(
		option_case{"Nothing", "unrelated=1", 0, 0, 0, 0, "default", false, nullptr},
		option_case{"Noapic", "noapic", 0, 0, 1, 0, "default", false, nullptr},
		option_case{"Nolapic", "nolapic", 0, 1, 0, 0, "default", false, nullptr},
		option_case{"Disableapic", "disableapic", 0, 1, 0, 0, "default", false, nullptr},
		option_case{"Both", "noapic nolapic", 0, 1, 1, 0, "default", false, nullptr},
		option_case{"NoapicWithValue", "noapic=1", 0, 0, 1, 0, "default", false, nullptr},
		option_case{"Debug", "apic=debug", 2, 0, 0, 0, "default", false, nullptr},
		option_case{"Verbose", "apic=verbose", 1, 0, 0, 0, "default", false, nullptr},
		option_case{"LastWins", "apic=debug apic=verbose", 1, 0, 0, 0, "default", false, nullptr},
		option_case{"Unknown", "apic=bogus", 0, 0, 0, 0, "default", true, not_recognised},
		option_case{"UnknownKeepsEarlier", "apic=debug apic=bogus", 2, 0, 0, 0, "default", true, not_recognised},
		option_case{"Missing", "apic", 0, 0, 0, 0, "default", true, nullptr},
		option_case{"Empty", "apic=", 0, 0, 0, 0, "default", true, "not recognised"},
		option_case{"CaseMatters", "apic=DEBUG", 0, 0, 0, 0, "default", true, "not recognised"},
		option_case{"Driver", "apic=bigsmp", 0, 0, 0, 0, "bigsmp", true, nullptr},
		option_case{"DefaultDriver", "apic=default", 0, 0, 0, 0, "default", true, nullptr},
		option_case{"LongValue",
			    "apic=verboseverboseverboseverboseverboseverboseverboseverboseverboseverbose"
			    "verboseverboseverboseverboseverboseverboseverboseverboseverboseverbose",
			    0, 0, 0, 0, "default", true, "not recognised"},
		option_case{"TimerOff", "noapictimer", 0, 0, 0, 1, "default", false, nullptr},
		option_case{"TimerOffOtherName", "nolapic_timer", 0, 0, 0, 1, "default", false, nullptr}),
	[](const testing::TestParamInfo<option_case> &i) { return std::string(i.param.name); });

TEST_F(apic_fixture, NolapicThenDriverOptionKeepsTheDummyWindow)
{
	smp_found_config = 0;
	early("nolapic apic=bigsmp");
	init_apic_mappings();
	EXPECT_STREQ(apic->name, "bigsmp");
	// The accessors belong to the driver structure, so the dummies have to be installed in
	// whichever driver is current. Otherwise choosing bigsmp would reopen the real register window
	// after nolapic.
	EXPECT_EQ(apic->read, native_apic_read_dummy);
	generic_apic_probe();
	EXPECT_STREQ(apic->name, "bigsmp") << "the option's driver stays";
}

TEST_F(apic_fixture, ProcessorCountSwitchesXapicIntelToBigsmp)
{
	boot_cpu_data.x86_vendor = X86_VENDOR_INTEL;
	boot_cpu_physical_apicid = 0;
	// Nine possible CPUs are one more than the eight bits of a flat logical destination can
	// address, so a driver with physical destinations is needed. The switch still happens on an
	// Intel xAPIC only, as the two versions show.
	for (int cpu = 0; cpu < 9; cpu++)
		set_cpu_possible(cpu, true);
	apic_version[0] = 0x11;
	default_setup_apic_routing();
	EXPECT_STREQ(apic->name, "default") << "pre-xAPIC stays flat";
	EXPECT_TRUE(logged("<6>Enabling APIC mode:  Flat.  Using 0 I/O APICs\n"));
	apic_version[0] = 0x14;
	default_setup_apic_routing();
	EXPECT_STREQ(apic->name, "bigsmp");
	EXPECT_TRUE(logged("<6>Overriding APIC driver with bigsmp\n"));
	for (int cpu = 1; cpu < NR_CPUS; cpu++)
		set_cpu_possible(cpu, false);
}

TEST_F(apic_fixture, FirmwareKnownToNeedPhysicalDestinationsProbesBigsmp)
{
	struct {
		const char *bios_vendor, *bios_version;
		int expect;
	} cases[] = {
		{"HP", "P44-2003", 1},
		{"HP", "P47-1.2", 1},
		{"HP", "P45-", 0},
		{"Dell", "P44-", 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.bios_version);
		// The flag stays set once a machine has matched, so without this reset the last two cases
		// would inherit the match of the first two.
		dmi_bigsmp = 0;
		host_log_clear();
		dmi_initialized = 1;
		dmi_ident[DMI_BIOS_VENDOR] = c.bios_vendor;
		dmi_ident[DMI_BIOS_VERSION] = c.bios_version;
		EXPECT_EQ(apic_bigsmp.probe(), c.expect);
		EXPECT_EQ(logged(" detected: force use of apic=bigsmp\n"), c.expect == 1) << host_log();
	}
	dmi_ident[DMI_BIOS_VENDOR] = dmi_ident[DMI_BIOS_VERSION] = nullptr;
	dmi_bigsmp = 0;
}

// ---- IPIs -------------------------------------------------------------------------------------

TEST_F(apic_fixture, AllButSelfOnOneCpuSendsNothingAndNmiNeverUsesAShortcut)
{
	host_lapic &l = host_lapic_state();
	// With CPU 0 alone online there is no receiver, and the command register must stay at 0. A
	// shortcut sent to nobody could make the APIC report an error.
	default_send_IPI_allbutself(0xfd);
	EXPECT_EQ(l.regs[APIC_ICR / 4], 0u);

	set_cpu_online(1, true);
	no_broadcast = 0;
	default_send_IPI_allbutself(0xfd);
	EXPECT_EQ(l.regs[APIC_ICR / 4], APIC_DEST_ALLBUT | APIC_DEST_LOGICAL | 0xfd);
	default_send_IPI_all(NMI_VECTOR);
	EXPECT_EQ(l.regs[APIC_ICR / 4], APIC_DEST_LOGICAL | APIC_DM_NMI) << "one logical IPI to the mask";
	// Logical destinations are bit masks in the top byte: 0x03 addresses CPUs 0 and 1. Further
	// down, 0x02 is CPU 1 alone.
	EXPECT_EQ(l.regs[APIC_ICR2 / 4], 0x03u << 24);
	no_broadcast = 1;
	default_send_IPI_allbutself(0xfc);
	EXPECT_EQ(l.regs[APIC_ICR / 4], APIC_DEST_LOGICAL | 0xfc);
	EXPECT_EQ(l.regs[APIC_ICR2 / 4], 0x02u << 24) << "per-CPU logical IPI to CPU 1";
	no_broadcast = 0;
	// The previous IPI is wiped out first, so the value checked below belongs to the NMI.
	l.regs[APIC_ICR / 4] = 0;
	send_nmi_ipi_allbutself();
	EXPECT_EQ(l.regs[APIC_ICR / 4], APIC_DEST_LOGICAL | APIC_DM_NMI) << "an NMI never takes the shortcut";
	EXPECT_EQ(l.regs[APIC_ICR2 / 4], 0x02u << 24);
}

// ---- APIC timer ------------------------------------------------------------------------------

struct calibration_case {
	long delta;
	u32 mult;
	unsigned long max_ns, min_ns;
	unsigned int result;
};

TEST(lapic_timer, CalibrationDerivesMultLimitsAndCountsPerTick)
{
	const calibration_case cases[] = {
		// 100 MHz bus at divide-by-16: 625000 counts in 100 ms.
		{625000, 26841867, 1342261055, 2400, 400000},
		// One count short of 4000 per tick.
		{6249, 268375, 2147483647, 240054, 3999},
		// A counter that went the wrong way or stood still gives nothing usable.
		{0, 0, 0, 0, 0},
		{-5, 0, 0, 0, 0},
	};
	for (const calibration_case &c : cases) {
		// The structure is passed without initial values, so the function has to fill in every
		// field, also for a zero or negative delta.
		lapic_calibration cal;
		lapic_calibration_from_delta(c.delta, &cal);
		SCOPED_TRACE(c.delta);
		EXPECT_EQ(cal.mult, c.mult);
		EXPECT_EQ(cal.max_delta_ns, c.max_ns);
		EXPECT_EQ(cal.min_delta_ns, c.min_ns);
		EXPECT_EQ(cal.calibration_result, c.result);
	}
	EXPECT_EQ(host_warnings(), 0);
}

TEST(lapic_timer, PmTimerWithinOnePercentConfirmsOtherwiseRescales)
{
	struct pm_case {
		long pm;
		bool adjusted;
	};
	// The PM timer should advance 357954 counts in 100 ms, and one percent of that is 3579. The
	// accepted range lies strictly between 354375 and 361533: both limits are already adjusted,
	// and their inner neighbours are not. The values 354376 + 7156 and 354376 + 7157 are 361532
	// and 361533.
	for (pm_case c : {pm_case{354375, true}, {354376, false}, {354376 + 7156, false}, {354376 + 7157, true},
			  {178977, true}}) {
		host_log_clear();
		long delta = 625000;
		long long tsc = 100000000;
		EXPECT_EQ(calibrate_by_pmtimer(c.pm, &delta, &tsc), 1) << c.pm;
		EXPECT_EQ(delta != 625000, c.adjusted) << c.pm;
		EXPECT_EQ(host_log().find("APIC calibration not consistent with PM-Timer") != std::string::npos, c.adjusted);
		if (c.adjusted) {
			// Half the expected PM count means the measurement lasted half as long as assumed, so
			// the delta is doubled: 625000 x 357954 / 178977 = 1250000.
			EXPECT_EQ(delta, (long)(625000ULL * 357954 / c.pm));
		}
	}
	long delta = 625000;
	EXPECT_EQ(calibrate_by_pmtimer(0, &delta, nullptr), 0) << "no PM timer: not referenced";
	calibrate_by_pmtimer(178977, &delta, nullptr);
	EXPECT_NE(host_log().find("<4>APIC calibration not consistent with PM-Timer: 49ms instead of 100ms\n"),
		  std::string::npos)
		<< host_log();
	EXPECT_NE(host_log().find("<6>APIC delta adjusted to PM-Timer: 1250000 (625000)\n"), std::string::npos);
}

TEST_F(apic_fixture, TimerProgrammingPeriodicOneShotAndMasked)
{
	host_lapic &l = host_lapic_state();
	l.regs[APIC_LVR / 4] = 0x00050014;
	l.regs[APIC_TDCR / 4] = 0xfffffff0 | 0xb;
	__setup_APIC_LVTT(400000, 0, 1);
	EXPECT_EQ(l.regs[APIC_LVTT / 4], APIC_LVT_TIMER_PERIODIC | LOCAL_TIMER_VECTOR);
	EXPECT_EQ(l.regs[APIC_TDCR / 4], 0xfffffff3u);
	// The count is divided by 16 to match the divider: 400000 / 16 = 25000. The divider register
	// changes in its low bits alone, from 0xb to 0x3, and the upper bits must survive.
	EXPECT_EQ(l.regs[APIC_TMICT / 4], 25000u);
	// A marker value, so that an unwanted write of the initial count in one-shot mode would show.
	l.regs[APIC_TMICT / 4] = 7;
	__setup_APIC_LVTT(400000, 1, 0);
	EXPECT_EQ(l.regs[APIC_LVTT / 4], APIC_LVT_MASKED | LOCAL_TIMER_VECTOR);
	EXPECT_EQ(l.regs[APIC_TMICT / 4], 7u) << "one-shot leaves the count to the next event";
	l.regs[APIC_LVR / 4] = 0x00020004;  // the external 82489DX
	__setup_APIC_LVTT(400000, 0, 1);
	EXPECT_EQ(l.regs[APIC_LVTT / 4], APIC_LVT_TIMER_PERIODIC | APIC_LVT_TIMER_BASE_DIV | LOCAL_TIMER_VECTOR);
}

TEST_F(apic_fixture, DisabledTimerOnOneCpuRegistersNothing)
{
	disable_apic_timer = 1;
	for (int cpu = 1; cpu < NR_CPUS; cpu++)
		set_cpu_possible(cpu, false);
	setup_boot_APIC_clock();
	EXPECT_TRUE(logged("<6>Disabling APIC timer\n"));
}

TEST_F(apic_fixture, TimerInterruptWithoutHandlerShutsTheTimerDown)
{
	host_lapic &l = host_lapic_state();
	// Starts from a running periodic timer, so that the mask and the changed count below can only
	// come from the shutdown.
	l.regs[APIC_LVTT / 4] = APIC_LVT_TIMER_PERIODIC | LOCAL_TIMER_VECTOR;
	l.regs[APIC_TMICT / 4] = 25000;
	int eois = l.eois;
	smp_apic_timer_interrupt(nullptr);
	// The EOI is due even when no handler is installed; without it the APIC would hold back
	// further interrupts of the same or lower priority.
	EXPECT_EQ(l.eois, eois + 1);
	EXPECT_TRUE(logged("<4>Spurious LAPIC timer interrupt on cpu 0\n")) << host_log();
	EXPECT_EQ(l.regs[APIC_LVTT / 4] & (APIC_LVT_MASKED | 0xff), APIC_LVT_MASKED | LOCAL_TIMER_VECTOR);
	EXPECT_EQ(l.regs[APIC_TMICT / 4], 0xffffffffu);
}

TEST_F(apic_fixture, NoGlobalClockMeansNoCalibration)
{
	global_clock_event = nullptr;
	// A marker: calibration would overwrite it. Together with the unchanged masked timer entry it
	// proves that setup stopped before touching anything.
	calibration_result = 12345;
	host_lapic_state().regs[APIC_LVTT / 4] = 0x100ef;
	setup_boot_APIC_clock();
	EXPECT_EQ(calibration_result, 12345u);
	EXPECT_EQ(host_lapic_state().regs[APIC_LVTT / 4], 0x100efu) << "the timer was not started";
}

}  // namespace
