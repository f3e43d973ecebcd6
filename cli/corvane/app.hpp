#pragma once

namespace mirvel::corvane {

// The program: console set-up, command line, dispatch. Returns the exit status.
int main_entry(int argc, char** argv);

// Ctrl+C ends the process quietly with status 0. Active from the start of a run
// until the run installs its own handler; a run that removes its handler
// calls this again so a late Ctrl+C still ends quietly.
void install_quiet_interrupt_exit();

}  // namespace mirvel::corvane
