// The format a file's name asks for: FLAC for a name that ends in ".flac"
// (in any case), WAV for any other.
#pragma once

#include <memory>
#include <string>

#include "recording.h"

std::unique_ptr<Recording> recording_for(const std::string& name);

// Whether `name` asks for FLAC.
bool is_flac_name(const std::string& name);
