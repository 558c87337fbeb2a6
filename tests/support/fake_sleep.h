// The library's retry pauses, observed instead of waited out: every test
// program links this definition of sleep(), which records the request and
// returns at once unless a test asks for the real pause.
#pragma once

#include <functional>
#include <vector>

namespace qvtest {

std::vector<unsigned> sleeps();  // seconds asked for since the last reset
void reset_sleeps();
void use_real_sleep(bool real);

// Runs before every observed pause returns (none: {}): what the world does
// during a pause of a minute, such as a server coming back.
void during_sleeps(std::function<void()> action);

}  // namespace qvtest
