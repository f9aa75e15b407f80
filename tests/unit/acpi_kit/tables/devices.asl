/* Devices for the bus tests: a second root bridge with _SEG/_BBN and a bus range in _CRS,
 * link devices with odd _PRS lists, an _OSC that masks, and a query of _OSI ("Quorv"). */
DefinitionBlock ("", "SSDT", 2, "QUORV", "DEVICES", 1)
{
    Name (OSCR, Zero)
    Scope (\_SB)
    {
        Device (PCI9)
        {
            Name (_HID, EisaId ("PNP0A03"))
            Name (_SEG, 0)
            Name (_BBN, 0x40)
            Name (_CRS, ResourceTemplate ()
            {
                WordBusNumber (ResourceProducer, MinFixed, MaxFixed, PosDecode,
                    0x0000, 0x0080, 0x00FF, 0x0000, 0x0080)
            })
            /* Grants only what was asked and bit 0 of the control field; masks the rest. */
            Method (_OSC, 4)
            {
                CreateDWordField (Arg3, 0, STS0)
                CreateDWordField (Arg3, 8, CTRL)
                If (Arg0 != ToUUID ("33DB4D5B-1FF7-401C-9657-7441C03DD766"))
                {
                    STS0 |= 4
                    Return (Arg3)
                }
                If (CTRL & ~1)
                {
                    STS0 |= 0x10
                }
                CTRL &= 1
                Return (Arg3)
            }
        }
        Device (LNK1)
        {
            Name (_HID, EisaId ("PNP0C0F"))
            Name (_UID, 1)
            Name (_PRS, ResourceTemplate ()
            {
                IRQNoFlags () {3, 4, 5, 7}
            })
            Name (CUR, ResourceTemplate ()
            {
                IRQNoFlags () {7}
            })
            Method (_CRS, 0) { Return (CUR) }
            Method (_SRS, 1) { CUR = Arg0 }
            Method (_DIS, 0) { }
        }
        Device (LNK2)
        {
            Name (_HID, EisaId ("PNP0C0F"))
            Name (_UID, 2)
            /* A 0 and a number beyond 255 among the possible interrupts. */
            Name (_PRS, ResourceTemplate ()
            {
                Interrupt (ResourceConsumer, Level, ActiveLow, Shared) {0, 300, 20, 21}
            })
            Name (_CRS, ResourceTemplate ()
            {
                Interrupt (ResourceConsumer, Level, ActiveLow, Shared) {0x1000}
            })
        }
        Method (OSIQ, 0) { Return (_OSI ("Quorv")) }
    }
}
