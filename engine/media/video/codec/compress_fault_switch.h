#pragma once

// A switch for tests that makes chosen compress calls of the codec library fail, so that the
// retry as a key frame and the sender's answer to a frame that could not be made are seen.
// Off unless a test turns it on.
//
// Threads: any; the count is atomic.

namespace morvelta {

// The next `count` compress calls of any codec fail (0 turns the switch off).
void FailNextCompressCalls(int count);
// Whether this compress call is to fail; consumes one of the counted failures.
bool TakeCompressFault();

}  // namespace morvelta
