// Compiled only so that its target can build a precompiled header for the others (see
// cmake/kx.cmake); the program is never run.
int main() { return 0; }
