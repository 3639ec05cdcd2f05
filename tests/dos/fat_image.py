"""A 1.44 MB FAT12 floppy image for DOSBox's imgmount, made and read here.

The DOSBox tests need a disk whose root directory is full, which a mounted
host folder never is: a FAT12 floppy's root holds 224 entries and no more.
Files are plain 8.3 names in the root, stored in consecutive clusters.
"""

import struct

SECTOR = 512
SECTORS = 2880            # 80 cylinders, 2 heads, 18 sectors a track
FAT_SECTORS = 9
FATS = 2
ROOT_ENTRIES = 224
MEDIA = 0xF0
ROOT_START = (1 + FATS * FAT_SECTORS) * SECTOR
DATA_START = ROOT_START + ROOT_ENTRIES * 32
CLUSTERS = (SECTORS * SECTOR - DATA_START) // SECTOR
END_OF_CHAIN = 0xFFF


def entry_name(name):
    base, _, extension = name.upper().partition(".")
    assert 1 <= len(base) <= 8 and len(extension) <= 3, name
    return (base.ljust(8) + extension.ljust(3)).encode("ascii")


def boot_sector():
    sector = bytearray(SECTOR)
    sector[0:3] = b"\xEB\x3C\x90"
    sector[3:11] = b"VORLATST"
    struct.pack_into("<HBHBHHBHHHII", sector, 11, SECTOR, 1, 1, FATS, ROOT_ENTRIES, SECTORS,
                     MEDIA, FAT_SECTORS, 18, 2, 0, 0)
    struct.pack_into("<BBBI11s8s", sector, 36, 0, 0, 0x29, 0x17171717, b"NO NAME    ",
                     b"FAT12   ")
    sector[510:512] = b"\x55\xAA"
    return sector


def pack_fat(entries):
    fat = bytearray(FAT_SECTORS * SECTOR)
    for cluster in range(0, len(entries), 2):
        low, high = entries[cluster], entries[cluster + 1] if cluster + 1 < len(entries) else 0
        at = cluster * 3 // 2
        fat[at:at + 3] = bytes([low & 0xFF, (low >> 8) | (high & 0xF) << 4, high >> 4])
    return fat


def floppy(files, label=None):
    """An image holding `files` (name: bytes) in its root, in that order,
    after the volume label, if any, which takes an entry too."""
    assert len(files) + (label is not None) <= ROOT_ENTRIES
    image = bytearray(SECTORS * SECTOR)
    image[0:SECTOR] = boot_sector()
    fat = [0xF00 | MEDIA, END_OF_CHAIN] + [0] * CLUSTERS
    next_cluster = 2
    entries = 0
    if label is not None:
        image[ROOT_START:ROOT_START + 32] = (label.upper().ljust(11).encode("ascii") +
                                             struct.pack("<B10xHHHI", 0x08, 0, 0x5A21, 0, 0))
        entries = 1
    for number, (name, data) in enumerate(files.items(), start=entries):
        first = 0
        if data:
            count = -(-len(data) // SECTOR)
            assert next_cluster + count - 2 <= CLUSTERS, "the image is full"
            first = next_cluster
            for cluster in range(first, first + count):
                fat[cluster] = cluster + 1
            fat[first + count - 1] = END_OF_CHAIN
            at = DATA_START + (first - 2) * SECTOR
            image[at:at + len(data)] = data
            next_cluster += count
        entry = entry_name(name) + struct.pack("<B10xHHHI", 0x20, 0, 0x5A21, first, len(data))
        image[ROOT_START + number * 32:ROOT_START + number * 32 + 32] = entry
    packed = pack_fat(fat)
    for copy in range(FATS):
        at = SECTOR * (1 + copy * FAT_SECTORS)
        image[at:at + len(packed)] = packed
    return bytes(image)


def fat_entry(image, cluster):
    at = SECTOR + cluster * 3 // 2
    pair = image[at] | image[at + 1] << 8
    return pair >> 4 if cluster & 1 else pair & 0xFFF


def root_files(image):
    """The files in the image's root: name: bytes, directories as None."""
    files = {}
    for number in range(ROOT_ENTRIES):
        entry = image[ROOT_START + number * 32:ROOT_START + number * 32 + 32]
        if entry[0] == 0:
            break
        if entry[0] == 0xE5 or entry[11] & 0x08:  # deleted, or a label or long name
            continue
        base, extension = entry[0:8].decode("ascii").rstrip(), entry[8:11].decode("ascii").rstrip()
        name = base + ("." + extension if extension else "")
        cluster, size = struct.unpack_from("<HI", entry, 26)
        if entry[11] & 0x10:
            files[name] = None
            continue
        data = bytearray()
        while 2 <= cluster < 0xFF8 and len(data) < size:
            at = DATA_START + (cluster - 2) * SECTOR
            data += image[at:at + SECTOR]
            cluster = fat_entry(image, cluster)
        files[name] = bytes(data[:size])
    return files
