"""Reads a WAV file with Python's own wave module and prints its format:
channels=N rate=N width=N frames=N, then the sample bytes in hex on a second
line. An independent reader for the tests: it fails on a file players reject."""
import sys
import wave

with wave.open(sys.argv[1]) as w:
    print(f"channels={w.getnchannels()} rate={w.getframerate()} "
          f"width={w.getsampwidth()} frames={w.getnframes()}")
    print(w.readframes(w.getnframes()).hex())
