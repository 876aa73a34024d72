#pragma once
// Media files made on demand with the ffmpeg tool into one fresh temporary
// directory per test process (removed when the process ends).

#include <string>

namespace fixtures {

// The path of the named fixture, made on first use. Names: see fixtures.cpp.
const std::string& path(const std::string& name);
// The process's temporary directory.
const std::string& directory();

} // namespace fixtures
