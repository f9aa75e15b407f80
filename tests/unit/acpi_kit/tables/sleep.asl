/* Sleep states S1, S3 and S5 (no S4), the methods around a sleep writing a trace byte to port
 * 0x440 (high nibble the method, low nibble its argument), and a device whose _S3W is shallower
 * than its _S3D. */
DefinitionBlock ("", "SSDT", 2, "QUORV", "SLEEP", 1)
{
    Name (\_S1_, Package () { 0x01, 0x01, Zero, Zero })
    Name (\_S3_, Package () { 0x05, 0x05, Zero, Zero })
    Name (\_S5_, Package () { 0x07, 0x07, Zero, Zero })

    OperationRegion (\TRC0, SystemIO, 0x0440, 1)
    Field (\TRC0, ByteAcc, NoLock, Preserve) { TRCB, 8 }

    Method (\_TTS, 1) { TRCB = 0x10 | Arg0 }
    Method (\_PTS, 1) { TRCB = 0x20 | Arg0 }
    Method (\_WAK, 1) { TRCB = 0x30 | Arg0 Return (Package () { Zero, Zero }) }

    Scope (\_SB)
    {
        Device (DEV0)
        {
            Name (_ADR, Zero)
            Method (_S3D) { Return (2) }
            Method (_S3W) { Return (1) }
        }
        Device (DEV1)
        {
            Name (_ADR, One)
            Method (_S3D) { Return (1) }
            Method (_S3W) { Return (3) }
        }
    }
}
