// A recording of the board from start to end, as blockrec and blocksource
// run it: the names checked before anything is touched, the standard
// descriptors filled, the stop signals installed, the port opened (no file
// is touched when there is no board: the failure and what to do about it
// are said, port_advice.h), the service manager told, what killed
// runs left finished, the blocks recorded until a stop, and every file
// finished. Returns the program's exit status: 0 when all went well, 1 after
// a failure (said on stderr), 2 for a usage error.
#pragma once

#include <functional>
#include <memory>

#include "block_tap.h"
#include "command_line.h"

//
// `keep_files`: whether the blocks go into files (blocksource keeps files only
// when asked to with --output). `make_tap` makes what takes the blocks
// besides the files, once the board is open; it returns null after a line
// on stderr when it cannot. None: the files alone.
using TapMaker = std::function<std::unique_ptr<BlockTap>()>;

// What a board that another program holds, or that this user may not open,
// means at the start: a mistake to report (blockrec: exit 1), or a wait
// until it is free and open to this user (blocksource, whose source is up
// meanwhile, giving silence, as while the board is unplugged: of the users
// logged in, the one at the seat is given the board, and the others' sources
// wait for it).
enum class BoardAtStart { must_open, may_wait };

int record_board(const ProgramInfo& program, const CommandLine& args, bool keep_files = true,
                 const TapMaker& make_tap = {}, BoardAtStart at_start = BoardAtStart::must_open);
