// What a user is told when no sound server answers blocksource, after the
// failure's own line: in words, that no PipeWire server runs for this user,
// where it was looked for, and how to check.
//
//   No PipeWire sound server runs for this user: none listens at
//   /run/user/1000/pipewire-0 (from XDG_RUNTIME_DIR); see systemctl --user
//   status pipewire
//
// The place is where PipeWire's client looks: the socket named by
// PIPEWIRE_REMOTE (pipewire-0 by default) in the folder PIPEWIRE_RUNTIME_DIR
// names, or else XDG_RUNTIME_DIR. With neither set, or both empty (a shell
// outside a login session, a system service), the line says so, and where a
// login session would have put it.
#pragma once

#include <string>

std::string sound_server_advice();
