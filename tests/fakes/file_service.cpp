#include "server.hpp"

namespace fakes {

void register_file_service(Router&, Context&) {}

}  // namespace fakes
