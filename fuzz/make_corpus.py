#!/usr/bin/env python3
"""Writes the seed inputs in fuzz/corpus/ for block_receiver_fuzz.

Each input is: one byte n, n bytes of read pattern (entry k > 0: a read
returns at most k bytes; entry 0: one EINTR), then the byte stream.
Run it again after changing it; the files are small and kept in the tree.
"""
import pathlib

SYNC = bytes([0xCD, 0xAB])


def payload(seed):
    # 512 bytes that step by 37, so no 0xCD 0xAB pair appears by accident.
    return bytes((seed + 37 * i) & 0xFF for i in range(512))


def block(seed):
    return SYNC + payload(seed)


def seed_input(pattern, stream):
    assert len(pattern) < 256
    return bytes([len(pattern)]) + bytes(pattern) + stream


SEEDS = {
    "clean_block": seed_input([], block(1)),
    "two_blocks_noise_between": seed_input(
        [64], block(2) + bytes([0x01, 0xCD, 0x03, 0xAB, 0xCD, 0xCD]) + block(3)),
    "one_byte_out_of_step": seed_input([2], bytes([0x42]) + block(4) + block(5)),
    "starts_on_second_sync_byte": seed_input([3], bytes([0xAB]) + payload(6) + block(7)),
    "sync_split_across_reads": seed_input([1, 255], bytes([0x00]) + block(8)),
    "one_byte_reads": seed_input([1], block(9) + block(10)),
    "truncated_block": seed_input([100], block(11) + SYNC + payload(12)[:100]),
    "trailing_lone_byte": seed_input([], block(13) + bytes([0xCD])),
    "trailing_sync_word_only": seed_input([7], block(14) + SYNC),
    "big_endian_pair": seed_input([2], bytes([0xAB, 0xCD]) + payload(15) + bytes([0xAB, 0xCD])),
    "sync_word_inside_payload": seed_input(
        [5], SYNC + payload(16)[:100] + SYNC + payload(16)[102:] + block(17)),
    "cd_cd_ab_overlap": seed_input([2], bytes([0xCD, 0xCD, 0xAB]) + payload(18)),
    "eintr_heavy": seed_input(
        [0, 0, 0, 1, 0, 7, 0, 0, 200, 0], bytes([0x55, 0xCD]) + block(19) + block(20)),
    "eintr_only_pattern": seed_input([0, 0, 0, 0], block(21)),
    "noise_only": seed_input([9], bytes(range(0, 256, 3))),
    "empty_stream": seed_input([0, 1], b""),
}


def main():
    out = pathlib.Path(__file__).resolve().parent / "corpus"
    out.mkdir(exist_ok=True)
    for name, data in SEEDS.items():
        (out / name).write_bytes(data)


if __name__ == "__main__":
    main()
