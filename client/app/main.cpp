// Brisvane: the program's entry.

#include "client/app/program_main.h"

int main(int argc, char** argv) { return brisvane::RunBrisvane(argc, argv); }
