"""Compares what the guest found of PCI with QEMU's own view of the same functions (QMP
"query-pci"): the functions and BARs it lists (listing_problem), and where it placed each
function's BARs and ROM (problem: "pci-bar NAME BAR START END" and "pci-rom NAME START END
ENABLED" console lines, hexadecimal). QEMU shows a region at an address only while it decodes:
a BAR must be at that address; a ROM must be placed by the guest but not decode (QEMU shows no
address), or be where QEMU says if it decodes."""
import re

BAR = re.compile(r"pci-bar (\S+) (\d) ([0-9a-f]+) ([0-9a-f]+)")
ROM = re.compile(r"pci-rom (\S+) ([0-9a-f]+) ([0-9a-f]+) ([01])")
# QEMU's "no address", as a signed or an unsigned 64-bit number.
UNMAPPED = (-1, (1 << 64) - 1)


def functions(buses):
    """Every function QMP lists, behind bridges too: (name, device record)."""
    for bus in buses:
        for dev in bus.get("devices", []):
            name = "0000:%02x:%02x.%x" % (dev["bus"], dev["slot"], dev["function"])
            yield name, dev
            bridge = dev.get("pci_bridge")
            if bridge and "devices" in bridge:
                yield from functions([bridge])


def problem(query, lines):
    """A problem text, or None."""
    if query is None:
        return "QEMU was never asked for its PCI functions"
    bars, roms = {}, {}
    for line in lines:
        m = BAR.fullmatch(line)
        if m:
            bars[(m.group(1), int(m.group(2)))] = (int(m.group(3), 16), int(m.group(4), 16))
        m = ROM.fullmatch(line)
        if m:
            roms[m.group(1)] = (int(m.group(2), 16), int(m.group(3), 16), m.group(4) == "1")
    seen = 0
    for name, dev in functions(query):
        for region in dev.get("regions", []):
            size, address, bar = region["size"], region["address"], region["bar"]
            if bar == 6:
                rom = roms.get(name)
                if rom is None:
                    return "%s: the guest placed no ROM (QEMU: %d bytes)" % (name, size)
                start, end, enabled = rom
                if end - start + 1 != size:
                    return "%s: ROM of %#x bytes, QEMU says %#x" % (name, end - start + 1, size)
                if enabled != (address not in UNMAPPED) or (enabled and address != start):
                    return "%s: ROM at %#x (enabled %d), QEMU says %#x" % (name, start, enabled, address)
                seen += 1
                continue
            placed = bars.get((name, bar))
            if address in UNMAPPED:
                continue
            if placed != (address, address + size - 1):
                return "%s BAR %d: the guest has %s, QEMU %#x-%#x" % (
                    name, bar, "%#x-%#x" % placed if placed else "nothing", address, address + size - 1)
            seen += 1
    if not seen:
        return "QEMU listed no placed BAR or ROM"
    return None


def listing(query):
    """What QMP says of every function, in the lines a guest prints of what it found:
    "pcilist BB:SS.F VVVV:DDDD CCCC" and, for each placed BAR (ROMs apart),
    "pcibar BB:SS.F N ADDRESS SIZE" (hexadecimal address, decimal size)."""
    lines = set()
    for name, d in functions(query):
        where = name[5:]
        lines.add("pcilist %s %04x:%04x %04x" % (where, d["id"]["vendor"], d["id"]["device"],
                                                 d["class_info"]["class"]))
        for r in d.get("regions", []):
            if r["bar"] < 6 and r["address"] not in UNMAPPED:
                lines.add("pcibar %s %d %x %d" % (where, r["bar"], r["address"], r["size"]))
    return lines


def listing_problem(query, console):
    """The guest's "pcilist" and "pcibar" lines against QMP's: a problem text, or None."""
    if query is None:
        return "QMP's query-pci was never asked"
    expected = listing(query)
    guest = set(l.strip() for l in console if l.startswith(("pcilist ", "pcibar ")))
    missing = sorted(expected - guest)
    extra = sorted(guest - expected)
    if missing or extra:
        return "the guest's PCI functions differ from QMP's: missing %s, not in QMP %s" % (
            missing, extra)
    return None
