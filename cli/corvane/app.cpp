#include "corvane/app.hpp"

#include "util/output.hpp"

namespace mirvel::corvane {

int main_entry(int, char**) {
    util::write_stdout("mirvel cli-v20260404185017-312-15d6f09\n");
    return 0;
}

}  // namespace mirvel::corvane
