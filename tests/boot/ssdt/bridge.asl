/* A second PCI root bridge and two interrupt links QEMU's tables lack, for the ACPI boots:
 * the bridge decodes buses 0x40-0x4f of segment 0 and its _OSC keeps back the control it is
 * asked for but native hot plug; one link offers extended interrupt descriptors, one offers
 * a single interrupt and is switched off; the bridge's _INI asks _OSI("Quorv") and records
 * the answer in OSIQ. */
DefinitionBlock ("", "SSDT", 2, "QUORV", "QBRIDGE", 1)
{
    Scope (\_SB)
    {
        Name (OSIQ, 0xFF)
        Device (PCI1)
        {
            Name (_HID, EisaId ("PNP0A03"))
            Name (_UID, 0x01)
            Name (_SEG, 0x00)
            Name (_BBN, 0x40)
            Name (_CRS, ResourceTemplate ()
            {
                WordBusNumber (ResourceProducer, MinFixed, MaxFixed, PosDecode,
                    0x0000, 0x0040, 0x004F, 0x0000, 0x0010)
            })
            Method (_INI)
            {
                If (_OSI ("Quorv")) { OSIQ = One } Else { OSIQ = Zero }
            }
            Method (_OSC, 4)
            {
                CreateDWordField (Arg3, 0x00, CDW1)
                CreateDWordField (Arg3, 0x08, CDW3)
                /* Only native hot plug (bit 0) is granted; anything else asked is masked. */
                If (CDW3 & ~One) { CDW1 |= 0x10 }
                CDW3 &= One
                Return (Arg3)
            }
        }
        Device (LNKQ)
        {
            Name (_HID, EisaId ("PNP0C0F"))
            Name (_UID, 0x10)
            Name (_STA, 0x0B)
            Name (_PRS, ResourceTemplate ()
            {
                Interrupt (ResourceConsumer, Level, ActiveHigh, Shared, ,, ) {5, 9, 10}
            })
            Name (_CRS, ResourceTemplate ()
            {
                Interrupt (ResourceConsumer, Level, ActiveHigh, Shared, ,, ) {9}
            })
            Method (_DIS) { }
            Method (_SRS, 1) { }
        }
        Device (LNKR)
        {
            Name (_HID, EisaId ("PNP0C0F"))
            Name (_UID, 0x11)
            Name (_STA, 0x09)
            Name (_PRS, ResourceTemplate ()
            {
                IRQ (Level, ActiveLow, Shared, ) {11}
            })
            Name (_CRS, ResourceTemplate ()
            {
                IRQ (Level, ActiveLow, Shared, ) {}
            })
            Method (_DIS) { }
            Method (_SRS, 1) { }
        }
    }
}
