// What takes the board's blocks besides the files: blocksource's sound
// server source. It is handed each block on the receive path, after the
// files have it, and must never hold that path up: what it cannot take at
// once it drops.
#pragma once

#include <optional>

#include "block_framing.h"
#include "metrics_text.h"

class BlockTap {
 public:
  virtual ~BlockTap() = default;
  // A whole block, just arrived.
  virtual void block_arrived(const Payload& block) = 0;
  // The board went away; blocks come again once it is back.
  virtual void board_lost() {}
  // False once it has failed (it says why when it goes away): the program
  // then exits 1.
  virtual bool ok() const { return true; }
  // What it tells the metrics file, read from the metrics writer's thread;
  // none for a tap with nothing to tell.
  virtual std::optional<SourceFigures> figures() const { return std::nullopt; }
};
