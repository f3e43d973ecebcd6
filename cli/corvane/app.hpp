#pragma once

namespace mirvel::corvane {

// The program: console set-up, command line, dispatch. Returns the exit status.
int main_entry(int argc, char** argv);

}  // namespace mirvel::corvane
