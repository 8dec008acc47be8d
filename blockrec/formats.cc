/*
 * Chooses a recording's type from the tail of its name, with WAV as the fallback.
 */
#include "formats.h"

#include <strings.h>

#include "flac_file.h"
#include "wav_file.h"

bool is_flac_name(const std::string& name) {
  constexpr const char kFlac[] = ".flac";
  constexpr std::size_t n = sizeof kFlac - 1;
  // Strictly longer, so a bare ".flac" is WAV and the subtraction cannot wrap.
  return name.size() > n && strcasecmp(name.c_str() + name.size() - n, kFlac) == 0;
}

std::unique_ptr<Recording> recording_for(const std::string& name) {
  if (is_flac_name(name)) return std::make_unique<FlacRecording>();
  return std::make_unique<WavRecording>();
}
