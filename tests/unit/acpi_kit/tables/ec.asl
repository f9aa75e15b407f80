/* An embedded controller for the host tests: ports 0x62/0x66, GPE 0x10, a register window in
 * its space, and two query methods that leave their number on the trace port. */
DefinitionBlock ("", "SSDT", 2, "QUORV", "QEC", 1)
{
    OperationRegion (TRCE, SystemIO, 0x440, 1)
    Field (TRCE, ByteAcc, NoLock, Preserve) { TRAC, 8 }

    Scope (\_SB)
    {
        Device (EC0)
        {
            Name (_HID, EisaId ("PNP0C09"))
            Name (_GPE, 0x10)
            Name (_CRS, ResourceTemplate ()
            {
                IO (Decode16, 0x0062, 0x0062, 0x00, 0x01)
                IO (Decode16, 0x0066, 0x0066, 0x00, 0x01)
            })
            Name (REGC, Zero)
            Method (_REG, 2)
            {
                If (LEqual (Arg0, 3)) { Store (Arg1, REGC) }
            }
            OperationRegion (ERAM, EmbeddedControl, 0x00, 0xFF)
            Field (ERAM, ByteAcc, NoLock, Preserve)
            {
                Offset (0x10), TEMP, 8,
                Offset (0x20), WIDE, 16
            }
            Method (RTMP) { Return (TEMP) }
            Method (WTMP, 1) { Store (Arg0, TEMP) }
            Method (RWID) { Return (WIDE) }
            Method (_Q0A) { Store (0x0A, TRAC) }
            Method (_Q1B) { Store (0x1B, TRAC) }
        }
    }
}
