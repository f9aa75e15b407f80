/* Interrupt links and a root bridge's _PRT for the routing tests. Each link keeps its current
 * interrupt in CUR; _SRS stores the new one and writes it to the trace port 0x440, _DIS writes
 * 0xFF. LNKA offers 5, 10 and 11 and starts off; LNKB offers 3, 0 and 5; LNKC was set to 5 by
 * the firmware; LNKD offers 300 and 10 in an Interrupt descriptor, LNKE an IRQ descriptor. */
DefinitionBlock ("", "SSDT", 2, "QUORV", "LINKS", 1)
{
    OperationRegion (\TRC0, SystemIO, 0x0440, 1)
    Field (\TRC0, ByteAcc, NoLock, Preserve) { TRCB, 8 }

    Method (\CRSI, 1)
    {
        Local0 = ResourceTemplate () { Interrupt (ResourceConsumer, Level, ActiveHigh, Shared) { 0 } }
        CreateDWordField (Local0, 5, IRQ0)
        IRQ0 = Arg0
        Return (Local0)
    }
    Method (\SRSI, 1)
    {
        CreateDWordField (Arg0, 5, IRQ0)
        TRCB = IRQ0
        Return (IRQ0)
    }

    Scope (\_SB)
    {
        Device (LNKA)
        {
            Name (_HID, EisaId ("PNP0C0F"))
            Name (_UID, 1)
            Name (CUR, 0)
            Name (_PRS, ResourceTemplate () { Interrupt (ResourceConsumer, Level, ActiveHigh, Shared) { 5, 10, 11 } })
            Method (_STA) { If (CUR) { Return (0x0B) } Return (0x09) }
            Method (_CRS) { Return (\CRSI (CUR)) }
            Method (_SRS, 1) { CUR = \SRSI (Arg0) }
            Method (_DIS) { CUR = 0  TRCB = 0xFF }
        }
        Device (LNKB)
        {
            Name (_HID, EisaId ("PNP0C0F"))
            Name (_UID, 2)
            Name (CUR, 0)
            Name (_PRS, ResourceTemplate () { Interrupt (ResourceConsumer, Level, ActiveHigh, Shared) { 3, 0, 5 } })
            Method (_STA) { If (CUR) { Return (0x0B) } Return (0x09) }
            Method (_CRS) { Return (\CRSI (CUR)) }
            Method (_SRS, 1) { CUR = \SRSI (Arg0) }
            Method (_DIS) { CUR = 0  TRCB = 0xFF }
        }
        Device (LNKC)
        {
            Name (_HID, EisaId ("PNP0C0F"))
            Name (_UID, 3)
            Name (CUR, 5)
            Name (_PRS, ResourceTemplate () { Interrupt (ResourceConsumer, Level, ActiveHigh, Shared) { 5, 10 } })
            Method (_STA) { Return (0x0B) }
            Method (_CRS) { Return (\CRSI (CUR)) }
            Method (_SRS, 1) { CUR = \SRSI (Arg0) }
        }
        Device (LNKD)
        {
            Name (_HID, EisaId ("PNP0C0F"))
            Name (_UID, 4)
            Name (CUR, 0)
            Name (_PRS, ResourceTemplate () { Interrupt (ResourceConsumer, Edge, ActiveHigh, Exclusive) { 300, 10 } })
            Method (_STA) { Return (0x0B) }
            Method (_CRS) { Return (\CRSI (CUR)) }
            Method (_SRS, 1) { CUR = \SRSI (Arg0) }
        }
        Device (LNKE)
        {
            Name (_HID, EisaId ("PNP0C0F"))
            Name (_UID, 5)
            Name (_PRS, ResourceTemplate () { IRQ (Level, ActiveLow, Shared) { 9, 11 } })
            Name (_CRS, ResourceTemplate () { IRQ (Level, ActiveLow, Shared) { 9 } })
            Method (_STA) { Return (0x0B) }
            Method (_SRS, 1) { CreateWordField (Arg0, 1, MASK)  TRCB = MASK >> 8 }
        }

        /* Slot 5 (a PCI bridge): A to LNKA, B to LNKB, C hard-wired to GSI 20. Slot 6 (a CardBus
         * bridge): A hard-wired to GSI 22. Slot 7: A to LNKE. */
        Device (PCI0)
        {
            Name (_HID, EisaId ("PNP0A03"))
            Name (_PRT, Package ()
            {
                Package () { 0x0005FFFF, 0, LNKA, 0 },
                Package () { 0x0005FFFF, 1, LNKB, 0 },
                Package () { 0x0005FFFF, 2, Zero, 20 },
                Package () { 0x0006FFFF, 0, Zero, 22 },
                Package () { 0x0007FFFF, 0, LNKE, 0 },
            })
        }
    }
}
