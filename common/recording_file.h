// The file a new recording goes into, opened for reading and writing without
// harm to what other names or other recorders hold.
//
//   open_recording_file(path)   a file under a name of its own (capture.wav,
//                               take.wav), which each recording replaces:
//     - a file another recorder is writing (it holds the lock below) is
//       refused, with "PATH is in use by another recorder": two recorders in
//       one folder would otherwise mix their blocks in one file;
//     - a file that other names share (a take kept with `ln capture.wav
//       take1.wav`) is left whole: a new file takes its name instead;
//     - any other file of that name is emptied, or the file is created.
//
//   create_new_file(path)       a file under a name that nothing has yet
//                               (NAME.part of files by time): it is made
//                               under a name of its own, locked, and only then
//                               given `path`, which it never takes from
//                               anything; a name already there fails with
//                               EEXIST, for the caller to take the next one.
//                               So no other recorder ever sees the file
//                               unlocked, and none takes it for one a killed
//                               recorder left.
//
// The stream holds an exclusive advisory lock (flock) on its file until it
// is closed. On failure the stream is null and the status says why.
//
//   still_named(fd, path)       whether `path` still refers to the file of
//                               `fd` (nobody removed or replaced it meanwhile)
//   rename_no_replace(from, to) renames, failing with EEXIST rather than
//                               replacing what `to` names
#pragma once

#include "status.h"
#include "unique_file.h"

struct OpenedFile {
  UniqueFile file;
  Status status;
};

OpenedFile open_recording_file(const char* path);
OpenedFile create_new_file(const char* path);

bool still_named(int fd, const char* path);
Status rename_no_replace(const char* from, const char* to);
