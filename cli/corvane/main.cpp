/*
 * Entry point: passes the arguments to main_entry and returns its result as the process status.
 */
#include "corvane/app.hpp"

int main(int argc, char** argv) { return mirvel::corvane::main_entry(argc, argv); }
