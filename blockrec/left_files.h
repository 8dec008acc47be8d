// What a recorder that was killed, or lost its power, left of a recording
// by time: its files still in progress, NAME.part. They play (each
// checkpoint left a header that claims the audio then on the disk), but no
// collector that waits for a file's name takes them. So a recorder with
// timed names first finishes those that its pattern's folders hold and that
// no running recorder holds (the recorder's lock says which): each is cut to
// the whole blocks on the disk, given a header that claims them all, put on
// the disk and named, with "Recovered NAME with N bytes of audio" (a name
// taken meanwhile gets the next number); a FLAC file is cut after its whole
// frames, and its metadata made to say so (flac_repair.h). One with no
// whole block is removed, with "Removed NAME.part: it held no audio". A WAV
// file whose recorder finished it whole but was killed before its rename
// keeps its date; a FLAC file carries its date from its start.
//
// A file is finished only as the format its name asks for (formats.h), and
// only when no other name shares it (a hard link): any other is left as it
// is, with "Left NAME.part alone: it holds WAV audio, not FLAC" (or FLAC
// audio, not WAV; neither WAV nor FLAC audio; it has another name too). One
// too short to say what it holds holds no audio, and is removed.
#pragma once

#include "name_pattern.h"

// Finishes what killed recorders of `pattern` left, saying so on stderr,
// and failures too; none of them stops the others.
void finish_left_files(const NamePattern& pattern);
