// The file a new recording goes into, opened for reading and writing without
// harm to what other names or other recorders hold:
//
//   - a file another recorder is writing (it holds the lock below) is
//     refused, with "PATH is in use by another recorder": two recorders in
//     one folder would otherwise mix their blocks in one file;
//   - a file that other names share (a take kept with `ln capture.wav
//     take1.wav`) is left whole: a new file takes its name instead;
//   - any other file of that name is emptied, or the file is created.
//
// The stream holds an exclusive advisory lock (flock) on its file until it
// is closed. Returns a null stream after a line on stderr ("fopen", and
// "flock", "ftruncate", "open" or "rename" for the steps above).
//
//   still_named(f, path)  whether `path` still refers to the file of `f`
//                         (nobody removed or replaced it meanwhile)
#pragma once

#include <cstdio>

#include "unique_file.h"

UniqueFile open_recording_file(const char* path);

bool still_named(std::FILE* f, const char* path);
