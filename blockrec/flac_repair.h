// The end of a FLAC file whose encoder never finished it: a recorder killed
// or cut off from power, or one whose disk ran out of room. Its frames are
// whole up to some point (each checkpoint put those written so far on the
// disk), but the stream's first block (STREAMINFO) still says its length is
// unknown, or what an estimate said, and its seek table was never filled:
// some readers refuse it (flac -t, libsndfile), all of them may take what
// follows the last whole frame for audio.
//
// A FLAC file (flac format, "fLaC" then metadata blocks, then frames):
//
//   offset  size  field
//        0     4  "fLaC"
//        4     4  block header: last-block flag and type (0, STREAMINFO),
//                 24-bit length (34)
//        8    34  STREAMINFO: 16-bit min and max block size, 24-bit min and
//                 max frame size, then 20 bits of sample rate, 3 of channels
//                 less one, 5 of bits per sample less one and 36 of total
//                 samples per channel (0: unknown), then a 16-byte MD5 of
//                 the audio (all zero: unknown); big-endian
//       42        further metadata blocks, each behind a 4-byte header
//                 (type 3 is the seek table: 18-byte points, 64-bit sample
//                 number, 64-bit offset from the first frame, 16-bit
//                 samples in the frame; a placeholder's sample number is
//                 all ones)
//                 the frames
//
// claim_whole_frames() cuts the file after its whole frames and makes it say
// what it then holds: the total samples in STREAMINFO (the MD5 stays
// unknown, which every reader takes), and its seek points filled from those
// frames as the encoder would have filled them, those past them placeholders
// (flac_seek_table.h). The frames are put on the disk before the metadata
// that claims them, and that after.
#pragma once

#include <cstdint>

#include "flac_seek_table.h"
#include "status.h"

struct FlacWhole {
  std::uint64_t end = 0;      // the byte after the last whole frame
  std::uint64_t samples = 0;  // per channel, in the whole frames
  FlacSeekTable seek_table;   // as many points as the file's, filled from those frames
};

// Finds the whole frames of the FLAC file `fd` by decoding it from the
// start, up to the first frame that is not whole or the end, and fills the
// points of its seek table from them on the way. A file whose metadata is
// not whole has no whole frames.
Status find_whole_frames(int fd, FlacWhole& whole);

// Cuts the FLAC file `fd` after `whole` and makes its metadata say so.
Status claim_whole_frames(int fd, const FlacWhole& whole);

// Makes the seek points of the FLAC file `fd` that its encoder left unfilled
// (they lay past the end of the audio) placeholders. Not synced.
Status placehold_unfilled_seek_points(int fd);
