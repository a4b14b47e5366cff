#!/usr/bin/env python3
"""Links object files into one relocatable object whose hidden global symbols are made
default, so that a test library linked from it exports the internals that tests call.

usage: export_hidden.py <linker> <output.o> <object>...

Only the symbol table of the combined object changes: the code stays exactly what the
deliverable library is linked from. Code compiled for hidden visibility reaches those
symbols directly, so the library linked from the output must bind them to itself
(-Bsymbolic). Unique symbols (static variables of inline functions, inline variables) stay
hidden: a test that uses one compiles its own, and the linker cannot bind a unique symbol
to the library.
"""
import os
import struct
import subprocess
import sys
import tempfile

SHT_SYMTAB = 2
STB_GLOBAL = 1
STB_WEAK = 2
STV_HIDDEN = 2
SHN_UNDEF = 0


def make_default(path):
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
            sys.exit(f"{path}: not a 64-bit little-endian ELF object")
        shoff, = struct.unpack_from("<Q", data, 0x28)
        shentsize, shnum = struct.unpack_from("<HH", data, 0x3A)
        if shnum == 0:  # more sections than the header field holds: the count is in section 0
            shnum, = struct.unpack_from("<Q", data, shoff + 0x20)
        changed = 0
        for i in range(shnum):
            base = shoff + i * shentsize
            sh_type, = struct.unpack_from("<I", data, base + 4)
            if sh_type != SHT_SYMTAB:
                continue
            offset, size = struct.unpack_from("<QQ", data, base + 0x18)
            entsize, = struct.unpack_from("<Q", data, base + 0x38)
            for sym in range(offset, offset + size, entsize):
                info, other, shndx = struct.unpack_from("<BBH", data, sym + 4)
                if info >> 4 not in (STB_GLOBAL, STB_WEAK) or shndx == SHN_UNDEF or other & 3 != STV_HIDDEN:
                    continue
                data[sym + 5] = other & ~3
                changed += 1
        f.seek(0)
        f.write(data)
    return changed


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    linker, output, objects = sys.argv[1], sys.argv[2], sys.argv[3:]
    out_dir = os.path.dirname(os.path.abspath(output))
    with tempfile.NamedTemporaryFile("w", dir=out_dir, suffix=".rsp", delete=False) as rsp:
        rsp.write("\n".join(objects))
    tmp = output + ".tmp"
    try:
        subprocess.run([linker, "-r", "-o", tmp, "@" + rsp.name], check=True)
        make_default(tmp)
        os.replace(tmp, output)
    finally:
        os.unlink(rsp.name)
        if os.path.exists(tmp):
            os.unlink(tmp)


if __name__ == "__main__":
    main()
