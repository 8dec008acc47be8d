"""Reads a sound file through libsndfile (python3-soundfile) and prints
channels=N rate=N subtype=S frames=N, then the 16-bit samples, interleaved and
little-endian, in hex on a second line."""
import sys

import soundfile

with soundfile.SoundFile(sys.argv[1]) as f:
    print(f"channels={f.channels} rate={f.samplerate} subtype={f.subtype} frames={f.frames}")
    samples = bytes(f.buffer_read(dtype="int16"))
    if sys.byteorder != "little":
        samples = b"".join(samples[i + 1:i + 2] + samples[i:i + 1] for i in range(0, len(samples), 2))
    print(samples.hex())
